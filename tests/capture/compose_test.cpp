// The camera overlay compositor: bubble geometry, letterboxing and filling,
// the anti-aliased mask, and the sink's composed frames and callback.
#include "capture/compose.h"

#include <gtest/gtest.h>

#include "capture/writer.h"
#include "sink_fake.h"
#include "test_support/temp_dir.h"

namespace {

using namespace capture::compose;

// The colour is given in memory order, blue first, and alpha is always opaque. Rows are found
// through stride(), which may be larger than 4 × w. The dereference relies on create() succeeding.
platform::PixelBuffer solid(uint32_t w, uint32_t h, uint8_t b, uint8_t g, uint8_t r) {
    auto buf = *platform::PixelBuffer::create(w, h, platform::kBGRA);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = buf.data() + y * buf.stride() + x * 4;
            p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
        }
    return buf;
}
// Returns blue, green and red in that order and leaves alpha out, which is why kRed is {0, 0,
// 255}. The caller must keep x and y inside the buffer.
std::array<uint8_t, 3> at(const platform::PixelBuffer& b, uint32_t x, uint32_t y) {
    const uint8_t* p = b.data() + y * b.stride() + x * 4;
    return {p[0], p[1], p[2]};
}
constexpr std::array<uint8_t, 3> kRed{0, 0, 255}, kGreen{0, 255, 0}, kBlue{255, 0, 0}, kBlack{0, 0, 0};

TEST(Compose, BubbleGeometryFollowsSizeCornerAndShape) {
    struct Case {
        // The style's values are width as a share of the output, corner, shape and mirroring. As
        // the rows show, corners 0 to 3 are bottom right, bottom left, top right and top left;
        // shape 1 is the circle.
        OverlayStyle style;
        PixelRect src, dst;
    };
    const Case cases[] = {
        // 480 × 270 with a margin of 38, bottom right (772 = 1080 − 38 − 270).
        {{0.25, 0, 0, false}, {0, 0, 1280, 720}, {1402, 772, 480, 270}},
        {{0.25, 1, 0, false}, {0, 0, 1280, 720}, {38, 772, 480, 270}},
        {{0.25, 2, 0, false}, {0, 0, 1280, 720}, {1402, 38, 480, 270}},
        {{0.25, 3, 2, false}, {0, 0, 1280, 720}, {38, 38, 480, 270}},
        // A circle shows the centred square.
        {{0.25, 0, 1, false}, {280, 0, 720, 720}, {1402, 562, 480, 480}},
    };
    for (const auto& c : cases) {
        const auto g = bubble_geometry(1920, 1080, 1280, 720, c.style);
        EXPECT_EQ(g.src, c.src) << int(c.style.corner) << int(c.style.shape);
        EXPECT_EQ(g.dst, c.dst) << int(c.style.corner) << int(c.style.shape);
    }
    // The radius follows the bubble's width of 480: 6 percent of it, 28.8, for shape 0, half of it
    // for the circle, and none for shape 2.
    EXPECT_DOUBLE_EQ(bubble_geometry(1920, 1080, 1280, 720, {0.25, 0, 0, false}).radius, 480 * 0.06);
    EXPECT_DOUBLE_EQ(bubble_geometry(1920, 1080, 1280, 720, {0.25, 0, 1, false}).radius, 240);
    EXPECT_DOUBLE_EQ(bubble_geometry(1920, 1080, 1280, 720, {0.25, 0, 2, false}).radius, 0);
}

TEST(Compose, ScreenIsLetterboxedAndCameraFillsAndCrops) {
    // Fitting takes the smaller scale: 1080 / 1800 = 0.6 against 1920 / 2880 = 0.67. The width
    // becomes 1728, and the 192 pixels left over are shared as 96 on each side.
    EXPECT_EQ(fit_rect(1920, 1080, 2880, 1800), (PixelRect{96, 0, 1728, 1080}));
    // Filling takes the larger scale, 1080 / 720 = 1.5, which gives 1920 × 1080. The negative x is
    // the crop: 840 pixels too many, 420 of them on each side.
    EXPECT_EQ(fill_rect(1080, 1080, 1280, 720), (PixelRect{-420, 0, 1920, 1080}));
}

TEST(Compose, RendersTheScreenWithARoundedBubbleOnBlackBars) {
    Compositor c(640, 360, {0.25, 0, 0, false});
    auto out = *platform::PixelBuffer::create(640, 360, platform::kBGRA);
    auto screen = solid(480, 360, 0, 0, 255);  // 4:3 in 16:9: bars of 80 left and right
    auto camera = solid(320, 180, 0, 255, 0);
    ASSERT_TRUE(c.render(Layout::ScreenBubble, &screen, &camera, out));
    EXPECT_EQ(at(out, 40, 180), kBlack);
    EXPECT_EQ(at(out, 200, 100), kRed);
    // Bubble: 160 × 90 at (467, 257), margin 13, corner radius 9.6.
    EXPECT_EQ(at(out, 547, 302), kGreen);
    // The next two samples pin the left edge to the pixel. Column 467 is the bubble's first, and
    // at half height the rounding does not reach it; column 466 must still be screen.
    EXPECT_EQ(at(out, 467, 302), kGreen);
    EXPECT_EQ(at(out, 466, 302), kRed);
    EXPECT_EQ(at(out, 467, 257), kRed);  // the rounded corner leaves the screen
    // The corner arc is centred at (476.6, 266.6) with radius 9.6. This pixel's centre is about
    // 10.0 away, so the arc just cuts the pixel, while the corner pixel at (467, 257) is about
    // 12.9 away and stays screen.
    const auto edge = at(out, 469, 259);  // anti-aliased: part screen, part camera
    EXPECT_GT(edge[1], 0);
    EXPECT_GT(edge[2], 0);
    EXPECT_EQ(c.masks_made(), 1u);
    ASSERT_TRUE(c.render(Layout::ScreenBubble, &screen, &camera, out));
    EXPECT_EQ(c.masks_made(), 1u);  // the same rectangle reuses its mask
    // A square camera changes the bubble's height and with it the rectangle, so the earlier mask
    // no longer fits and a second one is made.
    auto square = solid(200, 200, 0, 255, 0);
    ASSERT_TRUE(c.render(Layout::ScreenBubble, &screen, &square, out));
    EXPECT_EQ(c.masks_made(), 2u);
    // Without a camera frame the screen alone.
    ASSERT_TRUE(c.render(Layout::ScreenBubble, &screen, nullptr, out));
    // This is the middle of the earlier bubble in the same output buffer, so red also shows that
    // render paints over what the last call left there.
    EXPECT_EQ(at(out, 547, 302), kRed);
}

TEST(Compose, TheCameraLayoutFillsAndMirrors) {
    auto camera = *platform::PixelBuffer::create(320, 180, platform::kBGRA);
    for (uint32_t y = 0; y < 180; ++y)
        for (uint32_t x = 0; x < 320; ++x) {
            uint8_t* p = camera.data() + y * camera.stride() + x * 4;
            const bool left = x < 160;
            p[0] = left ? 255 : 0, p[1] = left ? 0 : 255, p[2] = 0, p[3] = 255;
        }
    // Filling 180 × 180 from 320 × 180 needs no scaling and crops 70 columns on each side. Output
    // x 10 is camera x 80, in the blue half, and x 170 is camera x 240, in the green half.
    // Mirroring swaps the two.
    auto out = *platform::PixelBuffer::create(180, 180, platform::kBGRA);
    Compositor plain(180, 180, {0.25, 0, 0, false});
    ASSERT_TRUE(plain.render(Layout::Camera, nullptr, &camera, out));
    EXPECT_EQ(at(out, 10, 90), kBlue);
    EXPECT_EQ(at(out, 170, 90), kGreen);
    Compositor mirrored(180, 180, {0.25, 0, 0, true});
    ASSERT_TRUE(mirrored.render(Layout::Camera, nullptr, &camera, out));
    EXPECT_EQ(at(out, 10, 90), kGreen);
    EXPECT_EQ(at(out, 170, 90), kBlue);
}

TEST(Compose, ASinkWithoutAMovieComposesForTheCallbackAtThirtyPerSecond) {
    capture::writer::VideoConfig c;
    c.width = 64;
    c.height = 36;
    c.fps = 60;
    c.pixel_format = platform::kBGRA;
    capture::writer::SinkOptions o;
    o.overlay = OverlayStyle{};
    // The callback keeps a reference to this vector, so it is declared before the sink and
    // outlives it.
    std::vector<platform::PixelBuffer> frames;
    o.on_frame = [&](platform::PixelBuffer b) { frames.push_back(std::move(b)); };
    // A fixed clock puts the start at exactly 10 seconds, the same instant as the pushed frames:
    // 600000 / 60000 = 10. The tick counts then do not depend on how fast the test runs.
    o.clock = [] { return 10.0; };
    auto sink = capture::writer::Sink::create({}, c, std::move(o));
    ASSERT_TRUE(sink);
    sink->push_screen({600000, 60000}, solid(64, 36, 0, 0, 255));
    sink->push_cam({600000, 60000}, solid(32, 18, 0, 255, 0));
    // Ticks fall at 10 + k / 60. The tiny step below 11 leaves out k = 60, so k runs from 0 to 59.
    // The callback gets every second one, 30 frames.
    sink->emit_until(11.0 - 1e-9);  // 60 ticks
    EXPECT_EQ(sink->ticks(), 60u);
    // The empty path given to create means there is no movie, so nothing counts as written
    // although the ticks went on.
    EXPECT_EQ(sink->written(), 0u);
    EXPECT_EQ(frames.size(), 30u);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(at(frames[0], 5, 5), kRed);
    EXPECT_EQ(at(frames[0], 50, 28), kGreen);
}

TEST(Compose, ASinkWithAMovieWritesComposedFrames) {
    test_support::TempDir dir;
    auto script = std::make_shared<sinktest::Script>();
    capture::writer::VideoConfig c;
    c.width = 64;
    c.height = 36;
    c.fps = 30;
    c.pixel_format = platform::kBGRA;
    capture::writer::SinkOptions o;
    o.overlay = OverlayStyle{};
    o.layout = Layout::Camera;
    o.clock = [] { return 10.0; };
    // The factory stands in for the real movie writer and records in `script` what the sink hands
    // over, so the test can read the frames back without decoding a file.
    auto sink = capture::writer::Sink::create(dir.path() / "o.mov", c, std::move(o), sinktest::factory(script));
    ASSERT_TRUE(sink);
    sink->push_screen({600000, 60000}, solid(64, 36, 0, 0, 255));
    // The blue value 9 marks the camera, as the screen's blue is 0. With the Camera layout it
    // fills the whole frame, so the result does not hang on which pixel the script samples.
    sink->push_cam({600000, 60000}, solid(32, 18, 9, 255, 0));
    // The end is inclusive here: at 30 per second the ticks are 10, 10.033, 10.067 and 10.1, which
    // makes four frames and not three.
    sink->emit_until(10.1);
    ASSERT_EQ(script->frames.size(), 4u);
    EXPECT_EQ(script->frames[0].second, 9);  // the camera's blue byte, not the screen's
}

}  // namespace
