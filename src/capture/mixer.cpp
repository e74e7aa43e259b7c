/*
 * Adds two sources into one queue of stereo frames and hands out the front of it once enough has
 * arrived. Positions count 48 kHz samples from origin_, and the queue's first frame is always at
 * position pulled_. push places blocks by their start time and moves that source's end; pull
 * compares the ends of the active sources to decide how far the mix is finished.
 */
#include "capture/mixer.h"

#include <algorithm>
#include <cmath>

#include "util/num.h"

namespace capture::mixer {

namespace {

constexpr double kRate = 48000.0;
// Blocks from the same source this close (2 ms) join without a click or overlap.
constexpr int64_t kJoin = 97;
// The mix waits for the slowest active source at most this long (0.5 s).
constexpr int64_t kMaxLag = 24000;

}  // namespace

Mixer::Mixer(int64_t start_ticks, std::array<float, 2> gains_db, std::array<bool, 2> active)
    : format_(std::make_shared<const platform::AudioFormat>(platform::stereo_float_format(kRate))),
      origin_(util::sat_round<int64_t>(double(start_ticks) / 60000.0 * kRate)),
      active_(active) {
    // Decibels become an amplitude factor: 0 dB gives 1, 20 dB gives 10 and -20 dB gives 0.1.
    for (std::size_t i = 0; i < 2; ++i) gains_[i] = float(std::pow(10.0, double(gains_db[i]) / 20.0));
}

void Mixer::push(std::size_t source, std::vector<Stereo> frames, double start, double rate) {
    if (source > 1) return;
    frames = resample(std::move(frames), rate);
    Cursor& c = sources_[source];
    int64_t pos = util::sat_round<int64_t>(start * kRate);
    pos = pos == std::numeric_limits<int64_t>::min() ? pos : pos - origin_;
    // With the source's end at 4800, a block at 4850 is moved back to 4800, while one at 4900
    // stays and leaves 100 frames without this source.
    if (c.started && std::abs(pos - c.end) < kJoin) pos = c.end;
    const int64_t new_end = pos + int64_t(frames.size());
    // A block that ends earlier than a previous one must not move the end back.
    c.end = c.started ? std::max(c.end, new_end) : new_end;
    c.started = true;
    if (new_end - pulled_ > int64_t(queue_.size())) queue_.resize(std::size_t(new_end - pulled_), Stereo{0.0f, 0.0f});
    const float g = gains_[source];
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const int64_t p = pos + int64_t(i);
        if (p < pulled_) continue;  // that part of the mix was already handed out
        auto& q = queue_[std::size_t(p - pulled_)];
        q[0] += frames[i][0] * g;
        q[1] += frames[i][1] * g;
    }
}

std::optional<platform::SampleBuffer> Mixer::pull(bool final) {
    std::optional<int64_t> hi, lo;
    for (std::size_t i = 0; i < 2; ++i) {
        if (!active_[i]) continue;
        // An active source that has not started counts as ending at 0, so it holds the mix back
        // until the lag limit. If the other source ends at 30,000, the target is 30,000 - 24,000 =
        // 6,000.
        const int64_t e = sources_[i].started ? sources_[i].end : 0;
        hi = hi ? std::max(*hi, e) : e;
        lo = lo ? std::min(*lo, e) : e;
    }
    const int64_t target = !hi ? 0 : final ? *hi : std::max(*hi - kMaxLag, *lo);
    const int64_t n = std::min(target - pulled_, int64_t(queue_.size()));
    if (n <= 0) return std::nullopt;
    std::vector<float> samples;
    samples.reserve(std::size_t(n) * 2);
    for (int64_t i = 0; i < n; ++i) {
        for (float v : queue_.front()) {
            // Clipping is judged on the sum of both sources and counted per channel value, so one
            // frame can add 2.
            if (std::abs(v) > 1.0f) ++clipped_;
            samples.push_back(std::clamp(v, -1.0f, 1.0f));
        }
        queue_.pop_front();
    }
    const platform::MediaTime at{pulled_ + origin_, int32_t(kRate)};
    pulled_ += n;
    return pcm_buffer(format_, std::move(samples), at);
}

}  // namespace capture::mixer
