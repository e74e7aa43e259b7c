/*
 * Two threads make a test picture and a beep track that stay in step because both count from one
 * origin, a whole second of the host clock. With fps above 0, frame n is due at t0 + n / fps and
 * flashes at multiples of fps, while beeps start at multiples of 48000 samples, so both fall on
 * whole seconds. The sound thread holds its first chunk until a frame has been pushed. Both
 * threads sleep through one shared Stopper, which has to be raised before they are joined.
 */
#include "capture/pattern.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numbers>

#include "capture/mixer_convert.h"
#include "platform/clock.h"

namespace capture::pattern {

namespace {

constexpr uint32_t kBox = 200;
constexpr int64_t kRate = 48000;
constexpr std::size_t kChunk = 480;  // 10 ms of sound per buffer
constexpr int64_t kBeep = 1920;      // 40 ms

// An xorshift step that advances the caller's state. A state of 0 would stay 0 for ever, so the
// seed must not be 0.
uint8_t next_noise(uint64_t& x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return uint8_t(x);
}

// Cells are 32 pixels square, and adding n shifts the chosen cells each frame: row 40, column 70
// gives 1 + 2 + n, noisy at n = 0 and again at n = 3.
bool noise_cell(uint32_t row, uint32_t col, uint64_t n) { return (row / 32 + col / 32 + n) % 3 == 0; }

}  // namespace

// Wakes sleeping threads when the pattern stops, so stopping never waits
// for the next frame (the first one can be a second away).
struct Synth::Stopper {
    std::atomic<bool> flag{false};
    std::mutex mu;
    std::condition_variable cv;
    bool framed = false;  // the first frame has reached the shared state

    // The movie starts at its first frame and sound before it is dropped, so
    // the sound thread holds its first chunk until then (a busy machine can
    // run the sound thread first); false when stopped first.
    bool wait_first_frame() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return framed || flag.load(); });
        return !flag;
    }
    void first_frame_pushed() {
        {
            // The lock keeps the change from falling between a waiter's test and its sleep, where
            // the notify would be lost.
            std::lock_guard lock(mu);
            framed = true;
        }
        cv.notify_all();
    }

    // Sleeps until host time `t`; false when stopped first.
    bool wait_until(double t) {
        // steady_clock is CLOCK_MONOTONIC, the host clock.
        const auto at = std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(t)));
        std::unique_lock lock(mu);
        // The predicate's value comes back, not whether time ran out. A time already past returns
        // at once, so a late thread catches up without sleeping.
        return !cv.wait_until(lock, at, [&] { return flag.load(); });
    }
    void stop() {
        {
            std::lock_guard lock(mu);
            flag = true;
        }
        cv.notify_all();
    }
};

// 12.3 gives 13, while exactly 12.0 stays 12. The sound timestamps in Synth::start rely on the
// origin having no fraction.
double origin(double now) { return std::ceil(now); }

void draw(const platform::PixelBuffer& buffer, uint64_t n, uint32_t fps, bool noise, uint64_t& state) {
    const uint32_t W = buffer.width(), H = buffer.height();
    const bool flash = fps == 0 ? n == 0 : n % fps == 0;
    // The box steps 12 pixels a frame and wraps before leaving the picture: at width 1280 the
    // range is 1080, so frame 90 is back at 0. Widths up to 200 take the modulus 1, which pins the
    // box to the left edge.
    const uint32_t bx = uint32_t((12 * n) % std::max<uint64_t>(W > kBox ? W - kBox : 0, 1));
    const uint32_t by = H / 3;
    const uint32_t box_end = std::min(W, bx + kBox);
    const auto p = uint32_t((4 * n) % 256);
    auto in_box = [&](uint32_t y, uint32_t x) { return y >= by && y < by + kBox && x >= bx && x < box_end; };

    if (buffer.format() == platform::kBGRA) {
        const auto& pl = buffer.plane(0);
        for (uint32_t y = 0; y < H; ++y) {
            uint8_t* row = pl.data + std::size_t(y) * pl.stride;
            if (flash) {
                std::memset(row, 255, std::size_t(W) * 4);
                continue;
            }
            const auto g = uint8_t(uint64_t(y) * 255 / H);
            for (uint32_t x = 0; x < W; ++x) {
                uint8_t* px = row + std::size_t(x) * 4;
                if (in_box(y, x)) {
                    px[0] = px[1] = px[2] = px[3] = 255;
                    continue;
                }
                uint8_t b = 120, r = uint8_t((p + x) % 256);
                if (noise && noise_cell(y, x, n)) {
                    // Only noisy pixels outside the box take a step, and a flash frame takes none,
                    // so a frame's noise depends on the frames painted before it.
                    const uint8_t k = next_noise(state);
                    b ^= k, r ^= k;
                }
                px[0] = b, px[1] = g, px[2] = r, px[3] = 255;
            }
        }
        return;
    }

    // '420v': a luma plane and a plane of interleaved Cb, Cr at half size.
    const auto& luma = buffer.plane(0);
    const auto& chroma = buffer.plane(1);
    if (flash) {
        for (uint32_t y = 0; y < luma.height; ++y) std::memset(luma.data + std::size_t(y) * luma.stride, 235, W);
        for (uint32_t y = 0; y < chroma.height; ++y)
            std::memset(chroma.data + std::size_t(y) * chroma.stride, 128, std::size_t(chroma.width) * 2);
        return;
    }
    std::vector<uint8_t> ramp(W);
    // Halving and adding 16 keeps the ramp within 16 to 143, inside video-range luma and darker
    // than the box at 235.
    for (uint32_t x = 0; x < W; ++x) ramp[x] = uint8_t(((p + x) % 256) / 2 + 16);
    for (uint32_t y = 0; y < luma.height; ++y) {
        uint8_t* row = luma.data + std::size_t(y) * luma.stride;
        std::memcpy(row, ramp.data(), W);
        const bool box_row = y >= by && y < by + kBox;
        if (box_row && box_end > bx) std::memset(row + bx, 235, box_end - bx);
        if (!noise) continue;
        for (uint32_t x = 0; x < W; ++x)
            if (!(box_row && x >= bx && x < box_end) && noise_cell(y, x, n)) row[x] ^= next_noise(state);
    }
    for (uint32_t y = 0; y < chroma.height; ++y) {
        uint8_t* row = chroma.data + std::size_t(y) * chroma.stride;
        const auto cb = uint8_t(100 + y % 56);
        for (uint32_t x = 0; x < chroma.width; ++x) row[2 * x] = cb, row[2 * x + 1] = 150;
    }
}

std::vector<float> beep_samples(int64_t start, std::size_t count) {
    std::vector<float> out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        // The phase comes from the absolute sample index, so separately made chunks join without a
        // jump. % keeps the sign, so start -1 gives -1, which the next line turns into 47999.
        int64_t q = (start + int64_t(i)) % kRate;
        if (q < 0) q += kRate;
        // 1920 samples hold exactly 40 periods of 48 samples, so the tone stops at a zero
        // crossing.
        const float v =
            q < kBeep ? float(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(q) / double(kRate))) : 0.0f;
        out.push_back(v);
        out.push_back(v);
    }
    return out;
}

util::Result<Synth> Synth::start(uint32_t width, uint32_t height, uint32_t fps, uint32_t pixel_format, bool noise,
                                 bool audio, std::shared_ptr<record::Shared> shared) {
    auto pool = TRY(util::make_pool(width, height, pixel_format));
    Synth s;
    auto stopper = std::make_shared<Stopper>();
    s.stop_ = stopper;
    s.t0_ = origin(platform::host_seconds());
    const double t0 = s.t0_;
    if (audio) {
        s.handles_.emplace_back([stopper, shared, t0] {
            auto format = std::make_shared<const platform::AudioFormat>(platform::stereo_float_format(kRate));
            for (int64_t k = 0; !stopper->flag; ++k) {
                // A chunk goes out once its time has passed.
                if (!stopper->wait_until(t0 + double(k * int64_t(kChunk)) / double(kRate) + 0.01)) break;
                if (k == 0 && !stopper->wait_first_frame()) break;
                const int64_t first = k * int64_t(kChunk);
                // The time counts samples on the host clock: t0 = 100 and k = 3 give 4800000 +
                // 1440 over 48000, or 100.03 s.
                auto buf = mixer::pcm_buffer(format, beep_samples(first, kChunk),
                                             {int64_t(t0) * kRate + first, int32_t(kRate)});
                if (buf) shared->push_audio(0, *buf);
            }
        });
    }
    s.handles_.emplace_back([stopper, shared, t0, fps, noise, pool] {
        uint64_t state = kNoiseSeed;
        bool pushed = false;
        const double period = fps > 0 ? 1.0 / double(fps) : 1.0;
        for (uint64_t n = 0; !stopper->flag; ++n) {
            // Computed from n rather than added up, so one late frame does not delay those after
            // it. The frame is also stamped with this due time, not the time it was drawn.
            const double target = t0 + double(n) * period;
            if (!stopper->wait_until(target)) break;
            auto buf = pool.buffer();
            if (!buf) continue;  // none free: this frame is skipped, the index goes on
            draw(*buf, n, fps, noise, state);
            shared->push_screen(platform::host_time(target), std::move(*buf));
            // Must follow the push, since it releases the sound thread's first chunk.
            if (!pushed) stopper->first_frame_pushed();
            pushed = true;
        }
    });
    return s;
}

Synth& Synth::operator=(Synth&& o) noexcept {
    if (this != &o) {
        // Assigning over a vector of joinable threads would end the program, so this object's own
        // threads are joined first.
        stop();
        handles_ = std::move(o.handles_);
        stop_ = std::move(o.stop_);
        t0_ = o.t0_;
    }
    return *this;
}

Synth::~Synth() { stop(); }

void Synth::stop() {
    // Both threads are woken before the first join, so neither join waits out a sleep. A
    // moved-from object has no Stopper and no threads, and a repeated call finds nothing to join.
    if (stop_) stop_->stop();
    for (auto& h : handles_)
        if (h.joinable()) h.join();
    handles_.clear();
}

}  // namespace capture::pattern
