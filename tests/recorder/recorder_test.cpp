// The recorder without a display: target rules, the test pattern with the
// fake V4L2 camera beside it, pauses, and a camera that cannot be had.
#include "recorder/recorder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "media/media_tools.h"
#include "platform/camera.h"
#include "platform/camera_convert.h"
#include "platform/clock.h"
#include "platform/v4l2_fake.h"
#include "project/package.h"
#include "recorder/journal.h"
#include "recorder/targets.h"
#include "test_support/camera_frames.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using recorder::Recorder;
using recorder::RecordTarget;

// The recorder's process activity would reach an X display: keep tests off the developer's.
class Headless {
public:
    Headless() {
        if (const char* d = std::getenv("DISPLAY")) old_ = d;
        ::unsetenv("DISPLAY");
    }
    ~Headless() {
        if (!old_.empty()) ::setenv("DISPLAY", old_.c_str(), 1);
    }

private:
    std::string old_;
};

recorder::Options pattern_request(const fs::path& dir) {
    recorder::Options o;
    o.dir = dir;
    o.target = RecordTarget::pattern();
    o.fps = 30;
    o.system_audio = false;
    return o;
}

// Waits (15 s at most) for the first frame.
bool wait_started(const Recorder& r) {
    const double until = platform::host_seconds() + 15;
    while (!r.has_started() && platform::host_seconds() < until) platform::sleep_until(platform::host_seconds() + 0.02);
    return r.has_started();
}

// The host times of the screen and camera movies' first frames, once the
// journal has them (15 s at most).
std::optional<std::pair<double, double>> wait_for_first_frames(const Recorder& r) {
    const double until = platform::host_seconds() + 15;
    while (platform::host_seconds() < until) {
        if (auto s = recorder::read_journal(project::Package(r.path()).rec(recorder::kJournalName));
            s && s->t0 && s->camera_t0)
            return std::pair{*s->t0, *s->camera_t0};
        platform::sleep_until(platform::host_seconds() + 0.02);
    }
    return std::nullopt;
}

TEST(RecorderTargets, EvenSizesAndAreasClampedToTheDisplay) {
    EXPECT_EQ(recorder::even(1179), 1180u);
    EXPECT_EQ(recorder::even(1921), 1922u);
    EXPECT_EQ(recorder::even(0), 2u);
    EXPECT_EQ(recorder::even(2556), 2556u);
    EXPECT_FALSE(recorder::clamp_area(10, 10, 100, 5, 1440, 900));  // 100 × 5: too thin
    EXPECT_FALSE(recorder::clamp_area(1500, 10, 100, 100, 1440, 900));
    EXPECT_EQ(recorder::clamp_area(1400, 800, 100, 200, 1440, 900), (util::geom::Rect{1400, 800, 40, 100}));
    EXPECT_EQ(recorder::clamp_area(-20, -10, 100, 100, 1440, 900), (util::geom::Rect{0, 0, 80, 90}));
    EXPECT_TRUE(recorder::stamp_now().find(" at ") == 10);
}

TEST(RecorderTargets, ThePatternAndDevices) {
    auto p = recorder::resolve_target(RecordTarget::pattern());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width, 2880u);
    EXPECT_EQ(p->height, 1800u);
    EXPECT_EQ(p->bounds, (util::geom::Rect{0, 0, 1440, 900}));
    EXPECT_FALSE(p->fit_encoder);
    auto d = recorder::resolve_target(RecordTarget::of_device("00008110-0001"));
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message(), "phone or tablet not found: none can be recorded on this system");
}

TEST(RecorderRun, ThePatternWithTheFakeCameraBesideIt) {
    Headless headless;
    test_support::TempHome home;
    auto fake = std::make_shared<platform::v4l2::FakeIo>();
    platform::v4l2::FakeCamera cam;
    cam.card = "Desk Camera";
    cam.by_id = "usb-Desk-video-index0";
    cam.formats = {{platform::camera::kYUYV, {{1280, 720, {30}}, {640, 480, {30}}}}};
    cam.frames[platform::camera::kYUYV] = test_support::camera_frames(home.path(), "yuyv422", 1280, 720, 10);
    ASSERT_FALSE(cam.frames[platform::camera::kYUYV].empty());
    fake->add(cam);
    platform::v4l2::ScopedIo use(fake);

    auto o = pattern_request(home.path() / "out");
    o.camera = std::optional<std::string>{};
    auto r = Recorder::start(o);
    ASSERT_TRUE(r) << r.error().joined();
    // Before the first frame a pause does nothing (a busy machine can take
    // so long to start that the pattern's first frame came first).
    if (!r->has_started()) {
        r->pause();
        if (!r->has_started()) {
            EXPECT_TRUE(r->pauses().empty());
        }
        r->resume();
    }
    ASSERT_TRUE(wait_started(*r));
    const auto first = wait_for_first_frames(*r);
    ASSERT_TRUE(first);
    const auto [t0, camera_t0] = *first;
    const std::size_t early = r->pauses().size();  // 1 when the start lost that race
    platform::sleep_until(platform::host_seconds() + 1.0);
    r->pause();
    r->pause();
    ASSERT_EQ(r->pauses().size(), early + 1);
    platform::sleep_until(platform::host_seconds() + 0.5);
    r->resume();
    EXPECT_TRUE(r->pauses().back().second);
    platform::sleep_until(platform::host_seconds() + 1.0);
    r->pause();  // stop closes it
    EXPECT_EQ(r->error(), std::nullopt);
    // What the recording holds, on its own clock: from its first frame to the
    // pause, and from the resume to the last pause (the test's sleeps run late
    // on a busy machine, so they only roughly say).
    const auto spans = r->pauses();
    ASSERT_EQ(spans.size(), early + 2);
    double kept_ms = (spans.back().first - t0) * 1000;
    for (std::size_t i = 0; i + 1 < spans.size(); ++i) kept_ms -= (*spans[i].second - spans[i].first) * 1000;
    EXPECT_GT(kept_ms, 1900);
    auto path = std::move(*r).stop();
    ASSERT_TRUE(path) << path.error().joined();

    const project::Package pkg(*path);
    auto rec = pkg.load_recording();
    ASSERT_TRUE(rec) << rec.error().joined();
    ASSERT_TRUE(rec->meta.camera);
    EXPECT_EQ(rec->meta.camera->file, "camera.mov");
    // The camera starts at once, the pattern at the next whole second; the
    // offset is the distance of their first frames.
    EXPECT_NEAR(rec->meta.camera->offset_ms, (camera_t0 - t0) * 1000, 1);
    EXPECT_GT(rec->meta.camera->offset_ms, -1100);
    EXPECT_NEAR(rec->meta.duration_ms, kept_ms, 2 * 1000.0 / 30);  // a slot either way at each end
    auto streams = mediatest::probe_streams(pkg.rec("camera.mov"));
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["codec_name"], "h264");
    EXPECT_EQ(streams[0]["width"], "1280");
    EXPECT_EQ(streams[0]["height"], "720");
    auto [rc, rate] = mediatest::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "stream=r_frame_rate", "-of", "csv=p=0", pkg.rec("camera.mov").string()});
    EXPECT_EQ(rate, "30/1\n");
    EXPECT_FALSE(fs::exists(pkg.rec("journal.jsonl")));
}

TEST(RecorderRun, WithoutACameraTheRecordingGoesOn) {
    Headless headless;
    test_support::TempHome home;
    platform::v4l2::ScopedIo use(std::make_shared<platform::v4l2::FakeIo>());  // no camera at all
    auto o = pattern_request(home.path() / "out");
    o.camera = std::optional<std::string>{};
    o.name = "Take";
    auto r = Recorder::start(o);
    ASSERT_TRUE(r) << r.error().joined();
    EXPECT_EQ(r->path(), home.path() / "out" / "Take.vellamor");
    ASSERT_TRUE(wait_started(*r));
    auto path = std::move(*r).stop();
    ASSERT_TRUE(path) << path.error().joined();
    const project::Package pkg(*path);
    EXPECT_FALSE(fs::exists(pkg.rec("camera.mov")));
    auto rec = pkg.load_recording();
    ASSERT_TRUE(rec);
    EXPECT_FALSE(rec->meta.camera);
}

// A timed take is as long as asked, pauses left out, however late the stop
// comes; the movie holds that much picture.
TEST(RecorderRun, ATimedTakeEndsByItself) {
    Headless headless;
    test_support::TempHome home;
    auto r = Recorder::start(pattern_request(home.path() / "out"));
    ASSERT_TRUE(r) << r.error().joined();
    ASSERT_TRUE(wait_started(*r));
    platform::sleep_until(platform::host_seconds() + 0.3);
    r->pause();
    platform::sleep_until(platform::host_seconds() + 0.5);
    r->resume();
    ASSERT_TRUE(r->end_after(1.2));
    // The stop comes a second after the end.
    while (r->elapsed() < 1.2) platform::sleep_until(platform::host_seconds() + 0.05);
    platform::sleep_until(platform::host_seconds() + 1.0);
    EXPECT_NEAR(r->elapsed(), 1.2, 1.0 / 30 + 1e-9);
    auto path = std::move(*r).stop();
    ASSERT_TRUE(path) << path.error().joined();
    const project::Package pkg(*path);
    auto rec = pkg.load_recording();
    ASSERT_TRUE(rec);
    EXPECT_NEAR(rec->meta.duration_ms, 1200, 1000.0 / 30 + 1);
    auto streams = mediatest::probe_streams(pkg.rec("screen.mov"));
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_NEAR(std::stod(streams[0]["duration"]) * 1000, rec->meta.duration_ms, 1);
}

TEST(RecorderRun, CancelRemovesTheTake) {
    Headless headless;
    test_support::TempHome home;
    auto r = Recorder::start(pattern_request(home.path() / "out"));
    ASSERT_TRUE(r);
    const fs::path path = r->path();
    EXPECT_TRUE(fs::exists(path / "recording" / "journal.jsonl"));
    std::move(*r).cancel();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(home.path() / "out"));
}

}  // namespace

namespace {

// Every entry of a folder, recursively, as "relative path" strings.
std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it)
        out.push_back(fs::relative(it->path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(RecorderRun, OneNameTakesOneRecorderAndTheOtherRemovesNothing) {
    Headless headless;
    test_support::TempHome home;
    auto o = pattern_request(home.path() / "out");
    o.name = "Take";
    auto first = Recorder::start(o);
    ASSERT_TRUE(first) << first.error().joined();
    const fs::path pkg = first->path();
    const auto before = tree(pkg);
    auto second = Recorder::start(o);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().joined(), "another recording is using " + pkg.string());
    EXPECT_EQ(tree(pkg), before);
    ASSERT_TRUE(wait_started(*first));
    auto path = std::move(*first).stop();
    ASSERT_TRUE(path) << path.error().joined();
    EXPECT_TRUE(project::Package(*path).load_recording());

    // A take whose recorder was killed keeps its name until it is opened.
    fs::remove(pkg / "recording" / "meta.json");
    {
        auto j = recorder::Journal::create(project::Package(pkg), {});
        ASSERT_TRUE(j);
        j->close();
    }
    const auto killed = tree(pkg);
    auto third = Recorder::start(o);
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().joined(), pkg.string() + " holds an interrupted recording: open it to finish that one first");
    EXPECT_EQ(tree(pkg), killed);
}

// The start time is journaled with the first frame, not on the journal's next
// tick: a kill at any moment after it keeps every whole fragment.
TEST(RecorderRun, TheJournalHasTheStartTimeAsSoonAsTheFirstFrameExists) {
    Headless headless;
    test_support::TempHome home;
    auto r = Recorder::start(pattern_request(home.path() / "out"));
    ASSERT_TRUE(r) << r.error().joined();
    ASSERT_TRUE(wait_started(*r));
    auto s = recorder::read_journal(project::Package(r->path()).rec(recorder::kJournalName));
    ASSERT_TRUE(s) << s.error().joined();
    ASSERT_TRUE(s->t0);
    EXPECT_GT(*s->t0, 0.0);
    auto path = std::move(*r).stop();
    ASSERT_TRUE(path) << path.error().joined();
}

TEST(RecorderRun, NamesThatLeaveTheFolderOrHideThePackageAreRefused) {
    Headless headless;
    test_support::TempHome home;
    const fs::path out = home.path() / "out";
    for (const std::string name : {"../escape", "", ".", "..", "a/b", "/abs"}) {
        auto o = pattern_request(out);
        o.name = name;
        auto r = Recorder::start(o);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().joined(), fmt::format("refusing the package name {:?}: a name must not be empty, "
                                                  "\".\" or \"..\", nor hold \"/\"",
                                                  name));
    }
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(home.path() / "escape.vellamor"));
    EXPECT_TRUE(recorder::check_package_name("..x"));
    EXPECT_TRUE(recorder::check_package_name("My take. Final"));
}

TEST(RecorderRun, ACancelledTakeLeavesNothingBehind) {
    Headless headless;
    test_support::TempHome home;
    auto o = pattern_request(home.path() / "out");
    o.name = "Gone";
    auto r = Recorder::start(o);
    ASSERT_TRUE(r) << r.error().joined();
    ASSERT_TRUE(wait_started(*r));
    std::move(*r).cancel();
    EXPECT_TRUE(tree(home.path() / "out").empty());
}

}  // namespace
