// The live audio mixer: sums the two sources of a recording (0 system sound
// or test tone, 1 microphone) on one 48 kHz sample clock with a gain each,
// and hands the mix out in contiguous blocks for a mix track. Tolerates late,
// uneven, resampled or missing sources. No thread and no lock: it lives in a
// movie sink and is used under the recording's lock.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "capture/mixer_convert.h"
#include "platform/sample_buffer.h"

namespace capture::mixer {

class Mixer {
public:
    // `start_ticks`: the session start in 1/60,000 s; gains in decibels;
    // `active`: which sources the recording expects.
    Mixer(int64_t start_ticks, std::array<float, 2> gains_db, std::array<bool, 2> active);

    // Adds `frames` of `source` starting at host time `start` (seconds, with
    // the paused time before it already taken off) at sample rate `rate`.
    void push(std::size_t source, std::vector<Stereo> frames, double start, double rate);
    // The next block of finished mix, or none when nothing is ready. `final`
    // (while finishing) hands out everything pushed.
    std::optional<platform::SampleBuffer> pull(bool final);

    int64_t origin() const { return origin_; }
    int64_t pulled() const { return pulled_; }
    uint64_t clipped() const { return clipped_; }
    float gain(std::size_t source) const { return gains_[source]; }
    std::size_t queued() const { return queue_.size(); }
    // The format of every block: 48 kHz interleaved stereo float.
    const std::shared_ptr<const platform::AudioFormat>& format() const { return format_; }

private:
    struct Cursor {
        bool started = false;
        int64_t end = 0;
    };
    std::array<Cursor, 2> sources_{};
    std::deque<Stereo> queue_;
    std::shared_ptr<const platform::AudioFormat> format_;
    int64_t origin_ = 0;
    int64_t pulled_ = 0;
    std::array<float, 2> gains_{1, 1};
    uint64_t clipped_ = 0;
    std::array<bool, 2> active_{};
};

}  // namespace capture::mixer
