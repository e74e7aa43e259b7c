/*
 * Mixes the input to mono, measures its overall level and then tests consecutive blocks for a tone
 * by comparing the level at `freq` with the mean of its neighbours. Only blocks that pass count
 * towards the tone's length and mean level.
 */
#include "media/audiocheck.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace audiocheck {

namespace {

constexpr double kRate = 48000.0;
// 2400 frames are 50 ms and resolve frequencies in steps of 20 Hz. The neighbour offsets are
// multiples of 20, so a steady tone at a multiple of 20 Hz hardly leaks into them.
constexpr std::size_t kBlock = 2400;
constexpr double kNeighbours[] = {-220, -160, -100, 100, 160, 220};
// Keeps the logarithm finite: silent or empty input reports -200 dB.
constexpr double kFloor = 1e-20;

// Mean-square level of one frequency in a block (Goertzel).
double level(const float* x, double freq) {
    const double c = 2.0 * std::cos(2.0 * std::numbers::pi * freq / kRate);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
        const double s = double(x[i]) + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double p = s1 * s1 + s2 * s2 - c * s1 * s2;
    // Scaled so that a sine of amplitude A gives about A²/2, its mean square.
    return 2.0 * p / (double(kBlock) * double(kBlock));
}

}  // namespace

ToneReport analyze(const std::vector<std::array<float, 2>>& frames, double freq) {
    const std::size_t n = frames.size();
    std::vector<float> mono(n);
    for (std::size_t i = 0; i < n; ++i) mono[i] = (frames[i][0] + frames[i][1]) * 0.5f;

    double energy = 0;
    for (float m : mono) energy += double(m) * double(m);

    ToneReport r;
    r.duration = double(n) / kRate;
    r.rms_db = float(10.0 * std::log10(std::max(energy / double(std::max<std::size_t>(n, 1)), kFloor)));

    std::size_t count = 0;
    double sum = 0;
    // A shorter rest is not tested: 5000 frames give two blocks and leave 200 out.
    for (std::size_t b = 0; b + kBlock <= n; b += kBlock) {
        const float* x = mono.data() + b;
        const double at = level(x, freq);
        double around = 0;
        for (double d : kNeighbours) around += level(x, freq + d);
        around /= 6.0;
        if (at > 10.0 * around && at > 1e-6) {
            ++count;
            sum += at;
        }
    }
    r.tone_seconds = double(count) * double(kBlock) / kRate;
    r.tone_db = count > 0 ? float(10.0 * std::log10(std::max(sum / double(count), kFloor)))
                          : -std::numeric_limits<float>::infinity();
    return r;
}

}  // namespace audiocheck
