// Reading a movie's audio tracks as 48 kHz stereo float frames.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "util/error.h"

namespace media {

using StereoFrames = std::vector<std::array<float, 2>>;

// Decodes audio track `track` (counting from 0 among the file's audio tracks)
// whole into memory, converted to stereo at 48,000 Hz. Missing stretches of
// more than 1 ms become silence, so frame i lies at about i / 48,000 s after
// the track's start. Errors: "missing media file {}", "cannot read media file
// {}", "no audio track {} in {}", "asset reader: {}", "start reading audio".
// Damaged data ends the list early without an error.
util::Result<StereoFrames> read_audio(const std::filesystem::path& path, std::size_t track);

// Takes the next decoded frames, in order; false stops the reading early
// (which is no error).
using FrameSink = std::function<bool(std::span<const std::array<float, 2>> frames)>;

// Decodes like read_audio but hands the frames to `sink` as they come, a
// decoded buffer at a time and stretches of silence in pieces of at most one
// second, so memory stays small whatever the length of the track. The frames
// are exactly those read_audio returns. Same errors.
util::Status stream_audio(const std::filesystem::path& path, std::size_t track, const FrameSink& sink);

// The number of audio tracks of a file; an open failure carries the context "opening media".
util::Result<std::size_t> audio_track_count(const std::filesystem::path& path);

// Places one decoded buffer that starts at `buffer_start_ms` on a track that
// starts at `track_start_ms`: when it lies more than 48 frames beyond the end
// of `out`, the gap is filled with silence first; smaller gaps and overlaps
// are ignored and the frames simply follow.
void place_audio(StereoFrames& out, double buffer_start_ms, double track_start_ms,
                 const std::vector<std::array<float, 2>>& frames);

// The frames of silence place_audio puts before such a buffer when `placed`
// frames are already there (0 for small gaps and overlaps).
uint64_t silence_before(uint64_t placed, double buffer_start_ms, double track_start_ms);

}  // namespace media
