// The whisper.cpp engine: 16 kHz mono samples become timed words with one of
// the speech models (downloaded first when missing), with progress reported
// through the shared record.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "project/recording.h"
#include "transcribe/models.h"
#include "transcribe/transcribe.h"
#include "util/error.h"

namespace whisper {

using project::recording::Word;

// One segment as the library returns it: times in milliseconds, text as is.
struct Piece {
    double start = 0;
    double end = 0;
    std::string text;
};

// Recognises the samples with the model. Input that is empty or entirely
// below 0.0001 gives no words at once: nothing is downloaded or loaded and
// `progress` is not touched. Otherwise phase 0 while the model is fetched
// (`download`), then phase 1 with the value running to 1000. Blocks the
// calling thread; up to 8 threads compute. Errors: the download's, and those
// of `transcribe_file`.
util::Result<std::vector<Word>> transcribe(std::span<const float> samples, Model model, Progress& progress);

// The same over an input that comes piece by piece (see
// transcribe::SampleSource), cut into chunks of at most 10 minutes at quiet
// moments and recognised one after another with one loaded model, so memory
// stays bounded whatever the input's length. Chunks entirely below 0.0001 are
// skipped; the model is fetched and loaded for the first other one (an input
// that is silent throughout touches no model and no progress). `total` is the
// input's expected number of samples, for progress (value runs to 1000 over
// the whole input). Errors as `transcribe`'s, and the source's.
util::Result<std::vector<Word>> transcribe_source(const transcribe::SampleSource& source, std::size_t total,
                                                  Model model, Progress& progress);

// The recognition itself, on a model file that is already present: sets
// phase 1 and value 0, checks the file, loads it afresh, runs one full
// transcription with one word (or piece of a word) per segment and returns
// the merged words with value 1000. The model is freed before returning.
// Errors: "loading the Whisper model: {}" (a file the library cannot load or
// run), "Whisper: {}" (no decoding state), "Whisper transcription failed: {}".
util::Result<std::vector<Word>> transcribe_file(std::span<const float> samples, const std::filesystem::path& model_file,
                                                Progress& progress);

// Glues pieces into words: a piece whose text begins with a space (or the
// first piece) starts a word, any other is appended to the last word and
// moves its end. Pieces that trim to nothing, or are wholly in parentheses or
// square brackets, or start with "[_" (special tokens), are left out.
std::vector<Word> merge_words(std::span<const Piece> pieces);

}  // namespace whisper
