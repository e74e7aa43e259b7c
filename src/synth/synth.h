// Synthetic recordings: a procedurally drawn application screen, a scripted
// mouse path with clicks, two keyboard shortcuts, one cursor image and a
// short transcript, written as a complete package without any capture.
// Everything is deterministic: the same size and length always give the same
// recording data and the same pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "project/recording.h"
#include "util/error.h"

namespace synth {

// What writing a package produced.
struct Written {
    uint64_t frames = 0;    // video frames written
    std::size_t zooms = 0;  // zooms of the new project's timeline
};

// One frame of the synthetic screen at time t (ms): width × height × 4 bytes
// of BGRA rows without padding. A zero side gives an empty buffer.
std::vector<uint8_t> screen_bgra(uint32_t width, uint32_t height, double t);

// The scripted recording of that size and duration (ms); nothing is written.
project::recording::Recording recording(uint32_t width, uint32_t height, double duration_ms);

// Writes the recording as a package in `folder`: recording/screen.mov (HEVC,
// 60 fps, ⌊seconds × 60⌋ frames of the synthetic screen), the metadata and
// logs as JSON, and a new project named after the folder. Returns the first
// error; files written before it stay.
util::Result<Written> write(const std::filesystem::path& folder, project::recording::Recording recording,
                            double seconds);

// `recording` of that size lasting `seconds`, then `write`.
util::Result<Written> write_package(const std::filesystem::path& folder, uint32_t width, uint32_t height,
                                    double seconds);

// The same as an iPhone/iPad recording: kind "device", without mouse, keys or
// cursor images (the transcript stays).
util::Result<Written> write_device_package(const std::filesystem::path& folder, uint32_t width, uint32_t height,
                                           double seconds);

// Adds a 0.1-amplitude sine of `frequency` Hz as the package's system sound
// (recording/system.wav) and records it in recording/meta.json.
util::Status add_tone(const std::filesystem::path& folder, double frequency);

}  // namespace synth
