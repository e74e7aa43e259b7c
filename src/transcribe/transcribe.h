// The transcription driver: a project package's speech becomes timed words
// in recording/transcript.json, recognised by the platform's speech engine
// (PocketSphinx here) or by a whisper.cpp model. Also the engine choice and
// the audio preparation both engines share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "project/recording.h"
#include "transcribe/models.h"
#include "util/error.h"

namespace transcribe {

using project::recording::Word;

// The speech engine, one byte: 255 the platform recogniser, 0/1/2 the
// whisper.cpp model of that code (base, small, medium).
struct Engine {
    static constexpr uint8_t kPlatform = 255;
    uint8_t code = whisper::Model::Base;

    static constexpr Engine platform() { return Engine{kPlatform}; }
    static constexpr Engine of_model(whisper::Model m) { return Engine{m.code()}; }

    // Exact and case-sensitive: "apple" is the platform recogniser; "base",
    // "small", "medium", each with or without "whisper-" before it, a model.
    // Anything else (also "whisper-apple" and "") is none.
    static std::optional<Engine> parse(std::string_view text);
    // "PocketSphinx" for the platform recogniser, "Whisper base" and so on
    // ("engine {code}" for a byte that names no engine).
    std::string label() const;
    // The whisper model, or none for the platform recogniser (and bytes that
    // name no engine).
    std::optional<whisper::Model> model() const { return whisper::Model::from_code(code); }

    constexpr bool operator==(const Engine&) const = default;
};

// Audio at the rate the engines take: 16 kHz mono, full scale ±1.
inline constexpr uint32_t kSampleRate = 16000;

// Transcribes the package's microphone track (else its system sound) with
// the engine and writes the words to recording/transcript.json (also an empty
// list), replacing the old transcript; returns the number of words. Runs on
// the caller's thread until done; the whisper engine writes `progress`. The
// track is decoded, brought to 16 kHz and recognised a chunk at a time, so
// memory stays small and time grows in step with the track's length.
// Errors: the package's loading error; "this recording has no audio to
// transcribe"; the audio reader's, the engine's and the writer's errors. On
// any failure the old transcript stays as it was.
util::Result<std::size_t> transcribe_package(const std::filesystem::path& package, Engine engine,
                                             whisper::Progress& progress);

// <package>/recording/transcript.json.
std::filesystem::path transcript_path(const std::filesystem::path& package);

// 48 kHz stereo to 16 kHz mono: each group of three frames gives the mean of
// (left + right) / 2; a last group of one or two frames is averaged over its
// own size. No other filtering.
std::vector<float> downsample(std::span<const std::array<float, 2>> frames);

// The same conversion on a stream: frames go in piece by piece, and the
// samples come out exactly as `downsample` gives them for the whole input.
class Downsampler {
public:
    // Appends the samples of every complete group to `out`.
    void push(std::span<const std::array<float, 2>> frames, std::vector<float>& out);
    // Appends the last, partial group (if any) to `out`.
    void finish(std::vector<float>& out);

private:
    std::array<std::array<float, 2>, 2> held_{};
    std::size_t count_ = 0;
};

// Pushes the next consecutive samples of an input; an error stops the input.
using SamplePush = std::function<util::Status(std::span<const float> samples)>;
// An input of 16 kHz mono samples: calls `push` with consecutive pieces until
// the input ends; fails with the input's own error or the first push error.
using SampleSource = std::function<util::Status(const SamplePush& push)>;

// The source that pushes the samples of a span (in one piece).
SampleSource samples_source(std::span<const float> samples);

// Cuts a stream of samples into chunks of at most `max` samples: while more
// than `max` samples remain, the chunk ends in the middle of the quietest
// 100 ms window that starts at least `search_from` samples into it (windows
// every 50 ms, energy = sum of squares, the earlier on a tie). Each chunk
// goes to the sink as soon as it is known, with the index of its first sample;
// an empty input gives no chunk.
class Chunker {
public:
    using Sink = std::function<util::Status(std::span<const float> chunk, std::size_t start)>;
    Chunker(std::size_t max, std::size_t search_from, Sink sink);
    util::Status push(std::span<const float> samples);
    // Hands over the rest; the first sink error ends the input.
    util::Status finish();

private:
    std::size_t max_, search_from_;
    Sink sink_;
    std::vector<float> pending_;  // the samples from `start_` on
    std::size_t start_ = 0;
};

// The platform recogniser's chunks: at most 55 s, cut from 47 s on.
inline constexpr std::size_t kPlatformChunk = 880'000;
inline constexpr std::size_t kPlatformSearchFrom = 752'000;

// Chunk cut points for the platform recogniser: ascending sample indices from
// 0 to the length. Inputs of at most 55 s are one chunk; longer ones are cut
// in the quietest 100 ms window between 47 s and 55 s after each chunk start
// (energy = sum of squares, windows every 50 ms, the earlier on a tie; the cut
// is the window's middle). The Chunker's cuts with those sizes.
std::vector<std::size_t> split_points(std::span<const float> samples);

// Whether every sample's absolute value is below `threshold` (true when empty).
bool all_below(std::span<const float> samples, float threshold);

}  // namespace transcribe
