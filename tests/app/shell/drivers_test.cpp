// The self-test and the play-test driven tick by tick inside an application
// object without a loop: a clock that moves only when the test moves it, a
// pulled sound device that plays exactly what the test pulls, a scripted
// capture flow and scripted pickers. The drivers' lines and their end are
// caught instead of printed and exiting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "app/editor/clock.h"
#include "app/shell/app.h"
#include "app/shell/drivers.h"
#include "app/shell/window.h"
#include "platform/audio_out_fake.h"
#include "render/gpu_fixture.h"
#include "synth/synth.h"
#include "test_support/env.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::ScopedEnv;

// What the scripted recording controls and pickers do.
struct Script {
    bool access = true;
    std::optional<std::pair<uint32_t, uint32_t>> live = std::pair<uint32_t, uint32_t>{1280, 800};
    bool live_running = false;      // still running while recording
    bool picker = true;             // the pickers open their overlays
    bool pause_works = true;
    bool bar_draggable = true;
    std::optional<std::string> start_error;
    fs::path package;               // what a stop returns
    fs::path unsaved;               // if set, a stop moves it to `package` first
    bool paused = false;
    double elapsed = 0;
    bool bar = false;
    std::optional<uint32_t> chosen;
    std::vector<app::PickerEntry> windows{{11, 5}, {12, 6}, {13, 6}};
    bool window_mode = false;
};

class FakeTake final : public app::Take {
public:
    explicit FakeTake(Script& s) : s_(s) {}
    void pause() override {
        if (s_.pause_works) s_.paused = true;
    }
    void resume() override { s_.paused = false; }
    bool paused() const override { return s_.paused; }
    std::optional<std::string> error() override { return std::nullopt; }
    double elapsed() const override { return s_.elapsed; }
    // The stop "makes" the recording (it may run on a worker thread).
    util::Result<fs::path> stop() override {
        if (!s_.unsaved.empty() && fs::exists(s_.unsaved)) fs::rename(s_.unsaved, s_.package);
        return s_.package;
    }
    void cancel() override {}

private:
    Script& s_;
};

class FakeFlow final : public app::CaptureFlow {
public:
    explicit FakeFlow(Script& s) : s_(s) {}
    util::Result<std::unique_ptr<app::Take>> start(const app::home::Settings&, bool selftest) override {
        EXPECT_TRUE(selftest);
        if (s_.start_error) return util::fail(*s_.start_error);
        return std::unique_ptr<app::Take>(new FakeTake(s_));
    }
    bool screen_access() override { return s_.access; }
    void open_bar(const app::BarSetup&) override { s_.bar = true; }
    bool bar_open() const override { return s_.bar; }
    void update_bar(const app::BarState&) override {}
    std::optional<app::ScreenPoint> close_bar() override {
        s_.bar = false;
        return std::nullopt;
    }

private:
    Script& s_;
};

// An application object with a manual clock, a pulled sound device and the
// headless GPU; the drivers' output is caught.
class Driven : public ::testing::Test {
protected:
    Driven() {
        app::take_queue();
        app::Services services;
        services.now = [c = clock] { return c->now(); };
        services.sleep = [c = clock](app::Clock::duration d) {
            c->advance_ms(std::chrono::duration<double, std::milli>(d).count());
        };
        services.capture = std::make_unique<FakeFlow>(script);
        services.open_folder = [](const fs::path&) {};
        services.check_for_updates = [] {};
        services.audio = sound;
        services.editor_clock = clock;
        a = std::make_unique<app::App>(std::move(services));
        a->settings.projects_dir = projects;
        a->settings.countdown = false;
        fs::create_directories(projects);
    }
    ~Driven() override {
        a.reset();
        app::take_queue();
    }

    app::DriverIO io() {
        app::DriverIO d;
        d.line = [this](const std::string& l) { lines.push_back(l); };
        d.exit = [this](int status) { exit_status = status; };
        d.screenshot = [this](unsigned long window, const fs::path& png) {
            shots.emplace_back(window, png);
            return true;
        };
        return d;
    }

    // A synthetic package in the projects folder; `tone` adds system sound.
    fs::path package(const std::string& name, double seconds, bool tone) {
        const fs::path pkg = projects / (name + ".vellamor");
        auto w = synth::write_package(pkg, 320, 180, seconds);
        EXPECT_TRUE(w) << (w ? "" : w.error().joined());
        if (tone) {
            EXPECT_TRUE(synth::add_tone(pkg, 440));
        }
        return pkg;
    }

    // One tick `ms` later: the device plays what that time holds, the
    // editor's pass runs, and the shell ticks (which steps the drivers).
    // While the shell or the editor waits for work of another thread (a
    // stop, a remix, an export), the clock moves by only a millisecond and
    // the test waits a millisecond of real time, so slow workers are not
    // timed out.
    void step(double ms = 20) {
        const bool waiting =
            a->stop_pending || (a->editor && (a->editor->audio->mix_pending() || a->editor->export_state.run));
        if (waiting) {
            ms = 1;
            std::this_thread::sleep_for(1ms);
        }
        clock->advance_ms(ms);
        sound->pull(static_cast<std::size_t>(std::lround(ms * 48)));
        if (a->recorder.kind == app::RecState::Kind::Running && !script.paused) script.elapsed += ms / 1000;
        if (a->editor) a->editor->tick();
        a->tick();
    }
    // Steps until the driver passed (Quit ran) or failed; false when neither
    // happened within `limit` steps.
    bool run(int limit = 200000) {
        for (int i = 0; i < limit; ++i) {
            step();
            if (exit_status || a->quit_requested) return true;
        }
        return false;
    }
    std::string last() const { return lines.empty() ? "" : lines.back(); }
    bool has_line(const std::string& prefix) const {
        for (const auto& l : lines)
            if (l.starts_with(prefix)) return true;
        return false;
    }

    test_support::TempHome home;
    fs::path projects = home.path() / "Projects";
    std::shared_ptr<app::editor::ManualClock> clock = std::make_shared<app::editor::ManualClock>();
    std::shared_ptr<platform::audio_out::PulledBackend> sound =
        std::make_shared<platform::audio_out::PulledBackend>(platform::audio_out::Config{});
    Script script;
    std::unique_ptr<app::App> a;
    std::vector<std::string> lines;
    std::optional<int> exit_status;
    std::vector<std::pair<unsigned long, fs::path>> shots;
};

// --- play-test ---

class PlayTestDriven : public Driven {
protected:
    void start(const fs::path& path, double seconds = 1.0) {
        a->gpu = *test_support::shared_gpu();
        a->playtest = std::make_unique<app::PlayTest>();
        a->playtest->path = path;
        a->playtest->start = a->playtest->phase_start = a->now();
        a->playtest->seconds = seconds;
        a->playtest->delay = 0;
        a->playtest->io = io();
    }
};

TEST_F(PlayTestDriven, AProjectWithSoundPassesEveryCheck) {
    REQUIRE_GPU();
    const fs::path pkg = package("Tone", 2.0, true);
    start(pkg);
    ASSERT_TRUE(run());
    EXPECT_FALSE(exit_status) << ::testing::PrintToString(lines);
    EXPECT_EQ(last(), "playtest: PASS");
    EXPECT_TRUE(has_line("playtest: playing " + pkg.string() + " (")) << ::testing::PrintToString(lines);
    // The quarter volume is heard 12 dB down, mute silences, unmute restores.
    for (const char* prefix : {"playtest: output frames=", "playtest: volume x0.25 rms=", "playtest: muted rms=-180.0 dBFS",
                               "playtest: unmuted rms=", "playtest: after seek audio="})
        EXPECT_TRUE(has_line(prefix)) << prefix << "\n" << ::testing::PrintToString(lines);
    for (const auto& l : lines) {
        if (l.starts_with("playtest: volume x0.25")) {
            EXPECT_NE(l.find("dB relative to the soundtrack (want -12.0)"), std::string::npos) << l;
        }
    }
    // 0.4 s after the seek to the middle, sound and playhead agree.
    for (const auto& l : lines) {
        double audio = 0, playhead = 0;
        if (std::sscanf(l.c_str(), "playtest: after seek audio=%lf ms playhead=%lf ms", &audio, &playhead) == 2) {
            EXPECT_NEAR(playhead, a->editor->playback_length() / 2 + 400, 60) << l;
            EXPECT_NEAR(audio, playhead, 30) << l;
        }
    }
    EXPECT_FALSE(a->editor->playing());
    EXPECT_FALSE(a->editor->looping);
    // The style is back where it started.
    EXPECT_DOUBLE_EQ(a->editor->project.style.audio.volume, 1.0);
    EXPECT_FALSE(a->editor->project.style.audio.mute_system);
}

// How a play-test fails: the driver's last line, and status 1 at once.
struct PlayFailure {
    const char* name;
    bool tone;
    bool missing;   // a path that cannot be opened
    bool no_sound;  // the device never asks for sound
    const char* want;  // the start of the last line
};

TEST_F(PlayTestDriven, Failures) {
    REQUIRE_GPU();
    const PlayFailure cases[] = {
        {"nothing to hear", false, false, false, "playtest: FAIL the project has nothing to hear"},
        {"cannot open", false, true, false, "playtest: FAIL couldn't open "},
        {"silent device", true, false, true, "playtest: FAIL the output only rendered 0 frames in 1.0 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        exit_status.reset();
        a->editor.reset();
        app::take_queue();
        const fs::path path = c.missing ? projects / "Missing.vellamor" : package(c.name, 1.0, c.tone);
        start(path);
        const app::Instant started = a->now();
        bool ended = false;
        for (int i = 0; i < 200000 && !ended; ++i) {
            if (c.no_sound && a->editor && !a->editor->audio->mix_pending()) {
                clock->advance_ms(20);
                a->editor->tick();
                a->tick();
            } else {
                step();
            }
            ended = exit_status.has_value() || a->quit_requested;
        }
        ASSERT_TRUE(exit_status) << ::testing::PrintToString(lines);
        EXPECT_EQ(*exit_status, 1);
        EXPECT_TRUE(last().starts_with(c.want)) << last();
        if (c.missing) {
            // Ten seconds after the open request, with the banner's text.
            EXPECT_NE(last().find(path.string() + ": "), std::string::npos) << last();
            EXPECT_GE(std::chrono::duration<double>(a->now() - started).count(), 10.0);
        }
    }
}

TEST(PlayTestSettings, ListeningTimeAndDelayFromTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        double want;
    };
    const Case cases[] = {{std::nullopt, 3.0}, {"", 3.0}, {"abc", 3.0}, {"2.5s", 3.0}, {"nan", 3.0},
                          {"2.5", 2.5},        {"0", 0.0},  {"10", 10.0}};
    ScopedEnv path("VELLAMOR_GUI_PLAYTEST", "/tmp/x.vellamor");
    for (const auto& c : cases) {
        ScopedEnv seconds("VELLAMOR_PLAYTEST_SECONDS", c.value);
        auto t = app::playtest_from_env(app::Clock::now());
        ASSERT_TRUE(t);
        EXPECT_EQ(t->seconds, c.want) << c.value.value_or("(unset)");
        EXPECT_EQ(t->path, fs::path("/tmp/x.vellamor"));
    }
    ScopedEnv none("VELLAMOR_GUI_PLAYTEST", std::nullopt);
    EXPECT_FALSE(app::playtest_from_env(app::Clock::now()));
}

TEST(PlayTestLevels, DecibelsOfTheMeter) {
    EXPECT_NEAR(app::level_db(0.25 * 100, 100, 1e-9), -6.02, 0.01);  // rms 0.5
    EXPECT_NEAR(app::level_db(1.0 * 48000, 48000, 1e-9), 0.0, 1e-9);
    EXPECT_NEAR(app::level_db(0, 100, 1e-9), -180.0, 1e-9);
    EXPECT_NEAR(app::level_db(5, 0, 1e-9), -180.0, 1e-9);  // nothing measured
}

// --- self-test ---

// Pickers and views scripted over the application's fields.
class SelfTestDriven : public Driven {
protected:
    void start() {
        a->gpu = *test_support::shared_gpu();
        a->menubar.reset();
        script.package = package("Selftest", 1.0, false);
        // The package shows in the recents only once the "recording" has been made.
        fs::rename(script.package, home.path() / "Selftest.vellamor");
        script.unsaved = home.path() / "Selftest.vellamor";
        a->selftest = std::make_unique<app::SelfTest>();
        a->selftest->phase_start = a->now();
        a->selftest->io = io();
        auto& h = a->selftest_hooks;
        h.live_preview_size = [this] { return script.live; };
        h.live_running = [this] { return script.live_running; };
        h.area_overlay = [this]() -> std::optional<app::WindowId> {
            if (a->overlays.empty() || script.window_mode) return std::nullopt;
            return a->overlays.back()->id;
        };
        h.picker_windows = [this]() -> std::optional<std::vector<app::PickerEntry>> {
            if (!script.window_mode) return std::nullopt;
            return script.windows;
        };
        h.chosen_window = [this] { return script.chosen; };
        h.choose_window = [this](uint32_t id) { script.chosen = id; };
        h.finish_area = [this](std::optional<std::pair<app::ScreenPoint, app::ScreenPoint>> r) {
            a->overlays.clear();
            if (r) {
                a->settings.area = {r->first.x, r->first.y, r->second.x - r->first.x, r->second.y - r->first.y};
                a->settings.source = app::home::SourceKind::Area;
            }
        };
        h.finish_window = [this](std::optional<uint32_t> id) {
            a->overlays.clear();
            script.window_mode = false;
            script.chosen.reset();
            if (id) a->settings.source = app::home::SourceKind::Window;
        };
        h.record_bar = [this]() -> std::optional<app::BarProbe> {
            if (!script.bar) return std::nullopt;
            return app::BarProbe{0x600001, script.bar_draggable, {577.4, 28.6}};
        };
        a->open_picker = [this](app::App& shell, bool, bool windows) {
            if (!script.picker) return;
            script.window_mode = windows;
            for (uint32_t d : {5u, 6u}) {
                auto w = std::make_unique<app::Win>();
                w->id = 100 + d;
                w->xid = 0x500000 + d;
                w->display = d;
                w->overlay = true;
                w->width = 2880;
                w->height = 1800;
                shell.overlays.push_back(std::move(w));
            }
        };
    }
    bool run_selftest(int limit = 200000) {
        for (int i = 0; i < limit; ++i) {
            step();
            if (exit_status || a->quit_requested) return true;
        }
        return false;
    }
};

TEST_F(SelfTestDriven, TheWholeWorkflowPasses) {
    REQUIRE_GPU();
    ScopedEnv shots_env("VELLAMOR_SELFTEST_SHOTS", (home.path() / "shots").string());
    ScopedEnv real("VELLAMOR_SELFTEST_REAL", std::nullopt);
    start();
    ASSERT_TRUE(run_selftest());
    ASSERT_FALSE(exit_status) << ::testing::PrintToString(lines);
    const fs::path dir = home.path() / "shots";
    const std::vector<std::string> want = {
        "selftest: launched main_window=false menubar=false start_view=true live_preview=1280x800",
        "selftest: area picker open 2880x1800 px, 2 displays covered",
        "selftest: area picker screenshot " + (dir / "area-picker.png").string() + " ok=true",
        "selftest: area saved source=Area area=(200, 150, 640, 400) overlay_closed=true",
        // The first listed window on the first overlay's display (5) is chosen.
        "selftest: window picker open on 2 displays with 3 windows, selected 11",
        "selftest: window picker screenshot " + (dir / "window-picker-5242885.png").string() + " ok=true",
        "selftest: window picker screenshot " + (dir / "window-picker-5242886.png").string() + " ok=true",
        "selftest: window picker cancelled overlay_closed=true source=Area",
        "selftest: paused=true",
        "selftest: recording bar=(6291457, draggable=true) origin=(577, 29) elapsed=3.0s live_preview_running=false",
        "selftest: recording bar screenshot " + (dir / "record-bar.png").string() + " ok=true",
    };
    ASSERT_GE(lines.size(), want.size() + 5) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i], want[i]) << i;
    const std::string pkg = script.package.string();
    EXPECT_TRUE(lines[want.size()].starts_with("selftest: editor opened " + pkg + " duration="))
        << lines[want.size()];
    EXPECT_TRUE(lines[want.size() + 1].starts_with("selftest: exported ")) << lines[want.size() + 1];
    EXPECT_NE(lines[want.size() + 1].find(" bytes="), std::string::npos);
    EXPECT_NE(lines[want.size() + 1].find("Stats { frames: "), std::string::npos) << lines[want.size() + 1];
    EXPECT_EQ(lines[want.size() + 2], "selftest: back start_view=true recent=" + pkg);
    EXPECT_EQ(lines[want.size() + 3], "selftest: reopened from recents=true");
    EXPECT_EQ(lines[want.size() + 4], "selftest: PASS");
    EXPECT_EQ(shots.size(), 4u);
    ASSERT_TRUE(a->editor);
    EXPECT_EQ(a->editor->package, script.package);
}

TEST_F(SelfTestDriven, NoScreenshotsWithoutTheirFolder) {
    REQUIRE_GPU();
    ScopedEnv shots_env("VELLAMOR_SELFTEST_SHOTS", std::nullopt);
    start();
    script.live_running = true;  // ends the run after the bar's line
    ASSERT_TRUE(run_selftest());
    EXPECT_TRUE(shots.empty());
    for (const auto& l : lines) EXPECT_EQ(l.find("screenshot"), std::string::npos) << l;
    EXPECT_EQ(last(), "selftest: FAIL live preview kept running while recording");
}

// How a self-test fails: what the script changes, and the last two lines.
struct SelfFailure {
    const char* name;
    std::function<void()> arrange;
    const char* report;  // the line before the failure ("" when none is checked)
    const char* failure;
};

TEST_F(SelfTestDriven, Failures) {
    REQUIRE_GPU();
    ScopedEnv shots_env("VELLAMOR_SELFTEST_SHOTS", std::nullopt);
    const SelfFailure cases[] = {
        {"an editor at launch", [this] { ASSERT_TRUE(a->open_in_editor(package("Open", 1.0, false))); },
         "selftest: launched main_window=false menubar=false start_view=false live_preview=1280x800",
         "didn't open on recording setup"},
        {"no live preview within 6 s", [this] { script.live.reset(); },
         "selftest: launched main_window=false menubar=false start_view=true live_preview=none",
         "no live preview frames"},
        {"no access: no waiting, then no picker", [this] {
             script.access = false;
             script.live.reset();
             script.picker = false;
         },
         "selftest: launched main_window=false menubar=false start_view=true live_preview=none",
         "area picker did not open"},
        {"pause does nothing", [this] { script.pause_works = false; }, "selftest: paused=false",
         "pause had no effect"},
        {"a bar that cannot be dragged", [this] { script.bar_draggable = false; },
         "selftest: recording bar=(6291457, draggable=false) origin=(577, 29) elapsed=3.0s live_preview_running=false",
         "recording bar missing or not draggable"},
        {"the recording cannot start", [this] { script.start_error = "no screen"; },
         "selftest: window picker cancelled overlay_closed=true source=Area",
         "Couldn't start recording: no screen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        exit_status.reset();
        a->editor.reset();
        a->overlays.clear();
        a->error_banner.reset();
        a->recorder = app::RecState{};
        a->settings.source = app::home::SourceKind::Display;
        app::take_queue();
        if (fs::exists(home.path() / "Selftest.vellamor")) fs::remove_all(home.path() / "Selftest.vellamor");
        fs::remove_all(projects);
        fs::create_directories(projects);
        script = Script{};
        start();
        c.arrange();
        ASSERT_TRUE(run_selftest());
        ASSERT_TRUE(exit_status) << ::testing::PrintToString(lines);
        EXPECT_EQ(*exit_status, 1);
        EXPECT_EQ(last(), std::string("selftest: FAIL ") + c.failure);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], c.report);
    }
}

// The export phase times out when the export stops moving, not when a busy
// machine makes it take longer than two minutes.
TEST_F(SelfTestDriven, AnExportTimesOutOnlyWhenItStopsMoving) {
    REQUIRE_GPU();
    ScopedEnv shots_env("VELLAMOR_SELFTEST_SHOTS", std::nullopt);
    start();
    for (int i = 0; i < 200000 && a->selftest->phase != 3 && !exit_status; ++i) step();
    ASSERT_EQ(a->selftest->phase, 3) << ::testing::PrintToString(lines);
    ASSERT_TRUE(a->editor && a->editor->export_state.run);
    // The real export is called off; an export whose progress the test moves takes its place.
    auto& state = a->editor->export_state;
    state.run->cancel->store(true);
    ASSERT_EQ(state.run->handle->wait_for(60s), std::future_status::ready);
    std::promise<util::Result<export_::Stats>> never;
    auto progress = std::make_shared<app::player::AtomicF64>(0);
    state.run = app::editor::ExportRun{progress, std::make_shared<std::atomic<bool>>(false), never.get_future(),
                                       home.path() / "slow.mp4", a->now()};
    const std::size_t reported = lines.size();
    // Five minutes at 1 % every 10 s.
    for (int i = 1; i <= 30; ++i) {
        progress->store(0.01 * i);
        clock->advance_ms(10000);
        a->tick();
    }
    EXPECT_FALSE(exit_status) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.size(), reported);
    // Then it stands still.
    for (int i = 0; i < 13 && !exit_status; ++i) {
        clock->advance_ms(10000);
        a->tick();
    }
    EXPECT_EQ(exit_status, std::optional<int>(1));
    EXPECT_EQ(last(), "selftest: FAIL timed out in phase 3");
    never.set_value(util::fail("called off"));
}

TEST_F(SelfTestDriven, APhaseThatNeverEndsTimesOutAfter120Seconds) {
    REQUIRE_GPU();
    start();
    // Phase 1 waits for a recording that nobody starts.
    a->selftest->phase = 1;
    const app::Instant begin = a->now();
    ASSERT_TRUE(run_selftest());
    EXPECT_EQ(last(), "selftest: FAIL timed out in phase 1");
    EXPECT_GT(std::chrono::duration<double>(a->now() - begin).count(), 120.0);
}

}  // namespace
