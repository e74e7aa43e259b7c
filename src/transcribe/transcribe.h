// The transcription driver: a project package's speech becomes timed words
// in recording/transcript.json, recognised by the platform's speech engine
// (PocketSphinx here) or by a whisper.cpp model. Also the engine choice and
// the audio preparation both engines share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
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
// the caller's thread until done; the whisper engine writes `progress`.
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

// Chunk cut points for the platform recogniser: ascending sample indices from
// 0 to the length. Inputs of at most 55 s are one chunk; longer ones are cut
// in the quietest 100 ms window between 47 s and 55 s after each chunk start
// (energy = sum of squares, windows every 50 ms, the earlier on a tie; the cut
// is the window's middle).
std::vector<std::size_t> split_points(std::span<const float> samples);

// Whether every sample's absolute value is below `threshold` (true when empty).
bool all_below(std::span<const float> samples, float threshold);

}  // namespace transcribe
