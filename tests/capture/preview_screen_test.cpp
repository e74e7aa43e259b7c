// Screen previews on a private X server: sizes, frames, the system sound's
// level and the failures of a missing display, window or area.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "capture/preview.h"
#include "platform/audio_in_fake.h"
#include "test_support/pulse.h"
#include "test_support/xserver.h"

namespace {

using namespace std::chrono_literals;
using namespace capture::preview;

struct Woken {
    std::mutex mu;
    std::condition_variable cv;
    int frames = 0;
    Wake wake() {
        return [this] {
            std::lock_guard lock(mu);
            ++frames;
            cv.notify_all();
        };
    }
    bool wait(int n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 20s, [&] { return frames >= n; });
    }
};

TEST(ScreenPreview, SizesFramesAndFailures) {
    auto x = test_support::XServer::shared(test_support::XServerOptions(1920, 1080));
    ASSERT_TRUE(x) << x.error().joined();
    test_support::ScopedDisplay on(**x);
    // Something that moves, so that the screen keeps sending frames.
    auto motion = (*x)->spawn({"ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30",
                               "-f", "sdl2", "Motion"});
    ASSERT_TRUE((*x)->wait_for_window("Motion"));

    // 1920 x 1080 within 1280: 1280 x 720, RGBA with alpha 255.
    Woken w;
    auto p = LivePreview::start(Display{0}, 1280, 30, false, w.wake());
    ASSERT_TRUE(p) << p.error().joined();
    ASSERT_TRUE(w.wait(1));
    auto f = p->take_frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->width, 1280u);
    EXPECT_EQ(f->height, 720u);
    ASSERT_EQ(f->pixels.size(), std::size_t(1280) * 720 * 4);
    EXPECT_EQ(f->pixels[3], 255);
    // Taken: nothing until the next frame. A frame may come in between; then
    // it is the only one, and the slot is empty right after it.
    if (auto again = p->take_frame()) {
        EXPECT_FALSE(p->take_frame());
    }
    EXPECT_EQ(p->take_level(), 0.0f);  // no sound asked for
    EXPECT_FALSE(p->has_sound());
    EXPECT_FALSE(p->sound_error());

    // Full size, shrunk to the view on our side.
    Woken full;
    auto q = LivePreview::start(Display{0}, 0, 30, false, full.wake());
    ASSERT_TRUE(q) << q.error().joined();
    q->set_view_size(640, 640);
    ASSERT_TRUE(full.wait(1));
    // The view applies from the next frame: keep taking until one has it.
    std::optional<RgbaFrame> g;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto t = q->take_frame(); t && t->width == 640) {
            g = std::move(t);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(g) << "no frame at the view size";
    EXPECT_EQ(g->height, 360u);

    auto area = LivePreview::start(Area{0, {10, 10, 1, 100}}, 1280, 10, false, {});
    ASSERT_FALSE(area);
    EXPECT_EQ(area.error().message(), "nothing to preview");
    auto display = LivePreview::start(Display{77}, 1280, 10, false, {});
    ASSERT_FALSE(display);
    EXPECT_EQ(display.error().message(), "display not found");
    auto window = LivePreview::start(Window{0x7ffffff}, 1280, 10, false, {});
    ASSERT_FALSE(window);
    EXPECT_EQ(window.error().message(), "that window is no longer on screen");
}

TEST(ScreenPreview, SystemSoundLevelIsReadAndReset) {
    auto x = test_support::XServer::shared(test_support::XServerOptions(640, 480));
    ASSERT_TRUE(x) << x.error().joined();
    test_support::ScopedDisplay on(**x);
    test_support::PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    test_support::TempDir dir;
    const auto wav = dir.path() / "speech.wav";
    ASSERT_TRUE(test_support::make_speech(wav, "one two"));

    auto p = LivePreview::start(Display{0}, 640, 10, true, {});
    ASSERT_TRUE(p) << p.error().joined();
    EXPECT_TRUE(p->has_sound());
    EXPECT_FALSE(p->sound_error());
    ASSERT_TRUE(pulse.play(wav).ok);
    EXPECT_GT(p->take_level(), 0.1f);
    std::this_thread::sleep_for(300ms);
    p->take_level();  // the speech's tail
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(p->take_level(), 0.0f);
}

// The level is an extra: a sound server that cannot be reached leaves the
// picture running, without a level, and says why to whoever asks.
TEST(ScreenPreview, WithoutASoundServerThePictureRunsWithoutALevel) {
    auto x = test_support::XServer::shared(test_support::XServerOptions(640, 480));
    ASSERT_TRUE(x) << x.error().joined();
    test_support::ScopedDisplay on(**x);
    auto fake = std::make_shared<platform::audio_in::FakeBackend>();
    fake->open_error = "cannot reach the sound server: Connection refused";
    platform::audio_in::ScopedBackend use(fake);

    Woken w;
    auto p = LivePreview::start(Display{0}, 640, 10, true, w.wake());
    ASSERT_TRUE(p) << p.error().joined();
    EXPECT_FALSE(p->has_sound());
    ASSERT_TRUE(p->sound_error());
    EXPECT_EQ(*p->sound_error(), "preview audio: cannot reach the sound server: Connection refused");
    ASSERT_TRUE(w.wait(1));
    auto f = p->take_frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->width, 640u);
    EXPECT_EQ(f->height, 480u);
    EXPECT_EQ(p->take_level(), 0.0f);
    EXPECT_EQ(fake->opened_total(), 0u);
}

}  // namespace
