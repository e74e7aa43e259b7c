// The screen stream against a private X server: frames equal what the server
// holds, static screens are idle, held buffers make grabs skip, and a source
// that goes away ends the stream with its reason.
#include "platform/screen_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "render/png_write.h"
#include "test_support/process.h"
#include "test_support/temp_dir.h"
#include "test_support/xserver.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#undef Status

namespace {

using namespace std::chrono_literals;
using platform::screen::Frame;
using platform::screen::FrameStatus;
using platform::screen::Source;
using platform::screen::StopError;
using platform::screen::Stream;
using platform::screen::StreamConfig;
using test_support::XServer;
using test_support::XServerOptions;

// Collects what a stream delivers; optionally keeps every complete frame.
struct Collector {
    // Guards the fields below, which the stream's callbacks write while the test waits or reads.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Frame> kept;
    int complete = 0, idle = 0;
    std::optional<StopError> stopped;
    // When false, `kept` holds just the newest complete frame, so older buffers can return to the
    // stream. When true, all of them stay held, which is how a test starves the stream of buffers.
    bool keep = false;

    // The callback keeps a pointer to this collector, so the collector has to outlive the stream.
    // The tests declare it before the stream, and locals are destroyed in reverse order.
    platform::screen::OnFrame on_frame() {
        return [this](Frame&& f) {
            std::lock_guard lock(mu);
            if (f.status == FrameStatus::Complete) {
                ++complete;
                // Moving over the last element lets go of the frame it held, and with it that
                // frame's share of the buffer.
                if (keep || kept.empty()) kept.push_back(std::move(f));
                else kept.back() = std::move(f);
            } else {
                ++idle;
            }
            cv.notify_all();
        };
    }
    platform::screen::OnStop on_stop() {
        return [this](const StopError& e) {
            std::lock_guard lock(mu);
            stopped = e;
            cv.notify_all();
        };
    }
    // The predicate runs with `mu` held, so it may read the fields directly but must not lock `mu`
    // again. It is tried at once and then after each delivery; the result is false if the limit
    // passes first.
    template <typename P>
    bool wait(P pred, std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, limit, [&] { return pred(); });
    }
};

// A client of the test's own that paints the root window and reads it back.
class Painter {
public:
    // XOpenDisplay gives null when it cannot connect. The destructor copes with that; the drawing
    // and reading methods need an open connection.
    explicit Painter(const XServer& x) : dpy_(XOpenDisplay(x.display().c_str())) {}
    ~Painter() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    Display* dpy() const { return dpy_; }

    // Fills the root with 16 × 16 blocks of random colours.
    void blocks(unsigned seed) {
        // On a 640 × 400 screen this makes 40 × 25 blocks. The same seed gives the same picture,
        // so a failure can be repeated.
        const int w = DisplayWidth(dpy_, 0), h = DisplayHeight(dpy_, 0);
        std::mt19937 rng(seed);
        GC gc = XCreateGC(dpy_, DefaultRootWindow(dpy_), 0, nullptr);
        for (int y = 0; y < h; y += 16)
            for (int x = 0; x < w; x += 16) {
                XSetForeground(dpy_, gc, rng() & 0xffffff);
                XFillRectangle(dpy_, DefaultRootWindow(dpy_), gc, x, y, 16, 16);
            }
        XFreeGC(dpy_, gc);
        // Xlib queues requests on the client side. XSync sends them and waits until the server has
        // carried them out, so a grab that starts afterwards finds the finished picture.
        XSync(dpy_, False);
    }
    void fill(unsigned long rgb, int x, int y, unsigned w, unsigned h) {
        GC gc = XCreateGC(dpy_, DefaultRootWindow(dpy_), 0, nullptr);
        XSetForeground(dpy_, gc, rgb);
        XFillRectangle(dpy_, DefaultRootWindow(dpy_), gc, x, y, w, h);
        XFreeGC(dpy_, gc);
        XSync(dpy_, False);
    }
    // The server's pixels of a root rectangle, BGRA rows without padding.
    std::vector<uint8_t> read(int x, int y, unsigned w, unsigned h) {
        XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), x, y, w, h, AllPlanes, ZPixmap);
        std::vector<uint8_t> out(std::size_t(w) * h * 4);
        // Rows are copied one by one because the image's rows may be longer than the w * 4 bytes
        // of their pixels. This relies on the server using 32 bits per pixel.
        for (unsigned r = 0; r < h; ++r)
            std::memcpy(out.data() + std::size_t(r) * w * 4, img->data + std::size_t(r) * img->bytes_per_line, w * 4);
        XDestroyImage(img);
        return out;
    }

private:
    Display* dpy_;
};

// Copies a BGRA buffer into rows without padding, the layout `Painter::read` returns, so the two
// can be compared byte for byte. It reads the first plane at four bytes per pixel and does not
// suit NV12.
std::vector<uint8_t> frame_bytes(const platform::PixelBuffer& b) {
    std::vector<uint8_t> out(std::size_t(b.width()) * b.height() * 4);
    for (uint32_t r = 0; r < b.height(); ++r)
        std::memcpy(out.data() + std::size_t(r) * b.width() * 4, b.data() + std::size_t(r) * b.stride(),
                    b.width() * 4);
    return out;
}

// Gives a test the shared 640 × 400 server and makes it the current display before a stream
// starts, since `Stream::start` is not told which display to use. The server outlasts a single
// test, so what one test paints may still be there for the next; tests that depend on the picture
// paint their own first.
class ScreenStream : public ::testing::Test {
protected:
    void SetUp() override {
        auto x = XServer::shared(XServerOptions(640, 400));
        ASSERT_TRUE(x) << x.error().joined();
        x_ = *x;
        display_.emplace(*x_);
    }
    // Points at the shared server; the fixture does not own it.
    XServer* x_ = nullptr;
    std::optional<test_support::ScopedDisplay> display_;
};

TEST_F(ScreenStream, BgraFramesAreTheServersPixelsWithoutACopy) {
    Painter p(*x_);
    p.blocks(1);
    Collector c;
    StreamConfig cfg;
    // The rectangle starts away from the corner, so a grab that ignored its origin would show
    // different blocks and fail the comparison.
    cfg.source = Source::of_display(0, platform::screen::Rect{16, 8, 320, 200});
    auto s = Stream::start(cfg, c.on_frame(), c.on_stop());
    ASSERT_TRUE(s) << s.error().joined();
    EXPECT_EQ((*s)->width(), 320u);
    EXPECT_EQ((*s)->height(), 200u);
    ASSERT_TRUE(c.wait([&] { return c.complete >= 1; }));
    platform::PixelBuffer b;
    {
        std::lock_guard lock(c.mu);
        // The copy shares the frame's pixels and keeps them alive, so they can be read after the
        // lock is released, even if a newer frame takes this one's place in `kept`.
        b = c.kept.back().buffer;
    }
    ASSERT_EQ(b.format(), platform::kBGRA);
    EXPECT_EQ(b.stride(), 320u * 4);  // the X server's own rows: the frame is the shared memory itself
    EXPECT_EQ(frame_bytes(b), p.read(16, 8, 320, 200));

    // Look at one (kept next to the test log while debugging).
    if (const char* dir = std::getenv("VELLAMOR_TEST_SHOTS")) {
        auto rgba = frame_bytes(b);
        // PNG wants RGBA, so blue and red change places. Alpha is set to opaque because the fourth
        // byte of these raw server pixels is not a real alpha value.
        for (std::size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]), rgba[i + 3] = 255;
        ASSERT_TRUE(render::write_png(std::filesystem::path(dir) / "screen_bgra.png", 320, 200, rgba));
    }
    EXPECT_TRUE((*s)->stop());
}

// BT.709 video-range Y, Cb, Cr of an sRGB colour.
std::array<double, 3> bt709(double r, double g, double b) {
    // The divisors are 2 * (1 - 0.0722) and 2 * (1 - 0.2126), which bring the colour differences
    // to ±0.5. White gives Y = 16 + 219 = 235 and both chroma values 128; pure blue gives Cb = 128
    // + 112 = 240.
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return {16 + 219 * y / 255, 128 + 224 * (b - y) / 1.8556 / 255, 128 + 224 * (r - y) / 1.5748 / 255};
}

TEST_F(ScreenStream, Nv12FramesFollowBt709VideoRange) {
    Painter p(*x_);
    p.blocks(2);
    Collector c;
    StreamConfig cfg;
    cfg.source = Source::of_display(0);
    cfg.pixel_format = platform::k420v;
    auto s = Stream::start(cfg, c.on_frame(), c.on_stop());
    ASSERT_TRUE(s) << s.error().joined();
    ASSERT_TRUE(c.wait([&] { return c.complete >= 1; }));
    platform::PixelBuffer b;
    {
        std::lock_guard lock(c.mu);
        b = c.kept.back().buffer;
    }
    ASSERT_EQ(b.format(), platform::k420v);
    ASSERT_EQ(b.width(), 640u);
    const auto want = p.read(0, 0, 640, 400);
    int worst = 0;
    // Block interiors only: chroma is filtered across block edges.
    for (uint32_t by = 0; by < 400; by += 16)
        for (uint32_t bx = 0; bx < 640; bx += 16) {
            // A block has one colour, so its top left pixel stands for all of it.
            const uint8_t* px = &want[(std::size_t(by) * 640 + bx) * 4];
            const auto yuv = bt709(px[2], px[1], px[0]);
            // Only the middle 8 × 8 pixels are compared, four pixels away from the block's edges.
            for (uint32_t y = by + 4; y < by + 12; ++y)
                for (uint32_t x = bx + 4; x < bx + 12; ++x) {
                    const int luma = b.plane(0).data[std::size_t(y) * b.plane(0).stride + x];
                    worst = std::max(worst, std::abs(luma - int(std::lround(yuv[0]))));
                }
            // A 16-pixel block spans 8 chroma samples, and + 4 picks one near its middle. For by =
            // 16 and bx = 32 that is chroma row 12 and byte (16 + 4) * 2 = 40, with Cb at 40 and
            // Cr at 41.
            const uint8_t* uv = b.plane(1).data + std::size_t(by / 2 + 4) * b.plane(1).stride + (bx / 2 + 4) * 2;
            worst = std::max(worst, std::abs(uv[0] - int(std::lround(yuv[1]))));
            worst = std::max(worst, std::abs(uv[1] - int(std::lround(yuv[2]))));
        }
    EXPECT_LE(worst, 2);
}

TEST_F(ScreenStream, AStaticScreenSendsOneFrame) {
    Painter p(*x_);
    p.blocks(3);
    Collector c;
    StreamConfig cfg;
    cfg.min_interval = 1.0 / 60;
    auto s = Stream::start(cfg, c.on_frame(), c.on_stop());
    ASSERT_TRUE(s) << s.error().joined();
    // Twenty idle reports show that the stream kept looking at the screen, so the single complete
    // frame checked below is not just a stream that has stalled.
    ASSERT_TRUE(c.wait([&] { return c.idle >= 20; }));
    {
        std::lock_guard lock(c.mu);
        EXPECT_EQ(c.complete, 1);
    }
    // A change inside the picture brings a frame with it; one outside an area does not.
    p.fill(0x00ff00, 10, 10, 20, 20);
    ASSERT_TRUE(c.wait([&] { return c.complete >= 2; }));
    EXPECT_TRUE((*s)->stop());
    // Read after `stop` so that the counts no longer move. Idle reports are not part of `frames`:
    // there were at least twenty of them, yet the count is two.
    const auto stats = (*s)->stats();
    EXPECT_EQ(stats.frames, 2u);
    EXPECT_EQ(stats.skipped, 0u);

    Collector area;
    // The right half of the screen. The next fill covers columns 10 to 29, well to the left of it.
    cfg.source = Source::of_display(0, platform::screen::Rect{320, 0, 320, 400});
    auto s2 = Stream::start(cfg, area.on_frame(), area.on_stop());
    ASSERT_TRUE(s2);
    ASSERT_TRUE(area.wait([&] { return area.complete >= 1; }));
    p.fill(0xff0000, 10, 10, 20, 20);
    ASSERT_TRUE(area.wait([&] { return area.idle >= 20; }));
    // Declared after the stream, so the lock is released before the stream is destroyed; a last
    // callback that needs the mutex is not blocked by it.
    std::lock_guard lock(area.mu);
    EXPECT_EQ(area.complete, 1);
}

TEST_F(ScreenStream, AConsumerHoldingEveryBufferCausesSkips) {
    Painter p(*x_);
    Collector c;
    // Holding on to the frames keeps their buffers in use, so with a queue depth of 2 the third
    // changed picture has nowhere to go.
    c.keep = true;
    StreamConfig cfg;
    cfg.queue_depth = 2;
    cfg.min_interval = 1.0 / 60;
    auto s = Stream::start(cfg, c.on_frame(), c.on_stop());
    ASSERT_TRUE(s) << s.error().joined();
    // Keep the screen changing until several grabs had no buffer to land in.
    for (unsigned i = 0; i < 400 && (*s)->stats().skipped < 5; ++i) {
        p.fill(i * 0x010203u, 0, 0, 64, 64);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_GE((*s)->stats().skipped, 5u);
    {
        std::lock_guard lock(c.mu);
        // Exactly the queue depth: skipped grabs deliver nothing to the callback.
        EXPECT_EQ(c.complete, 2);
        c.kept.clear();  // the buffers go back; frames flow again
    }
    for (unsigned i = 0; i < 400 && c.complete < 3; ++i) {
        p.fill(i * 0x030201u, 0, 0, 64, 64);
        std::this_thread::sleep_for(5ms);
    }
    std::lock_guard lock(c.mu);
    EXPECT_GE(c.complete, 3);
}

TEST_F(ScreenStream, ScaledOutputKeepsTheAspectOnBlack) {
    Painter p(*x_);
    p.fill(0xffffff, 0, 0, 640, 400);
    // The moving test picture keeps changing the screen, so the stream has a reason to send the
    // five frames awaited below.
    auto video = x_->spawn({"ffmpeg", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=30",
                            "-f", "sdl2", "-window_x", "100", "-window_y", "60", "Moving Window"});
    ASSERT_TRUE(x_->wait_for_window("Moving Window"));
    Collector c;
    StreamConfig cfg;
    cfg.width = 400;
    cfg.height = 400;  // 640 × 400 fits as 400 × 250, bars of 75 rows above and below
    auto s = Stream::start(cfg, c.on_frame(), c.on_stop());
    ASSERT_TRUE(s) << s.error().joined();
    ASSERT_TRUE(c.wait([&] { return c.complete >= 5; }));
    std::lock_guard lock(c.mu);
    const auto& b = c.kept.back().buffer;
    // Returns the pixel's first byte; the order is blue, green, red, alpha.
    auto px = [&](uint32_t x, uint32_t y) { return b.data() + std::size_t(y) * b.stride() + x * 4; };
    EXPECT_EQ(px(200, 10)[0], 0);
    EXPECT_EQ(px(200, 10)[3], 255);
    // The scale is 400 / 640 = 0.625, so output row 100 shows screen row (100 - 75) / 0.625 = 40,
    // above the window's top at 60. Column 200 is screen column 320, in the white root.
    EXPECT_EQ(px(200, 100)[0], 255);  // the white root above the window
    EXPECT_EQ(px(200, 100)[3], 255);
    // The picture ends at row 75 + 250 = 325, so row 390 lies in the lower bar.
    EXPECT_EQ(px(200, 390)[1], 0);
    if (const char* dir = std::getenv("VELLAMOR_TEST_SHOTS")) {
        auto rgba = frame_bytes(b);
        for (std::size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
        ASSERT_TRUE(render::write_png(std::filesystem::path(dir) / "screen_scaled.png", 400, 400, rgba));
    }

    // A limit of 320 halves the width, and the height follows to keep the shape: 400 / 2 = 200.
    auto max = platform::screen::output_size(640, 400, 320, false);
    EXPECT_EQ(max, std::make_pair(320u, 200u));
}

TEST_F(ScreenStream, ACoveredWindowShowsItsOwnPixelsAndItsCloseEndsTheStream) {
    auto red = x_->spawn({"ffmpeg", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "color=c=red:s=200x120:r=10",
                          "-f", "sdl2", "-window_x", "50", "-window_y", "40", "RedWindow"});
    // Blue spans 300 × 200 from the corner and red lies at columns 50 to 249 and rows 40 to 159,
    // so blue hides red completely once it is on top.
    auto blue = x_->spawn({"ffmpeg", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "color=c=blue:s=300x200:r=10",
                           "-f", "sdl2", "-window_x", "0", "-window_y", "0", "BlueWindow"});
    auto id = x_->wait_for_window("RedWindow");
    ASSERT_TRUE(id);
    ASSERT_TRUE(x_->wait_for_window("BlueWindow"));
    // Start order does not settle which window ends up on top, so blue is raised explicitly.
    x_->run({"xdotool", "windowraise", std::to_string(*x_->wait_for_window("BlueWindow"))});

    Collector c;
    StreamConfig cfg;
    cfg.source = Source::of_window(uint32_t(*id));
    auto s = Stream::start(cfg, c.on_frame(), c.on_stop());
    ASSERT_TRUE(s) << s.error().joined();
    EXPECT_EQ((*s)->width(), 200u);
    EXPECT_EQ((*s)->height(), 120u);
    ASSERT_TRUE(c.wait([&] { return c.complete >= 2; }));
    {
        std::lock_guard lock(c.mu);
        const auto bytes = frame_bytes(c.kept.back().buffer);
        std::size_t red_pixels = 0;
        // The margins allow for small errors from the video player's colour conversion. A blue
        // pixel from the covering window fails on its first byte, so a single one breaks the count
        // of 200 * 120 = 24000 below.
        for (std::size_t i = 0; i < bytes.size(); i += 4)
            red_pixels += bytes[i] < 8 && bytes[i + 1] < 8 && bytes[i + 2] > 240;
        EXPECT_EQ(red_pixels, bytes.size() / 4);
    }
    // Ending the client closes its window, which the stream has to report through `on_stop`.
    red.stop();
    ASSERT_TRUE(c.wait([&] { return c.stopped.has_value(); }));
    EXPECT_EQ(c.stopped->description, "the window was closed");
    EXPECT_EQ(c.stopped->domain, "X11");
}

// The colour of a frame's pixel (BGRA) as 0xRRGGBB.
uint32_t rgb_at(const platform::PixelBuffer& b, uint32_t x, uint32_t y) {
    // The fourth byte is ignored, so raw server pixels and composed or scaled ones compare alike.
    // The bytes 00 ff 00 give 0x00ff00.
    const uint8_t* p = b.data() + std::size_t(y) * b.stride() + std::size_t(x) * 4;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Keeps the newest frame; waits for one that passes a check.
struct Latest {
    Collector c;
    // Tries the check on the frame already held and again after each delivery, passing over frames
    // that do not fit. The check runs with the collector's mutex held and must not lock it. The
    // returned buffer shares the frame's pixels; on timeout the result is empty.
    std::optional<platform::PixelBuffer> wait_for(const std::function<bool(const platform::PixelBuffer&)>& ok,
                                                  std::chrono::milliseconds limit = 20s) {
        std::optional<platform::PixelBuffer> got;
        c.wait([&] {
            if (c.kept.empty() || !ok(c.kept.back().buffer)) return false;
            got = c.kept.back().buffer;
            return true;
        }, limit);
        return got;
    }
};

// Does nothing unless the environment names a directory. A failed write is ignored, so a picture
// meant for debugging cannot fail a test.
void save_shot(const platform::PixelBuffer& b, const char* name) {
    const char* dir = std::getenv("VELLAMOR_TEST_SHOTS");
    if (!dir) return;
    auto rgba = frame_bytes(b);
    for (std::size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]), rgba[i + 3] = 255;
    (void)render::write_png(std::filesystem::path(dir) / name, b.width(), b.height(), rgba);
}

// A window that is resized while it is recorded: the frames that follow
// show what the client drew for the new size (each size has its own colour),
// fitted into the stream's first size on black.
TEST_F(ScreenStream, AResizedWindowShowsItsNewPictureInTheNextFrames) {
    // The client moves to the next colour with each new size, so the colour in the middle of a
    // frame tells which size it was drawn for.
    auto client = x_->spawn({VELLAMOR_TEST_WINDOW, "--title", "Resized", "--geometry", "200x120+40+30", "--colors",
                             "ff0000,00ff00,0000ff"});
    auto id = x_->wait_for_window("^Resized$");
    ASSERT_TRUE(id);
    Latest l;
    StreamConfig cfg;
    cfg.source = Source::of_window(uint32_t(*id));
    auto s = Stream::start(cfg, l.c.on_frame(), l.c.on_stop());
    ASSERT_TRUE(s) << s.error().joined();
    ASSERT_EQ((*s)->width(), 200u);
    ASSERT_TRUE(l.wait_for([](const auto& b) { return rgb_at(b, 100, 60) == 0xff0000; }));

    // Paints nothing here; it lends its X connection for the resize requests.
    Painter p(*x_);
    // Wider: 300 × 120 fits as 200 × 80, with black bars of 20 rows above and below.
    XResizeWindow(p.dpy(), *id, 300, 120);
    XSync(p.dpy(), False);
    // Frames caught between the resize and the client's redraw may still show the old colour, so
    // they are passed over until green arrives.
    auto wide = l.wait_for([](const auto& b) { return rgb_at(b, 100, 60) == 0x00ff00; });
    ASSERT_TRUE(wide) << "the new picture never came";
    // The picture fills rows 20 to 99, so rows 5 and 114 lie in the bars, while column 2 shows
    // that the full width is used.
    EXPECT_EQ(rgb_at(*wide, 100, 5), 0u);
    EXPECT_EQ(rgb_at(*wide, 100, 114), 0u);
    EXPECT_EQ(rgb_at(*wide, 2, 60), 0x00ff00);
    save_shot(*wide, "resized_wide.png");

    // Narrower: 100 × 120 fits as 100 × 120, with bars of 50 columns on either side.
    XResizeWindow(p.dpy(), *id, 100, 120);
    XSync(p.dpy(), False);
    // The height already fits, so the picture is not enlarged. It takes columns 50 to 149, which
    // leaves columns 10 and 190 in the bars.
    auto narrow = l.wait_for([](const auto& b) { return rgb_at(b, 100, 60) == 0x0000ff; });
    ASSERT_TRUE(narrow) << "the second new picture never came";
    EXPECT_EQ(rgb_at(*narrow, 10, 60), 0u);
    EXPECT_EQ(rgb_at(*narrow, 190, 60), 0u);
    EXPECT_TRUE((*s)->stop());
}

// A display under a window manager with a green window over it all (its
// title bar at the top), a red dock along the top and a yellow window of
// "ours" in the middle.
class ScreenExclusion : public ::testing::Test {
protected:
    // Starts a server for this test alone, as the tests need a window manager and one of them
    // needs Composite turned off. Call it before anything else in the test, since the other steps
    // use `x_`.
    void start(test_support::XServerOptions opt) {
        auto x = XServer::start(opt.with_window_manager());
        ASSERT_TRUE(x) << x.error().joined();
        x_ = std::move(*x);
        display_.emplace(*x_);
        // The green window is waited for before the dock starts, so the dock opens over a window
        // that is already there.
        back_ = x_->spawn({VELLAMOR_TEST_WINDOW, "--title", "Back", "--geometry", "640x400+0+0", "--colors", "00ff00"});
        ASSERT_TRUE(x_->wait_for_window("^Back$"));
        dock_ = x_->spawn(
            {VELLAMOR_TEST_WINDOW, "--title", "Dock", "--geometry", "640x40+0+0", "--colors", "ff0000", "--type", "dock"});
        ASSERT_TRUE(x_->wait_for_window("^Dock$"));
    }
    // Kept apart from `start` because only some tests want this window. Its process id, known
    // after this call, is what the exclusion rule is given.
    void show_ours() {
        ours_ = x_->spawn({VELLAMOR_TEST_WINDOW, "--title", "Ours", "--geometry", "200x100+220+150", "--colors", "ffff00"});
        ASSERT_TRUE(x_->wait_for_window("^Ours$"));
    }
    // Counts the pixels of each colour in a rectangle of a frame.
    static std::map<uint32_t, std::size_t> colours(const platform::PixelBuffer& b, uint32_t x0 = 0, uint32_t y0 = 0,
                                                   uint32_t x1 = 640, uint32_t y1 = 400) {
        // The end coordinates are exclusive and cut to the frame's size, so a smaller frame gives
        // lower counts instead of reads past its end.
        std::map<uint32_t, std::size_t> n;
        for (uint32_t y = y0; y < y1 && y < b.height(); ++y)
            for (uint32_t x = x0; x < x1 && x < b.width(); ++x) ++n[rgb_at(b, x, y)];
        return n;
    }
    // Neither the dock nor our window shows anywhere, and inside the green
    // window's frame, below its title bar (which the dock covered), all is green.
    static bool left_out(const platform::PixelBuffer& b) {
        // The first two conditions look at the whole frame. The last one leaves out 8 columns at
        // either side, where the window's border may be, and asks for 640 - 16 = 624 by 400 - 40 =
        // 360 pixels of a single colour; one stray pixel adds a second entry to the map and fails
        // it.
        auto all = colours(b);
        return all.count(0xff0000) == 0 && all.count(0xffff00) == 0 &&
               colours(b, 8, 40, 632, 400) == std::map<uint32_t, std::size_t>{{0x00ff00, 624 * 360}};
    }
    // Waits for a frame that leaves them out; on failure tells what the last one held.
    static std::optional<platform::PixelBuffer> wait_left_out(Latest& l) {
        auto f = l.wait_for(left_out);
        // Taken after `wait_for` has returned, because that call locks the same mutex and a second
        // lock in this thread would hang.
        std::lock_guard lock(l.c.mu);
        if (!f && !l.c.kept.empty()) {
            save_shot(l.c.kept.back().buffer, "excluded_failed.png");
            for (auto [rgb, n] : colours(l.c.kept.back().buffer))
                ADD_FAILURE() << std::hex << rgb << std::dec << ": " << n << " pixels";
        }
        return f;
    }
    // Members are destroyed in reverse order: the client processes end first, then the display
    // setting is undone, and the server they depend on goes last.
    std::unique_ptr<XServer> x_;
    std::optional<test_support::ScopedDisplay> display_;
    test_support::Child back_, dock_, ours_;
};

TEST_F(ScreenExclusion, DocksAndOurWindowsAreLeftOutAndWhatLiesBeneathShows) {
    start(XServerOptions(640, 400));
    // Has to come before the configuration below, which takes the window's process id.
    show_ours();
    Latest l;
    StreamConfig cfg;
    cfg.exclude.pid = ours_.pid();
    cfg.exclude.docks = true;
    auto s = Stream::start(cfg, l.c.on_frame(), l.c.on_stop());
    ASSERT_TRUE(s) << s.error().joined();
    EXPECT_TRUE((*s)->leaves_windows_out());
    auto f = wait_left_out(l);
    ASSERT_TRUE(f) << "the dock or our window showed";
    save_shot(*f, "excluded.png");

    // A dock opened while the stream runs is left out too, and so is our
    // window moved to another place.
    auto late_dock = x_->spawn(
        {VELLAMOR_TEST_WINDOW, "--title", "Late dock", "--geometry", "640x30+0+370", "--colors", "ff0000", "--type", "dock"});
    ASSERT_TRUE(x_->wait_for_window("^Late dock$"));
    // At its new place the window covers rows 250 to 349, clear of both docks, so the pixel counts
    // at the end of the test are not reduced by overlap.
    x_->run({"xdotool", "search", "--name", "^Ours$", "windowmove", "20", "250"});
    ASSERT_TRUE(wait_left_out(l)) << "the new dock or our moved window showed";
    EXPECT_TRUE((*s)->stop());

    // Without rules the same screen shows both.
    Latest plain;
    auto s2 = Stream::start(StreamConfig{}, plain.c.on_frame(), plain.c.on_stop());
    ASSERT_TRUE(s2);
    EXPECT_FALSE((*s2)->leaves_windows_out());
    ASSERT_TRUE(plain.wait_for([](const auto& b) {
        // Not const because [] adds a missing colour with a count of 0, which then simply fails
        // the comparison. The expected counts are 640 * 70 = 44800 for the docks and 20000 for the
        // window.
        auto n = colours(b);
        return n[0xff0000] == 640 * (40 + 30) && n[0xffff00] == 200 * 100;
    }));
}

// Frames are composed only while an excluded window shows in the grabbed
// rectangle; otherwise each is the one grab.
TEST_F(ScreenExclusion, AFrameIsComposedOnlyWhileAnExcludedWindowShowsInTheArea) {
    start(XServerOptions(640, 400));
    Latest l;
    StreamConfig cfg;
    // Takes screen rows 100 to 399, while the dock covers rows 0 to 39.
    cfg.source = Source::of_display(0, platform::screen::Rect{0, 100, 640, 300});
    cfg.exclude.docks = true;
    auto s = Stream::start(cfg, l.c.on_frame(), l.c.on_stop());
    ASSERT_TRUE(s) << s.error().joined();
    // Coordinates count from the area's own corner, so the 300 rows are the full height. As
    // before, 8 columns at each side are left out for the window's border.
    auto green = [](const platform::PixelBuffer& b) { return colours(b, 8, 0, 632, 300)[0x00ff00] == 624 * 300; };
    // The dock along the top lies outside the area.
    ASSERT_TRUE(l.wait_for(green));
    EXPECT_EQ((*s)->stats().composed, 0u);

    // Moved into it, it is left out: those frames are composed.
    Painter p(*x_);
    const auto dock = x_->wait_for_window("^Dock$");
    ASSERT_TRUE(dock);
    // The dock now covers screen rows 200 to 239, which are rows 100 to 139 of the frame.
    XMoveWindow(p.dpy(), *dock, 0, 200);
    XSync(p.dpy(), False);
    ASSERT_TRUE(l.c.wait([&] { return (*s)->stats().composed > 0; }));
    // Composing must put back the green that the dock covers, not leave a hole or black.
    ASSERT_TRUE(l.wait_for(green));

    // Moved out again, frames are single grabs once more.
    XMoveWindow(p.dpy(), *dock, 0, 0);
    XSync(p.dpy(), False);
    // Waiting for a frame beyond this count lets the stream deliver a picture after the move
    // before `composed` is read as the new baseline.
    const uint64_t frames = (*s)->stats().frames;
    ASSERT_TRUE(l.c.wait([&] { return (*s)->stats().frames > frames; }));
    const uint64_t composed = (*s)->stats().composed;
    XResizeWindow(p.dpy(), *x_->wait_for_window("^Back$"), 600, 380);  // a change inside the area
    XSync(p.dpy(), False);
    const uint64_t later = (*s)->stats().frames;
    ASSERT_TRUE(l.c.wait([&] { return (*s)->stats().frames > later; }));
    // At least one frame came since the baseline was read, yet the composed count stayed the same,
    // so that frame was a single grab.
    EXPECT_EQ((*s)->stats().composed, composed);
}

TEST_F(ScreenExclusion, WithoutCompositeEverythingStaysInThePicture) {
    start(XServerOptions(640, 400).without_composite());
    Latest l;
    StreamConfig cfg;
    cfg.exclude.docks = true;
    auto s = Stream::start(cfg, l.c.on_frame(), l.c.on_stop());
    ASSERT_TRUE(s) << s.error().joined();
    // The rule is still set, but without the extension it cannot be applied. The stream starts all
    // the same, and this call is how a user of the stream learns that nothing is left out.
    EXPECT_FALSE((*s)->leaves_windows_out());
    // Row 20 lies in the dock and row 200 in the green window, so both have to show in the same
    // frame.
    ASSERT_TRUE(l.wait_for([](const auto& b) { return rgb_at(b, 320, 20) == 0xff0000 && rgb_at(b, 320, 200) == 0x00ff00; }));
}

TEST_F(ScreenStream, ARemovedMonitorEndsTheStream) {
    Painter p(*x_);
    // Describes a monitor without any output, covering the left half of the screen, so that the
    // test can add and remove a display without hardware.
    XRRMonitorInfo* m = XRRAllocateMonitor(p.dpy(), 0);
    m->name = XInternAtom(p.dpy(), "LEFT", False);
    m->x = 0;
    m->y = 0;
    m->width = 320;
    m->height = 400;
    m->mwidth = 80;
    m->mheight = 100;
    XRRSetMonitor(p.dpy(), DefaultRootWindow(p.dpy()), m);
    XSync(p.dpy(), False);
    // The atom that names the monitor doubles as its display id for the stream. It is copied
    // before XFree releases the structure.
    const uint32_t id = uint32_t(m->name);
    XFree(m);

    Collector c;
    StreamConfig cfg;
    cfg.source = Source::of_display(id);
    auto s = Stream::start(cfg, c.on_frame(), c.on_stop());
    ASSERT_TRUE(s) << s.error().joined();
    // The width of the monitor, not of the 640-pixel screen, shows that the id was resolved to the
    // new monitor.
    EXPECT_EQ((*s)->width(), 320u);
    ASSERT_TRUE(c.wait([&] { return c.complete >= 1; }));
    XRRDeleteMonitor(p.dpy(), DefaultRootWindow(p.dpy()), Atom(id));
    XSync(p.dpy(), False);
    ASSERT_TRUE(c.wait([&] { return c.stopped.has_value(); }));
    EXPECT_EQ(c.stopped->description, "the display was disconnected");

    // With the monitor gone before the start, the same id fails in `start` itself with its own
    // message, not later through `on_stop`.
    cfg.source = Source::of_display(id);
    auto gone = Stream::start(cfg, c.on_frame(), c.on_stop());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message(), "the display is not connected");
}

TEST(ScreenStreamServer, AKilledServerEndsTheStreamWithAnError) {
    // A server of its own, because killing the shared one would take it away from the other tests.
    auto x = XServer::start(XServerOptions(320, 200));
    ASSERT_TRUE(x) << x.error().joined();
    test_support::ScopedDisplay on(**x);
    Collector c;
    auto s = Stream::start(StreamConfig{}, c.on_frame(), c.on_stop());
    ASSERT_TRUE(s) << s.error().joined();
    ASSERT_TRUE(c.wait([&] { return c.complete >= 1; }));
    (*x)->kill_server();
    ASSERT_TRUE(c.wait([&] { return c.stopped.has_value(); }));
    EXPECT_EQ(c.stopped->description, "the connection to the X server was lost");
    // Stopping a stream that has already ended by itself still succeeds.
    EXPECT_TRUE((*s)->stop());

    // The display setting still names the killed server, so this start fails when it tries to
    // connect.
    auto again = Stream::start(StreamConfig{}, c.on_frame(), c.on_stop());
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().message().find("cannot open X11 display"), std::string::npos);
}

TEST(ScreenStreamServer, NoDisplayIsAnError) {
    // Stays in scope until the end of the test, so no display is set while `start` runs.
    auto none = test_support::ScopedDisplay::none();
    // Null callbacks will do here, since no stream comes into being that could call them.
    auto s = Stream::start(StreamConfig{}, nullptr, nullptr);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "no X11 display (DISPLAY is not set)");
}

}  // namespace
