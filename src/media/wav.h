// The program's WAV writer: 16-bit PCM stereo at 48 kHz. It lives in the core
// library because the synthetic recordings and the command line use it too,
// while the namespace stays the editor player's, where it belongs.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "util/error.h"

namespace app::player {

// Creates or truncates `path` (mode 0666 before the umask) and writes a
// RIFF/WAVE file with a 44-byte header, PCM 16-bit, 2 channels, 48,000 Hz.
// Each sample is clamped to [-1, 1], scaled by 32767 and truncated toward
// zero; NaN becomes 0. The sizes in the header wrap at 32 bits. Returns the
// first I/O error, with the context "writing {path}".
util::Status write_wav(const std::filesystem::path& path, const std::vector<std::array<float, 2>>& frames);

// The same 16-bit PCM file for any layout: `samples` interleaved over
// `channels` (1 or 2) at `rate` frames per second; the speech recogniser's
// chunk files are mono at 16 kHz.
util::Status write_wav_samples(const std::filesystem::path& path, std::span<const float> samples, uint16_t channels,
                               uint32_t rate);

}  // namespace app::player
