// The platform speech engine: the system recogniser (platform::speech, which
// is PocketSphinx here) over chunks of at most 55 s, each written as a WAV
// file into a private temporary folder, their timed words joined in order.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "project/recording.h"
#include "transcribe/transcribe.h"
#include "util/error.h"

namespace transcribe {

// Recognises 16 kHz mono samples; word times in milliseconds from the start
// of the input. Input that is empty or entirely below 0.0001 gives no words
// at once; chunks entirely below 0.001 are skipped (their index still
// counts). Blocks the calling thread for the whole run. The chunk folder, a
// fresh mkdtemp folder "vellamor-transcribe-XXXXXX" in the system's temporary
// folder, is removed afterwards, also after a failure. Errors: the
// permission's and the recogniser's (see recognize_file), "writing {}" for a
// chunk file, and the system's error of making the folder.
util::Result<std::vector<project::recording::Word>> transcribe_samples(std::span<const float> samples);

// The same over an input that comes piece by piece (see SampleSource): each
// chunk is recognised as soon as it is cut, and its file removed once done, so
// memory and disk stay small whatever the input's length. The recogniser and
// the chunk folder are only set up for the first chunk that is not silent.
util::Result<std::vector<project::recording::Word>> transcribe_source(const SampleSource& source);

// Makes sure speech recognition is permitted. Nothing asks for permission
// here: the recogniser runs inside this process, so this always succeeds.
util::Status authorize();

// The words of one chunk file, times relative to the file. Uses the
// recogniser for the user's locale, else the "en-US" one, and waits at most
// 300 s for it. Errors: "{} is unavailable" (a missing model file), "no
// speech recogniser for this language", "speech recognition is not available
// right now", "speech recognition timed out", or the recogniser's own text.
util::Result<std::vector<project::recording::Word>> recognize_file(const std::filesystem::path& chunk);

// Writes a chunk file: 44-byte header, 16-bit PCM mono at 16 kHz.
util::Status write_chunk(const std::filesystem::path& path, std::span<const float> samples);

}  // namespace transcribe
