// The test-pattern source: stands in for the screen. Frames at the
// recording's rate show a white square moving over a scrolling ramp, and the
// whole picture flashes white once per second at the instant a 40 ms, 1 kHz
// beep starts on the optional sound track. Both go to the recording's shared
// state exactly as captured screen frames and system sound would.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "capture/shared.h"
#include "platform/pixel_buffer.h"
#include "util/error.h"

namespace capture::pattern {

// The noise generator's first state.
inline constexpr uint64_t kNoiseSeed = 0x9e3779b97f4a7c15ull;

// Paints frame `n` of the pattern at `fps` into `buffer` ('420v' or BGRA);
// `noise` adds random cells drawn from `state`, which carries on between frames.
void draw(const platform::PixelBuffer& buffer, uint64_t n, uint32_t fps, bool noise, uint64_t& state);

// `count` stereo samples of the beep track from sample `start` (48 kHz),
// left and right interleaved.
std::vector<float> beep_samples(int64_t start, std::size_t count);

// The pattern clock's origin for a start at host time `now`: the next whole second.
double origin(double now);

class Synth {
public:
    // Starts the threads (sound first when `audio`) and returns at once. The
    // first frame comes at the next whole second of the host clock.
    static util::Result<Synth> start(uint32_t width, uint32_t height, uint32_t fps, uint32_t pixel_format, bool noise,
                                     bool audio, std::shared_ptr<record::Shared> shared);
    Synth(Synth&&) noexcept = default;
    Synth& operator=(Synth&&) noexcept;
    ~Synth();

    // Stops and joins the threads; no frame or buffer reaches the state afterwards.
    void stop();
    double t0() const { return t0_; }

    // The stop flag, with what wakes the sleeping threads.
    struct Stopper;

private:
    Synth() = default;
    std::vector<std::thread> handles_;
    std::shared_ptr<Stopper> stop_;
    double t0_ = 0;
};

}  // namespace capture::pattern
