// The capture session over the test pattern and a scripted screen source:
// its movie, its pauses, its clock, and what a failed start leaves behind.
#include "capture/record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "media/media_tools.h"
#include "platform/camera_convert.h"
#include "platform/clock.h"
#include "platform/v4l2_fake.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using capture::record::Options;
using capture::record::Session;

// The session's process activity would reach an X display: keep tests off the developer's.
class NoDisplay {
public:
    NoDisplay() {
        if (const char* d = std::getenv("DISPLAY")) old_ = d;
        ::unsetenv("DISPLAY");
    }
    ~NoDisplay() {
        if (!old_.empty()) ::setenv("DISPLAY", old_.c_str(), 1);
    }

private:
    std::string old_;
};

Options pattern_options(const fs::path& path, uint32_t w, uint32_t h, uint32_t fps, bool tone) {
    Options o;
    o.path = path;
    o.width = w;
    o.height = h;
    o.fps = fps;
    o.bitrate = 2000000;
    o.pattern = false;
    o.system_audio = tone;
    return o;
}

// Waits (up to 10 s) until the session's movie has started.
bool wait_for_frames(const Session& s) {
    const double until = platform::host_seconds() + 10;
    while (!s.has_frames() && platform::host_seconds() < until) platform::sleep_until(platform::host_seconds() + 0.02);
    return s.has_frames();
}

TEST(CaptureSession, ClockLagAndPeriod) {
    EXPECT_DOUBLE_EQ(capture::record::clock_lag(0.010), 0.05);
    EXPECT_DOUBLE_EQ(capture::record::clock_lag(0.100), 0.125);
    EXPECT_DOUBLE_EQ(capture::record::clock_lag(0.400), 0.3);
    EXPECT_NEAR(capture::record::clock_period(60, false), 0.00833, 1e-5);
    EXPECT_NEAR(capture::record::clock_period(60, true), 0.01667, 1e-5);
}

TEST(CaptureSession, PermissionGateNamesWhatIsMissing) {
    Options o;
    o.mic = std::optional<std::string>{};
    EXPECT_TRUE(capture::record::check_permissions(o, {}));
    auto r = capture::record::check_permissions(o, {false, false, true});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(
        "missing permission(s): Screen & System Audio Recording, Microphone\n  run `vellamor permissions --request`"));
    o.pattern = false;
    r = capture::record::check_permissions(o, {false, false, true});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("missing permission(s): Microphone\n"));
}

struct FailingScreen {
    util::Result<std::unique_ptr<capture::record::ScreenSource>> operator()(
        const capture::record::ScreenRequest&, std::shared_ptr<capture::record::Shared>) const {
        return util::fail("the display is not connected");
    }
};

TEST(CaptureSession, ASourceThatCannotStartLeavesNoMovie) {
    NoDisplay nd;
    test_support::TempDir dir;
    auto o = pattern_options(dir.path() / "screen.mov", 320, 240, 30, false);
    o.pattern.reset();
    auto s = Session::start(o, FailingScreen{});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "the display is not connected");
    EXPECT_FALSE(fs::exists(dir.path() / "screen.mov"));
    auto none = Session::start(o, {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "internal: no capture target");
    EXPECT_FALSE(fs::exists(dir.path() / "screen.mov"));
}

TEST(CaptureSession, FinishingWithoutAFrameFailsAndLeavesNoMovie) {
    NoDisplay nd;
    test_support::TempDir dir;
    auto o = pattern_options(dir.path() / "screen.mov", 320, 240, 30, false);
    o.pattern.reset();
    struct Silent : capture::record::ScreenSource {
        util::Status stop() override { return {}; }
    };
    auto s = Session::start(o, [](const capture::record::ScreenRequest& r, std::shared_ptr<capture::record::Shared>)
                                   -> util::Result<std::unique_ptr<capture::record::ScreenSource>> {
        EXPECT_EQ(r.pixel_format, platform::k420v);
        EXPECT_FALSE(r.shows_cursor);
        return std::unique_ptr<capture::record::ScreenSource>(new Silent);
    });
    ASSERT_TRUE(s) << s.error().joined();
    EXPECT_FALSE(s->has_frames());
    EXPECT_EQ(s->recorded_secs(), 0.0);
    EXPECT_FALSE(s->pause());
    auto r = std::move(*s).finish();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no screen frames were captured, nothing written");
    EXPECT_FALSE(fs::exists(dir.path() / "screen.mov"));
}

// Decoded luma of one row of every frame.
std::vector<std::vector<uint8_t>> rows(const fs::path& movie, uint32_t w, uint32_t y) {
    auto [rc, out] = mediatest::run({"ffmpeg", "-v", "error", "-i", movie.string(), "-map", "0:v:0", "-vf",
                                     fmt::format("format=gray,crop={}:1:0:{}", w, y), "-f", "rawvideo", "-"});
    std::vector<std::vector<uint8_t>> r;
    for (std::size_t i = 0; rc == 0 && i + w <= out.size(); i += w) r.emplace_back(out.begin() + i, out.begin() + i + w);
    return r;
}

TEST(CaptureSession, APausedPatternJumpsOnceAndEveryBeepSitsOnItsFlash) {
    NoDisplay nd;
    test_support::TempDir dir;
    const fs::path movie = dir.path() / "screen.mov";
    constexpr uint32_t W = 1280, H = 720, kFps = 10;
    auto s = Session::start(pattern_options(movie, W, H, kFps, true), {});
    ASSERT_TRUE(s) << s.error().joined();
    ASSERT_TRUE(wait_for_frames(*s));
    // Times on the recording's clock: the movie ends 5.7 s after its first
    // frame, and the pause and resume fall in the slots of the moments they
    // were called (a busy machine calls them late).
    const double t0 = *s->t0_secs();
    s->end_at(t0 + 5.7);
    auto slot_of = [&](double host) { return int(std::ceil((host - t0) * kFps - 1e-9)); };
    platform::sleep_until(t0 + 1.6);
    const int pause_lo = slot_of(platform::host_seconds());
    ASSERT_TRUE(s->pause());
    const int pause_hi = slot_of(platform::host_seconds());
    EXPECT_FALSE(s->pause());
    platform::sleep_until(t0 + 3.6);
    const int resume_lo = slot_of(platform::host_seconds());
    ASSERT_TRUE(s->resume());
    const int resume_hi = slot_of(platform::host_seconds());
    ASSERT_LT(resume_hi, 57) << "the resume came after the end";
    platform::sleep_until(t0 + 5.7);
    EXPECT_EQ(s->error(), std::nullopt);
    ASSERT_TRUE(std::move(*s).finish());

    const auto frames = rows(movie, W, H / 3 + 100);
    // 5.7 s recorded (slots 0 to 56) less the paused slots.
    ASSERT_GE(int(frames.size()), pause_lo + 57 - resume_hi);
    ASSERT_LE(int(frames.size()), pause_hi + 57 - resume_lo);
    // The box moves 12 pixels a slot (a slot a busy encoder dropped shows the
    // frame before it again, and the next step is as much longer); the pause
    // makes exactly one larger jump, over the paused slots.
    std::vector<int> box;
    std::vector<std::size_t> flashes;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto& r = frames[i];
        if (r[10] > 200 && r[W - 10] > 200) {
            flashes.push_back(i);
            box.push_back(-1);
            continue;
        }
        int x = -1;
        for (uint32_t k = 0; k < W; ++k)
            if (r[k] > 200) {
                x = int(k);
                break;
            }
        box.push_back(x);
    }
    int steps = 0, jumps = 0;
    for (std::size_t i = 1; i < box.size(); ++i) {
        if (box[i] < 0 || box[i - 1] < 0) continue;
        const int d = box[i] - box[i - 1];
        if (d >= -2 && d <= 12 * 6 + 2 && std::abs(d - 12 * ((d + 6) / 12)) <= 2) {
            ++steps;
        } else {
            ++jumps;
            EXPECT_GE(d, 12 * (resume_lo - pause_hi + 1) - 2) << "at frame " << i;
            EXPECT_LE(d, 12 * (resume_hi - pause_lo + 1 + 6) + 2) << "at frame " << i;
        }
    }
    EXPECT_EQ(jumps, 1);
    EXPECT_GE(steps, 25);

    // Beeps: every onset within 10 ms of a flash frame, one per flash. The
    // movie's first 21 ms of sound are the AAC encoder's priming, so the beep
    // of the first frame shows only its tail: it is left out.
    auto [rc, raw] = mediatest::run({"ffmpeg", "-v", "error", "-i", movie.string(), "-map", "0:a:0", "-f", "f32le",
                                     "-ac", "1", "-ar", "48000", "-"});
    ASSERT_EQ(rc, 0);
    std::vector<float> pcm(raw.size() / 4);
    std::memcpy(pcm.data(), raw.data(), pcm.size() * 4);
    std::vector<double> onsets;
    for (std::size_t i = 1200, quiet = 0; i < pcm.size(); ++i) {
        if (std::abs(pcm[i]) > 0.1f) {
            if (quiet >= 24000) onsets.push_back(double(i) / 48000);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    ASSERT_GE(flashes.size(), 4u);
    ASSERT_EQ(flashes[0], 0u);
    ASSERT_EQ(onsets.size(), flashes.size() - 1);
    for (std::size_t k = 1; k < flashes.size(); ++k)
        EXPECT_NEAR(onsets[k - 1], double(flashes[k]) / kFps, 0.010) << "flash " << k;
}

TEST(CaptureSession, TheOverlayCameraIsBurntIntoTheVideo) {
    NoDisplay nd;
    test_support::TempDir dir;
    auto fake = std::make_shared<platform::v4l2::FakeIo>();
    platform::v4l2::FakeCamera cam;
    cam.formats = {{platform::camera::kYUYV, {{320, 180, {30}}}}};
    std::vector<uint8_t> green(320 * 180 * 2);
    for (std::size_t i = 0; i < green.size(); i += 4) green[i] = 145, green[i + 1] = 54, green[i + 2] = 145, green[i + 3] = 34;
    cam.frames[platform::camera::kYUYV] = {green};
    fake->add(cam);
    platform::v4l2::ScopedIo use(fake);

    const fs::path movie = dir.path() / "screen.mov";
    auto o = pattern_options(movie, 640, 400, 10, false);
    o.overlay_camera = std::optional<std::string>{};
    o.overlay_style = {0.25, 0, 2, false};  // 160 × 90, 13 from the bottom right corner
    auto s = Session::start(o, {});
    ASSERT_TRUE(s) << s.error().joined();
    ASSERT_TRUE(wait_for_frames(*s));
    platform::sleep_until(*s->t0_secs() + 1.5);
    ASSERT_TRUE(std::move(*s).finish());
    auto streams = mediatest::probe_streams(movie);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["width"], "640");
    auto [rc, rgb] = mediatest::run({"ffmpeg", "-v", "error", "-i", movie.string(), "-vf", "select=eq(n\\,12)",
                                     "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(rgb.size(), 640u * 400 * 3);
    auto px = [&](int x, int y) { return reinterpret_cast<const uint8_t*>(rgb.data()) + (y * 640 + x) * 3; };
    const uint8_t* in = px(547, 342);
    EXPECT_GT(in[1], 150) << int(in[0]) << "," << int(in[1]) << "," << int(in[2]);
    EXPECT_LT(in[0], 100);
    EXPECT_LT(in[2], 60);
    const uint8_t* out = px(300, 342);  // the pattern around it: blue 120
    EXPECT_NEAR(out[2], 120, 25);
    EXPECT_NEAR(px(460, 342)[2], 120, 25);  // left of the bubble
}

}  // namespace
