// Key-press sounds from the built-in sample packs: an "office" pack, a
// "tactile" pack and two wide-key tactile samples, embedded as WAV files and
// decoded once on first use. `key` varies the sample, rate and gain by key
// code so that typing does not sound like one repeated sample.
//
// The namespace is `export_` because `export` is a C++ keyword.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "media/audio.h"
#include "project/style_audio.h"

namespace export_::samples {

using Bytes = std::span<const uint8_t>;

// The embedded WAV files (RIFF/WAVE, PCM 16-bit mono, 48 kHz).
namespace pack_samples {
extern const std::array<Bytes, 16> OFFICE;   // 12,000 samples each
extern const std::array<Bytes, 12> TACTILE;  // 6,818 to 12,295 samples
}  // namespace pack_samples
extern const Bytes tactile_enter;      // Return and Space of the tactile pack
extern const Bytes tactile_backspace;  // Delete and Forward Delete of the tactile pack

// Decodes one WAV file's data chunk as 48 kHz mono 16-bit (the format chunk is
// not read) and trims it: from 8 samples before the first value above 0.02 to
// 384 samples after the last above 0.001, at most 14,400 samples (300 ms).
// Bytes without a data chunk, or fewer than 20 of them, give an empty sample.
std::vector<float> press(Bytes wav);

// The sound of one key press for a virtual key code, as stereo frames at
// 48 kHz. Thread-safe; the same code and kind always give the same sound.
media::StereoFrames key(project::model::KeySound kind, uint16_t code);

// The lowbias32 integer hash (32-bit arithmetic); also seeds the click sounds.
constexpr uint32_t lowbias32(uint32_t x) {
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

}  // namespace export_::samples
