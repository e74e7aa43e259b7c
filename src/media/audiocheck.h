// Loudness and test-tone detection of a decoded audio track.
#pragma once

#include <array>
#include <vector>

namespace audiocheck {

struct ToneReport {
    double duration = 0;      // seconds of input
    double tone_seconds = 0;  // 50 ms blocks holding the tone, times 0.05
    float rms_db = 0;         // level of the whole input, dBFS
    float tone_db = 0;        // mean tone level over the blocks holding it; -inf when none
};

// Measures 48 kHz stereo frames (left, right) for a steady tone at `freq` Hz:
// a 50 ms block holds the tone when its level at `freq` is over ten times the
// mean level at six nearby frequencies and over -60 dBFS. Never fails.
ToneReport analyze(const std::vector<std::array<float, 2>>& frames, double freq);

}  // namespace audiocheck
