// The screen side of a recording: its stream settings, the exclusion count,
// the system-sound debug lines, and captures that push into a shared state.
#include "capture/screen_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "capture/sink_fake.h"
#include "platform/audio_in_fake.h"
#include "platform/clock.h"
#include "test_support/temp_dir.h"
#include "test_support/xserver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace {

using namespace std::chrono_literals;
using capture::screen::DisplayTarget;
using capture::screen::ScreenCapture;
using capture::screen::ScreenConfig;
using capture::screen::WindowTarget;

// The stream settings are derived from the config alone, so this needs no X server. Light mode
// asks for exactly one frame interval, 1/60 s; otherwise the minimum is nine tenths of it, 9/600 =
// 0.015 s.
TEST(ScreenCaptureConfig, FrameIntervalFollowsLightMode) {
    ScreenConfig c;
    c.fps = 60;
    c.width = 1280;
    c.height = 800;
    c.pixel_format = platform::kBGRA;
    // The area is 300 x 200 while the output is 1280 x 800: what is read from the display and what
    // is delivered are set independently.
    c.target = DisplayTarget{capture::screen::DisplayInfo{{}, 42, 0, 0, 0, 0}, capture::screen::Area{1, 2, 300, 200}};
    const auto heavy = capture::screen::stream_config(c, false);
    EXPECT_DOUBLE_EQ(heavy.min_interval, 9.0 / 600);
    EXPECT_DOUBLE_EQ(capture::screen::stream_config(c, true).min_interval, 1.0 / 60);
    EXPECT_EQ(heavy.queue_depth, 8u);
    EXPECT_EQ(heavy.pixel_format, platform::kBGRA);
    EXPECT_EQ(heavy.source.display, 42u);
    ASSERT_TRUE(heavy.source.area);
    EXPECT_EQ(heavy.source.area->width, 300);
    EXPECT_EQ(heavy.width, 1280u);
    EXPECT_FALSE(heavy.shows_cursor);
    // A display leaves this process's windows out, and icons and docks when asked.
    EXPECT_EQ(heavy.exclude.pid, int32_t(getpid()));
    EXPECT_FALSE(heavy.exclude.desktop);
    EXPECT_FALSE(heavy.exclude.docks);
    c.hide_icons = c.hide_dock = true;
    EXPECT_TRUE(capture::screen::stream_config(c, false).exclude.desktop);
    EXPECT_TRUE(capture::screen::stream_config(c, false).exclude.docks);

    capture::screen::WindowInfo w;
    w.id = 77;
    // The icon and dock flags are still set from above, yet a window stream must come out with no
    // exclusions at all.
    c.target = WindowTarget{w};
    const auto win = capture::screen::stream_config(c, true);
    EXPECT_EQ(win.source.kind, platform::screen::Source::Kind::Window);
    EXPECT_EQ(win.source.window, 77u);
    EXPECT_TRUE(win.exclude.empty());
}

// The rule adds up: two windows of process 10 always count, the icons make three and the docks
// four. The other process's normal window and the dock without an owner stay out of every count.
TEST(ScreenCaptureConfig, ExclusionRuleCountsOwnWindowsIconsAndDocks) {
    platform::screen::Content c;
    // With app false the window gets no owner at all, so the pid passed in is ignored.
    auto add = [&](int32_t pid, int32_t level, bool app = true) {
        platform::screen::Window w;
        if (app) w.app = platform::screen::App{pid, "x"};
        w.level = level;
        c.windows.push_back(w);
    };
    add(10, 0);                                     // ours, normal
    add(10, platform::screen::kLevelOverlay);       // ours, any level
    add(20, platform::screen::kLevelDesktop);       // the desktop icons
    add(20, platform::screen::kLevelDock);          // a dock
    add(20, 0);                                     // someone else's window
    add(0, platform::screen::kLevelDock, false);    // no owner: never
    EXPECT_EQ(capture::screen::excluded_windows(c, 10, false, false).size(), 2u);
    EXPECT_EQ(capture::screen::excluded_windows(c, 10, true, false).size(), 3u);
    EXPECT_EQ(capture::screen::excluded_windows(c, 10, true, true).size(), 4u);
}

TEST(ScreenCaptureConfig, SystemSoundDebugLinesEveryTwentyFifthBuffer) {
    auto format = platform::audio_in::float_format(48000, 2);
    std::vector<float> samples{0.25f, 0.0f, -0.5f, 0.1f};
    // The chunk only points at the samples, two stereo frames, so the vector has to stay alive
    // until the buffer is made. The peak is the largest absolute value, which is why -0.5 is
    // reported as 0.500.
    platform::audio_in::Chunk chunk{samples.data(), 2, 2, 48000, platform::audio_in::SampleFormat::F32, 12.5};
    auto b = platform::audio_in::to_sample_buffer(chunk, format);
    ASSERT_TRUE(b);
    EXPECT_EQ(capture::screen::system_audio_debug_line(25, true, *b, 13.0),
              "vellamor: debug: system audio buffer 25 (companion=true) pts=12.500 now=13.000 peak=0.500\n");
    // Counting starts at zero, so buffers 0, 25 and 50 give a line while 1 and 26 give none.
    EXPECT_TRUE(capture::screen::system_audio_debug_line(0, false, *b, 1));
    EXPECT_TRUE(capture::screen::system_audio_debug_line(50, false, *b, 1));
    EXPECT_FALSE(capture::screen::system_audio_debug_line(1, false, *b, 1));
    EXPECT_FALSE(capture::screen::system_audio_debug_line(26, false, *b, 1));
    // A buffer without samples still gets its line. Its peak of -1 cannot be mistaken for silence,
    // since a real peak is an absolute value and never negative.
    platform::SampleBuffer empty;
    EXPECT_EQ(capture::screen::system_audio_debug_line(0, false, empty, 2),
              "vellamor: debug: system audio buffer 0 (companion=false) pts=0.000 now=2.000 peak=-1.000\n");
}

// Runs captures against an X server with a fake sound backend, pushing into a sink that writes
// through a scripted movie backend. Tests read the results from the script, the fake's stream
// counts and the shared state. Members are destroyed in reverse order, so the sound backend is
// released before the display setting.
class ScreenCaptureX11 : public ::testing::Test {
protected:
    void SetUp() override {
        auto x = test_support::XServer::shared(test_support::XServerOptions(640, 400));
        ASSERT_TRUE(x) << x.error().joined();
        x_ = *x;
        on_.emplace(*x_);
        fake_ = std::make_shared<platform::audio_in::FakeBackend>();
        platform::audio_in::FakeBackend::Input sys;
        sys.device.id = "sink.monitor";
        sys.device.name = "System";
        sys.device.monitor = true;
        sys.sound = std::vector<float>(48000, 0.5f);
        fake_->add(sys);
        // Has to match the id of the monitor device above, because this is how the fake names the
        // input that carries the system sound.
        fake_->system_sound_id = "sink.monitor";
        backend_.emplace(fake_);
    }

    // A shared state around a sink whose movie backend only records.
    std::shared_ptr<capture::record::Shared> shared(uint64_t w, uint64_t h) {
        capture::writer::VideoConfig c;
        c.width = w;
        c.height = h;
        c.fps = 30;
        c.pixel_format = platform::kBGRA;
        capture::writer::SinkOptions o;
        o.system = true;
        auto sink = capture::writer::Sink::create(dir_.path() / "m.mov", c, std::move(o), sinktest::factory(script_));
        EXPECT_TRUE(sink) << sink.error().joined();
        return capture::record::Shared::make(std::move(*sink));
    }

    capture::screen::DisplayInfo main_display() {
        auto d = capture::screen::displays();
        EXPECT_TRUE(d && !d->empty());
        return d->front();
    }

    // Polls every 10 ms, since frames, sound and failures arrive at times the test does not
    // control. The check after the loop catches a condition that came true during the last sleep,
    // and it also means a zero limit still tests once.
    template <typename P>
    static bool eventually(P pred, std::chrono::milliseconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return pred();
    }

    // Not owned: the server is shared, so a test must leave no windows behind on it.
    test_support::XServer* x_ = nullptr;
    std::optional<test_support::ScopedDisplay> on_;
    std::shared_ptr<platform::audio_in::FakeBackend> fake_;
    std::optional<platform::audio_in::ScopedBackend> backend_;
    test_support::TempDir dir_;
    // Shared with the sink's factory, so a test can see what reached the movie backend.
    std::shared_ptr<sinktest::Script> script_ = std::make_shared<sinktest::Script>();
};

TEST_F(ScreenCaptureX11, ADisplayRecordingPushesFramesAndSystemSound) {
    ScreenConfig c;
    c.target = DisplayTarget{main_display(), std::nullopt};
    c.width = 640;
    c.height = 400;
    c.pixel_format = platform::kBGRA;
    c.system_audio = true;
    auto s = shared(640, 400);
    ::setenv("REC_DEBUG", "", 1);
    // Capturing begins before the start, because the line about excluded windows is expected from
    // the start itself.
    testing::internal::CaptureStderr();
    auto cap = ScreenCapture::start(c, s);
    ASSERT_TRUE(cap) << cap.error().joined();
    EXPECT_FALSE(cap->has_companion());
    // No session drives the sink here, so each round advances it to the current time by hand. The
    // wait ends once the movie has started and sound has reached its first audio track; either one
    // alone would not prove both paths.
    ASSERT_TRUE(eventually([&] {
        bool started = false;
        s->with([&](capture::writer::Sink& k) {
            k.emit_until(platform::host_seconds());
            started = k.start().has_value();
        });
        return started && !script_->audio[0].empty();
    }));
    ::unsetenv("REC_DEBUG");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vellamor: debug: excluding 0 windows from capture\n"), std::string::npos) << err;
    EXPECT_NE(err.find("vellamor: debug: system audio buffer 0 (companion=false)"), std::string::npos) << err;
    // One sound stream is open while recording, and stopping must close it. An ordinary stop must
    // not be recorded as a failure either.
    EXPECT_EQ(fake_->open_streams(), 1u);
    EXPECT_TRUE(cap->stop());
    EXPECT_EQ(fake_->open_streams(), 0u);
    EXPECT_EQ(s->failure(), std::nullopt);
}

// Where the X server cannot leave windows out, the recording goes on with
// them in the picture and says once which ones they are.
TEST_F(ScreenCaptureX11, WithoutCompositeTheStartNamesTheWindowsThatStayIn) {
    auto x = test_support::XServer::start(test_support::XServerOptions(320, 200).without_composite());
    ASSERT_TRUE(x) << x.error().joined();
    // Replaces the fixture's display for this test only, so the capture and the window below both
    // use the server without Composite.
    test_support::ScopedDisplay here(**x);
    // A window of this process, as the record bar would be.
    Display* d = XOpenDisplay((*x)->display().c_str());
    ASSERT_TRUE(d);
    const Window bar = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 100, 30, 0, 0, 0x223344);
    XStoreName(d, bar, "Our bar");
    // Xlib takes format 32 property data as an array of long, even where long has 64 bits, so a
    // 32-bit integer would be read past its end.
    const long pid = long(getpid());
    XChangeProperty(d, bar, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(d, bar);
    // Waits until the server has handled the requests, as Xlib would otherwise keep them in its
    // own buffer.
    XSync(d, False);
    ASSERT_TRUE((*x)->wait_for_window("^Our bar$"));

    ScreenConfig c;
    c.target = DisplayTarget{main_display(), std::nullopt};
    c.width = 320;
    c.height = 200;
    c.pixel_format = platform::kBGRA;
    auto s = shared(320, 200);
    testing::internal::CaptureStderr();
    auto cap = ScreenCapture::start(c, s);
    // Kept aside so that stderr is restored and the display closed before an assertion can leave
    // the test.
    const bool started = cap.has_value();
    if (cap) {
        EXPECT_TRUE(cap->stop());
    }
    const std::string err = testing::internal::GetCapturedStderr();
    XCloseDisplay(d);
    ASSERT_TRUE(started);
    // Compares the whole output, so a repeated warning or any other line fails the test too.
    EXPECT_EQ(err,
              "vellamor: the X server has no Composite extension, so these windows stay in the recording: \"Our bar\"\n");
}

TEST_F(ScreenCaptureX11, AClosedWindowFillsTheFirstErrorSlot) {
    // A moving test picture at real-time speed gives the window fresh frames until it is closed.
    auto app = x_->spawn({"ffmpeg", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=30",
                          "-f", "sdl2", "Recorded Window"});
    ASSERT_TRUE(x_->wait_for_window("Recorded Window"));
    auto w = capture::screen::find_window("Recorded Window");
    ASSERT_TRUE(w) << w.error().joined();
    ScreenConfig c;
    c.target = WindowTarget{*w};
    c.width = 320;
    c.height = 240;
    c.pixel_format = platform::kBGRA;
    c.system_audio = true;
    auto s = shared(320, 240);
    auto cap = ScreenCapture::start(c, s);
    ASSERT_TRUE(cap) << cap.error().joined();
    // Unlike a display recording, a window recording takes its system sound through a separate
    // companion capture.
    EXPECT_TRUE(cap->has_companion());
    // The movie has to be running before the window closes, or the failure below could come from
    // the start instead.
    ASSERT_TRUE(eventually([&] {
        bool started = false;
        s->with([&](capture::writer::Sink& k) { started = k.start().has_value(); });
        return started;
    }));
    app.stop();
    ASSERT_TRUE(eventually([&] { return s->failure().has_value(); }));
    EXPECT_EQ(*s->failure(), "screen capture stopped: the window was closed [X11 3]");
    // The failure also marks the shared state as stopped, and stopping the capture afterwards must
    // still succeed.
    EXPECT_TRUE(s->stopped());
    EXPECT_TRUE(cap->stop());
}

// Tries three failures in turn: a window with no display to take sound from, a window that does
// not exist, and a sound server that cannot be opened. The stream counts show what each start left
// behind.
TEST_F(ScreenCaptureX11, FailedStartsLeaveNothingRunning) {
    capture::screen::WindowInfo gone;
    gone.id = 0x7ffffff;  // no such window
    ScreenConfig c;
    c.target = WindowTarget{gone};
    c.system_audio = true;
    auto s = shared(64, 64);
    auto no_display = ScreenCapture::start(c, s);
    ASSERT_FALSE(no_display);
    EXPECT_EQ(no_display.error().message(), "no display to take system audio from");

    // With a display set, the companion can start, so this attempt fails one step later, at the
    // window itself.
    gone.display = main_display().display;
    c.target = WindowTarget{gone};
    auto r = ScreenCapture::start(c, s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "starting screen capture");
    EXPECT_EQ(r.error().root(), "the window is not on screen");
    EXPECT_EQ(fake_->open_streams(), 0u);  // the companion was stopped
    // The total counts streams ever opened. One means that the first attempt failed before
    // touching the sound and the second opened a single stream, which is closed again.
    EXPECT_EQ(fake_->opened_total(), 1u);

    fake_->open_error = "no sound server";
    // A valid display leaves the sound as the only thing that can fail, and its error must fail
    // the whole start rather than give a silent recording.
    c.target = DisplayTarget{main_display(), std::nullopt};
    auto sound = ScreenCapture::start(c, s);
    ASSERT_FALSE(sound);
    EXPECT_EQ(sound.error().message(), "starting screen capture");
}

}  // namespace
