// The test pattern: what its frames and its beep look like, and that its
// threads feed a recording's shared state until they are stopped.
#include "capture/pattern.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/clock.h"
#include "sink_fake.h"
#include "test_support/temp_dir.h"

namespace {

using capture::pattern::draw;

platform::PixelBuffer nv12(uint32_t w, uint32_t h) { return *platform::PixelBuffer::create(w, h, platform::k420v); }
// Rows are stride bytes apart, which may be more than the width, so the position is not y * width
// + x.
uint8_t luma(const platform::PixelBuffer& b, uint32_t x, uint32_t y) {
    return b.plane(0).data[std::size_t(y) * b.plane(0).stride + x];
}

// Frames whose number is a multiple of the fps are plain white: luma 235 and neutral chroma 128.
// In the others, a 200-pixel box starts a third of the way down at x = 12n, over a ramp of ((4n +
// x) % 256) / 2 + 16. For frame 1 the pixel left of the box is at x = 11, giving 15 / 2 + 16 = 23.
// The ramp ends at 143, so it can't be mistaken for the box.
TEST(Pattern, EveryFpsthFrameIsWhiteAndTheBoxMovesTwelvePixels) {
    auto b = nv12(640, 360);
    uint64_t state = capture::pattern::kNoiseSeed;
    for (uint64_t n : {0u, 60u, 120u}) {
        draw(b, n, 60, false, state);
        for (uint32_t y = 0; y < 360; y += 37)
            for (uint32_t x = 0; x < 640; x += 41) ASSERT_EQ(luma(b, x, y), 235) << n;
        const auto& c = b.plane(1);
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t x = 0; x < c.width * 2; ++x) ASSERT_EQ(c.data[y * c.stride + x], 128);
    }
    const uint32_t by = 360 / 3;
    for (uint64_t n : {1u, 2u}) {
        draw(b, n, 60, false, state);
        const uint32_t bx = uint32_t(12 * n);
        EXPECT_EQ(luma(b, bx, by), 235) << n;
        EXPECT_EQ(luma(b, bx + 199, by + 199), 235) << n;
        EXPECT_EQ(luma(b, bx - 1, by), ((4 * n + bx - 1) % 256) / 2 + 16) << n;
        EXPECT_EQ(luma(b, bx + 200, by), ((4 * n + bx + 200) % 256) / 2 + 16) << n;
        EXPECT_EQ(luma(b, bx, by - 1), ((4 * n + bx) % 256) / 2 + 16) << n;
        EXPECT_EQ(b.plane(1).data[3 * b.plane(1).stride], 103);  // Cb of chroma row 3
        EXPECT_EQ(b.plane(1).data[3 * b.plane(1).stride + 1], 150);
    }
}

// The box wraps at the width minus its own 200 pixels, so it is not cut off at the right. In a
// 1920-pixel frame that is 1720: frame 143 puts it at 1716, and frame 144 at 1728 - 1720 = 8. A
// frame narrower than the box is filled from edge to edge.
TEST(Pattern, TheBoxWrapsAtTheRightEdgeAndFillsANarrowFrame) {
    auto wide = nv12(1920, 64);
    uint64_t state = capture::pattern::kNoiseSeed;
    const std::pair<uint64_t, uint32_t> cases[] = {{143, 1716}, {144, 8}};
    for (auto [n, x] : cases) {
        draw(wide, n, 60, false, state);
        EXPECT_EQ(luma(wide, x, 21), 235) << n;
        EXPECT_NE(luma(wide, x - 1, 21), 235) << n;
    }
    auto narrow = nv12(150, 300);
    draw(narrow, 5, 60, false, state);
    for (uint32_t x = 0; x < 150; ++x) EXPECT_EQ(luma(narrow, x, 100), 235) << x;
    EXPECT_NE(luma(narrow, 0, 99), 235);
}

TEST(Pattern, BgraFramesFlashAllWhiteAndShowTheRampOtherwise) {
    auto b = *platform::PixelBuffer::create(320, 180, platform::kBGRA);
    uint64_t state = capture::pattern::kNoiseSeed;
    draw(b, 30, 30, false, state);
    for (uint32_t y = 0; y < 180; y += 17)
        for (uint32_t x = 0; x < 320 * 4; x += 13) ASSERT_EQ(b.data()[y * b.stride() + x], 255);
    draw(b, 3, 30, false, state);
    // The pixel at x = 7, y = 10, in the order blue, green, red, alpha. Green follows the row, 10
    // * 255 / 180 = 14, and red moves with the frame, 4 * 3 + 7 = 19.
    const uint8_t* px = b.data() + 10 * b.stride() + 7 * 4;
    EXPECT_EQ(px[0], 120);
    EXPECT_EQ(px[1], 10 * 255 / 180);
    EXPECT_EQ(px[2], (12 + 7) % 256);
    EXPECT_EQ(px[3], 255);
    const uint8_t* box = b.data() + 60 * b.stride() + 36 * 4;
    // The three values combined are 255 only if each of them is.
    EXPECT_EQ(box[0] & box[1] & box[2], 255);
}

// The noise comes from the state passed in, which draw() advances, so two runs from the same seed
// must agree after three frames. The plain frame has the same number, 3, so it differs from the
// noisy one by the noise alone.
TEST(Pattern, NoiseRepeatsFromRunToRun) {
    auto a = nv12(256, 128), b = nv12(256, 128), plain = nv12(256, 128);
    uint64_t sa = capture::pattern::kNoiseSeed, sb = capture::pattern::kNoiseSeed, sp = 0;
    for (uint64_t n = 1; n < 4; ++n) {
        draw(a, n, 30, true, sa);
        draw(b, n, 30, true, sb);
    }
    draw(plain, 3, 30, false, sp);
    EXPECT_EQ(0, std::memcmp(a.plane(0).data, b.plane(0).data, a.plane(0).stride * 128));
    EXPECT_NE(0, std::memcmp(a.plane(0).data, plain.plane(0).data, a.plane(0).stride * 128));
    EXPECT_EQ(luma(a, 40, 50), luma(plain, 40, 50));  // the box has no noise
}

// The beep is a 1 kHz tone, 48 samples to a period, so it peaks at 0.5 on sample 12. It ends after
// 40 ms, at sample 1920. Only the place within the second matters, also before zero: -48000 + 7
// has to give the same sample as 7, which a plain % would not do.
TEST(Pattern, TheBeepStartsEverySecondAndLastsFortyMilliseconds) {
    const auto head = capture::pattern::beep_samples(0, 480);
    ASSERT_EQ(head.size(), 960u);
    EXPECT_EQ(head[0], 0.0f);
    for (std::size_t i = 0; i < 480; ++i) ASSERT_EQ(head[2 * i], head[2 * i + 1]);
    EXPECT_NEAR(head[2 * 12], 0.5f, 1e-6);  // a quarter period of 1 kHz
    for (float v : capture::pattern::beep_samples(1920, 10)) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(capture::pattern::beep_samples(48000 + 7, 1), capture::pattern::beep_samples(7, 1));
    EXPECT_EQ(capture::pattern::beep_samples(-48000 + 7, 1), capture::pattern::beep_samples(7, 1));
}

// The synth's threads and this test share one sink, so the sink and the script's buffers are
// looked at inside shared->with() while the threads run.
TEST(Pattern, ThreadsFeedTheSharedStateUntilStopped) {
    test_support::TempDir dir;
    auto script = std::make_shared<sinktest::Script>();
    capture::writer::VideoConfig c;
    c.width = 64;
    c.height = 48;
    c.fps = 30;
    capture::writer::SinkOptions o;
    o.system = true;
    auto sink = capture::writer::Sink::create(dir.path() / "p.mov", c, o, sinktest::factory(script));
    ASSERT_TRUE(sink);
    auto shared = capture::record::Shared::make(std::move(*sink));
    auto synth = capture::pattern::Synth::start(64, 48, 30, platform::k420v, false, true, shared);
    ASSERT_TRUE(synth);
    const double t0 = synth->t0();
    // The pattern clock starts on a whole second.
    EXPECT_EQ(t0, std::ceil(t0));
    platform::sleep_until(t0 + 0.3);
    bool enough = false;
    // Waits for the first frames on a loaded machine without a fixed sleep.
    for (int i = 0; i < 200 && !enough; ++i) {
        shared->with([&](capture::writer::Sink& s) {
            // Moves the output up to the present, so that frames are written while the loop waits.
            // With 200 tries of 0.05 s it gives up after about ten seconds.
            s.emit_until(platform::host_seconds());
            enough = s.written() >= 5 && !script->audio[0].empty();
        });
        if (!enough) platform::sleep_until(platform::host_seconds() + 0.05);
    }
    ASSERT_TRUE(enough);
    synth->stop();
    std::optional<int64_t> start;
    std::size_t buffers = 0;
    // Counted after stop(), as the number that must not grow any more.
    shared->with([&](capture::writer::Sink& s) {
        start = s.start();
        buffers = script->audio[0].size();
    });
    // The sink counts its start time in units of 1/60000 s, so t0 = 10 would be 600000.
    EXPECT_EQ(start, int64_t(t0 * 60000));
    // The first sound buffer starts on the pattern clock's origin too.
    EXPECT_NEAR(script->audio[0].front().pts.seconds(), t0, 1e-9);
    // Asks for output well past the present and then waits a little: a sound thread still running
    // would have added buffers by now.
    shared->with([&](capture::writer::Sink& s) { s.emit_until(platform::host_seconds() + 10); });
    platform::sleep_until(platform::host_seconds() + 0.05);
    shared->with([&](capture::writer::Sink&) { EXPECT_EQ(script->audio[0].size(), buffers); });
}

}  // namespace
