/*
 * Tests the preview from the text form of a source to the frame a caller takes, with no real
 * camera. Sizes are checked as plain arithmetic, then hand-built frames go into the slot and
 * through the repeat filter. The last test runs a live preview over a scripted V4L2 camera: the
 * wake callback reports a frame, and take_frame hands it over and empties the slot. A view size
 * travels as one 64-bit number, width in the upper 32 bits and height in the lower.
 */
#include "capture/preview.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <thread>

#include "platform/camera_convert.h"
#include "platform/v4l2_fake.h"

namespace {

using namespace std::chrono_literals;
using namespace capture::preview;
using platform::camera::kYUYV;

TEST(PreviewSource, DescriptionsAndEquality) {
    EXPECT_EQ(describe(Display{0}), "Display { id: 0 }");
    EXPECT_EQ(describe(Area{0, {0, 0, 800, 600}}), "Area { display: 0, rect: [0.0, 0.0, 800.0, 600.0] }");
    // Whole numbers keep a ".0" (-2 gives -2.0), while a very large value switches to exponent
    // form without one.
    EXPECT_EQ(describe(Area{3, {1.5, -2, 0.25, 1e21}}), "Area { display: 3, rect: [1.5, -2.0, 0.25, 1e+21] }");
    EXPECT_EQ(describe(Window{1234}), "Window { id: 1234 }");
    EXPECT_EQ(describe(Camera{}), "Camera { id: None }");
    EXPECT_EQ(describe(Camera{"Desk Camera"}), "Camera { id: Some(\"Desk Camera\") }");
    EXPECT_EQ(describe(Device{"a\"b"}), "Device { id: \"a\\\"b\" }");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(Source(Area{0, {1, 2, 3, 4}}), Source(Area{0, {1, 2, 3, 4}}));
    // NaN never equals itself, so two areas built from the same NaN differ. Code that compares
    // sources to detect a change sees one each time.
    EXPECT_NE(Source(Area{0, {nan, 2, 3, 4}}), Source(Area{0, {nan, 2, 3, 4}}));
    EXPECT_EQ(Source(Camera{}), Source(Camera{}));
    EXPECT_NE(Source(Camera{}), Source(Camera{""}));
    EXPECT_NE(Source(Display{0}), Source(Window{0}));
}

TEST(PreviewSizes, ScreenCameraAndViewRules) {
    using P = std::pair<uint32_t, uint32_t>;
    // Screens: 1920 x 1080 points at scale 1 within 1280; the Part's 1728 x 1117 at scale 2.
    EXPECT_EQ(screen_frame_size(1920, 1080, 1, 1280), P(1280, 720));
    // The scale applies before the limit: 3456 x 2234 pixels shrink to 1280 x 827.4, and the
    // height goes down to the even 826.
    EXPECT_EQ(screen_frame_size(1728, 1117, 2, 1280), P(1280, 826));
    EXPECT_EQ(screen_frame_size(100, 50, 2, 0), P(200, 100));
    // Shrinking 1000 to 100 would leave a width of 0.2, so a side stops at 2 and the aspect ratio
    // gives way.
    EXPECT_EQ(screen_frame_size(2, 1000, 1, 100), P(2, 100));
    // Cameras: 1920 x 1080 within 720 is 720 x 404; without a limit unchanged.
    EXPECT_EQ(camera_frame_size(1920, 1080, 720), P(720, 404));
    EXPECT_EQ(camera_frame_size(1920, 1080, 0), P(1920, 1080));
    EXPECT_EQ(camera_frame_size(1280, 720, 1280), P(1280, 720));
    // The view: 3000 x 2000 in 1000 x 1000 is 1000 x 666; unknown or larger views keep the frame.
    EXPECT_EQ(view_target(3000, 2000, uint64_t(1000) << 32 | 1000), P(1000, 666));
    EXPECT_EQ(view_target(3000, 2000, 0), P(3000, 2000));
    EXPECT_EQ(view_target(3000, 2000, uint64_t(4000) << 32 | 4000), P(3000, 2000));
    // Tells the two halves of the packed view apart: with width and height swapped, the result
    // would not be 640 x 360.
    EXPECT_EQ(view_target(1920, 1080, uint64_t(640) << 32 | 360), P(640, 360));
}

TEST(PreviewSlot, HandleScalesToTheViewAndKeepsOnlyTheNewest) {
    Cells cells;
    Scaler scaler;
    int wakes = 0;
    Wake wake = [&] { ++wakes; };
    auto frame = [](uint32_t w, uint32_t h, uint8_t b) {
        auto f = platform::PixelBuffer::create(w, h, platform::kBGRA);
        // Filled row by row up to w * 4 bytes, because the stride may be wider than the pixels.
        for (uint32_t y = 0; y < h; ++y) std::fill_n(f->data() + y * f->stride(), w * 4, b);
        return *f;
    };
    cells.view_size = uint64_t(1000) << 32 | 1000;
    handle(cells, frame(3000, 2000, 200), &scaler, wake);
    ASSERT_TRUE(cells.latest);
    EXPECT_EQ(cells.latest->width(), 1000u);
    EXPECT_EQ(cells.latest->height(), 666u);
    EXPECT_EQ(cells.latest->data()[4 * 500], 200);  // a flat picture stays flat
    handle(cells, frame(1, 100, 0), &scaler, wake);  // too small: dropped
    EXPECT_EQ(cells.latest->width(), 1000u);
    handle(cells, frame(800, 600, 0), nullptr, wake);  // no scaler: stored as it came
    EXPECT_EQ(cells.latest->width(), 800u);
    // The two stored frames woke the reader; the dropped one neither replaced the picture nor
    // called wake.
    EXPECT_EQ(wakes, 2);
}

// Repeated screen frames are dropped; any changed pixel, a new size or a new
// view lets a frame through. Padding after a row's pixels does not count.
TEST(PreviewSlot, RepeatedFramesAreDropped) {
    // Builds a flat frame with a chosen stride. The buffer wraps memory it did not allocate, so
    // the shared pointer goes along as its owner. The padding value follows the stride: 1268 gives
    // 244 and 2048 gives 0, so a digest that read the padding would differ.
    auto frame = [](uint32_t w, uint32_t h, std::size_t stride, uint8_t b) {
        std::shared_ptr<std::vector<uint8_t>> bytes = std::make_shared<std::vector<uint8_t>>(stride * h, b);
        for (uint32_t y = 0; y < h; ++y)  // padding bytes differ from frame to frame
            std::fill(bytes->begin() + y * stride + w * 4, bytes->begin() + (y + 1) * stride, uint8_t(stride));
        std::array<platform::Plane, 2> planes{};
        planes[0] = platform::Plane{bytes->data(), stride, w, h};
        return *platform::PixelBuffer::wrap(w, h, platform::kBGRA, planes, bytes);
    };
    const uint64_t view = uint64_t(640) << 32 | 400;
    RepeatFilter f;
    auto a = frame(301, 200, 301 * 4, 7);
    EXPECT_TRUE(f.is_new(a, view));
    EXPECT_FALSE(f.is_new(a, view));
    EXPECT_FALSE(f.is_new(frame(301, 200, 301 * 4 + 64, 7), view));  // same pixels, other padding
    EXPECT_EQ(frame_digest(a), frame_digest(frame(301, 200, 2048, 7)));
    // Pictures that come back in a short cycle are repeats too.
    auto b = frame(301, 200, 301 * 4, 8);
    EXPECT_TRUE(f.is_new(b, view));
    // Frame a returns after b, so comparing with the previous frame alone would let it through.
    EXPECT_FALSE(f.is_new(a, view));
    EXPECT_FALSE(f.is_new(b, view));
    // As many distinct pictures as the filter remembers push a out, which is why a counts as new
    // again below.
    for (uint8_t v = 20; v < 20 + RepeatFilter::kRemembered; ++v) EXPECT_TRUE(f.is_new(frame(301, 200, 301 * 4, v), view));
    EXPECT_TRUE(f.is_new(a, view)) << "only the last few are remembered";

    struct Case {
        const char* what;
        uint32_t x, y, w, h;
        uint64_t view;
    };
    const Case cases[] = {
        {"first pixel", 0, 0, 301, 200, view},
        {"last pixel's last byte", 300, 199, 301, 200, view},
        {"a pixel in the middle", 150, 100, 301, 200, view},
        {"an odd tail byte", 299, 7, 301, 200, view},
        {"a new view", 0, 0, 301, 200, uint64_t(320) << 32 | 200},
        {"a new size", 0, 0, 200, 301, view},
    };
    // Each case starts with a fresh filter that has seen one base frame, so no earlier case can
    // affect the result. The new size swaps 301 x 200 for 200 x 301, which has the same 240800
    // identical bytes: only the dimensions tell them apart.
    for (const Case& c : cases) {
        RepeatFilter g;
        ASSERT_TRUE(g.is_new(frame(301, 200, 301 * 4, 7), view));
        auto b = frame(c.w, c.h, c.w * 4, 7);
        // Flips the lowest bit of one byte, 7 to 6, and only where size and view match the base
        // frame. The other cases must pass on their size or view alone.
        if (c.view == view && c.w == 301) b.data()[std::size_t(c.y) * b.stride() + c.x * 4 + 3] ^= 1;
        EXPECT_TRUE(g.is_new(b, c.view)) << c.what;
        EXPECT_FALSE(g.is_new(b, c.view)) << c.what;
    }
}

TEST(LivePreviewCamera, FramesLevelAndFailures) {
    auto fake = std::make_shared<platform::v4l2::FakeIo>();
    platform::v4l2::FakeCamera cam;
    cam.card = "Desk Camera";
    // The slow rate matters below: the next frame is about a second away, so the slot is still
    // empty when it is read again.
    cam.formats = {{kYUYV, {{1920, 1080, {30}}, {1280, 720, {1}}}}};  // one frame a second
    cam.current_fourcc = kYUYV;
    cam.current_width = 1920;
    cam.current_height = 1080;
    // A pure-red frame in YUYV (BT.601 limited: Y 81, U 90, V 240).
    std::vector<uint8_t> red(1280 * 720 * 2);
    // Four YUYV bytes hold two pixels, each with its own Y and both sharing one U and one V.
    for (std::size_t i = 0; i < red.size(); i += 4) {
        red[i] = 81;
        red[i + 1] = 90;
        red[i + 2] = 81;
        red[i + 3] = 240;
    }
    cam.frames[kYUYV] = {red};
    fake->add(cam);
    platform::v4l2::ScopedIo use(fake);

    std::mutex mu;
    std::condition_variable cv;
    int frames = 0;
    // The callback uses the mutex, condition and counter by reference. They are declared before
    // the preview, so they outlive it.
    auto preview = LivePreview::start(Camera{}, 700, 30, true, [&] {
        std::lock_guard lock(mu);
        ++frames;
        cv.notify_all();
    });
    ASSERT_TRUE(preview) << preview.error().joined();
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return frames > 0; }));
    }
    auto f = preview->take_frame();
    ASSERT_TRUE(f);
    // 720 * 700 / 1280 is 393.75, which goes down to the even 392.
    EXPECT_EQ(f->width, 700u);  // 1280 x 720 shrunk to 700 pixels
    EXPECT_EQ(f->height, 392u);
    // Rows of 2800 bytes, padded in the buffer, come out tightly packed.
    ASSERT_EQ(f->pixels.size(), std::size_t(700) * 392 * 4);
    // The last pixel starts at 700 * 392 * 4 - 4 = 1097596. Checking it as well as the first shows
    // that the rows stayed aligned to the end.
    const std::size_t last = f->pixels.size() - 4;
    EXPECT_GT(f->pixels[last], 230);
    EXPECT_GT(f->pixels[0], 230);  // red first: RGBA
    EXPECT_LT(f->pixels[1], 30);
    EXPECT_LT(f->pixels[2], 30);
    EXPECT_EQ(f->pixels[3], 255);
    // Taken: the slot is empty until the next frame.
    EXPECT_FALSE(preview->take_frame());
    EXPECT_EQ(preview->take_level(), 0.0f);   // a camera has no sound level
    // Assigning an error destroys the running preview, and that must close the camera.
    preview = util::fail("dropped");
    EXPECT_EQ(fake->open_count(), 0u);

    auto missing = LivePreview::start(Camera{"Studio"}, 720, 30, false, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "no camera found (see `vellamor devices`)");
    auto ios = LivePreview::start(Device{"00008030"}, 1280, 10, false, {});
    ASSERT_FALSE(ios);
    EXPECT_EQ(ios.error().message(), "the phone or tablet is no longer connected");

    auto busy = cam;
    busy.refuse_buffers = true;
    // The working camera has to go first, so that a request without an id can only find the one
    // that refuses buffers.
    fake->unplug("/dev/video0");
    fake->add(busy);
    auto refused = LivePreview::start(Camera{}, 720, 30, false, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "cannot preview Desk Camera");
}

}  // namespace
