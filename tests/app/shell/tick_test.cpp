// The tick's recording state table, driven by a scripted capture flow and a
// clock that moves only when the test moves it.
#include <atomic>
#include <map>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "app/home/settings_panel.h"
#include "app/kit/context.h"
#include "app/shell/app.h"
#include "capture/tcc.h"
#include "test_support/headless_gui.h"
#include "test_support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using app::RecState;

// Released by the test; a stop waits on it when asked to.
struct Gate {
    // Guards `open`, which the test thread sets and the stop thread reads.
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    // The gate stays open once released, so a second release does no harm and a later wait returns
    // at once. The lock is dropped before the notify so that a woken thread can take it straight
    // away.
    void release() {
        {
            std::lock_guard l(m);
            open = true;
        }
        cv.notify_all();
    }
    void wait() {
        std::unique_lock l(m);
        // The condition covers both a wake-up without a release and a release that came before the
        // wait.
        cv.wait(l, [&] { return open; });
    }
};

// The script is shared by the test, the fake flow and the fake takes: the test sets what should
// happen and reads back what did. Shared ownership keeps it alive for a take that a worker thread
// still holds. The counters are atomic because stops and cancels can happen on such threads; the
// plain fields have no lock, so whatever a stop reads must be set before that stop begins.
struct Script {
    std::atomic<int> starts = 0, stops = 0, cancels = 0;
    // While this is set, every start fails with it.
    std::optional<std::string> start_error;
    util::Result<std::filesystem::path> stop_result = std::filesystem::path("/nowhere/New.vellamor");
    std::shared_ptr<Gate> stop_gate;  // stops wait for it when set
    bool access = true;
    bool paused = false;
    // Reported once: the take clears it as it hands it over.
    std::optional<std::string> take_error;
    double elapsed = 0;
    bool bar = false;
    bool stop_throws = false;
    int bars_opened = 0, bars_closed = 0;
    // Each update sent to the bar is appended, so back() is what the bar shows after the latest
    // tick.
    std::vector<app::BarState> bar_states;
    app::BarSetup last_setup;
};

class FakeTake final : public app::Take {
public:
    explicit FakeTake(std::shared_ptr<Script> s) : s_(std::move(s)) {}
    void pause() override { s_->paused = true; }
    void resume() override { s_->paused = false; }
    bool paused() const override { return s_->paused; }
    // The exchange empties the field, so one failure is seen by one call and not again by the
    // next.
    std::optional<std::string> error() override { return std::exchange(s_->take_error, std::nullopt); }
    double elapsed() const override { return s_->elapsed; }
    // The order matters to the tests: the gate holds the stop before it is counted, and the count
    // goes up before the throw, so a test can wait for a stop that fails.
    util::Result<std::filesystem::path> stop() override {
        if (s_->stop_gate) s_->stop_gate->wait();
        ++s_->stops;
        if (s_->stop_throws) throw std::runtime_error("the writer blew up");
        return s_->stop_result;
    }
    void cancel() override { ++s_->cancels; }

private:
    std::shared_ptr<Script> s_;
};

class FakeFlow final : public app::CaptureFlow {
public:
    explicit FakeFlow(std::shared_ptr<Script> s) : s_(std::move(s)) {}
    // The start is counted before it can fail, so `starts` means attempts. The settings and the
    // flag are ignored.
    util::Result<std::unique_ptr<app::Take>> start(const app::home::Settings&, bool) override {
        ++s_->starts;
        if (s_->start_error) return util::fail(*s_->start_error);
        return std::unique_ptr<app::Take>(new FakeTake(s_));
    }
    bool screen_access() override { return s_->access; }
    void open_bar(const app::BarSetup& setup) override {
        s_->bar = true;
        ++s_->bars_opened;
        s_->last_setup = setup;
    }
    bool bar_open() const override { return s_->bar; }
    void update_bar(const app::BarState& st) override { s_->bar_states.push_back(st); }
    // Only a bar that was open is counted as closed, so a repeated close does not raise
    // `bars_closed`. The fixed point lets a test recognise the bar's position in the application.
    std::optional<app::ScreenPoint> close_bar() override {
        if (!s_->bar) return std::nullopt;
        s_->bar = false;
        ++s_->bars_closed;
        return app::ScreenPoint{40, 60};
    }

private:
    std::shared_ptr<Script> s_;
};

// Builds an application whose time, capture, folder opening and update check are all supplied by
// the test. Commands go through the process-wide queue and take effect in tick(), so a test pushes
// one, ticks, and then looks at the recorder, the script and what is left in the queue.
class Tick : public ::testing::Test {
protected:
    Tick() : script(std::make_shared<Script>()) {
        // The queue is shared by all tests in the process; commands left in it would run in this
        // test's first tick.
        app::take_queue();
        app::Services services;
        services.now = [this] { return clock; };
        // Sleeping moves the fake clock instead of waiting, so a wait of a minute ends at once and
        // its steps can be counted.
        services.sleep = [this](app::Clock::duration d) {
            clock += d;
            ++sleeps;
        };
        services.capture = std::make_unique<FakeFlow>(script);
        services.open_folder = [](const std::filesystem::path&) {};
        services.check_for_updates = [] {};
        a = std::make_unique<app::App>(std::move(services));
        a->settings.projects_dir = home.path() / "Projects";
    }
    ~Tick() override {
        // A stop thread may still be blocked on the gate, and it could not end if the gate stayed
        // shut.
        if (script->stop_gate) script->stop_gate->release();
        app::take_queue();
    }

    // Runs one tick after queuing `cmd`.
    void run(app::Cmd cmd) {
        app::push(std::move(cmd));
        a->tick();
    }
    // Reading the queue also empties it, so the commands listed here are not run by a later tick.
    std::vector<std::string> queued() {
        std::vector<std::string> names;
        for (const auto& c : app::take_queue()) names.emplace_back(app::cmd_name(c));
        return names;
    }
    // Waits (on the real clock) for the stop thread's result.
    bool stop_result_ready() {
        // Up to 2000 looks 5 ms apart, about ten seconds. The lock is let go before each sleep so
        // that the stop thread can store its result, and the result is left in place for the tick
        // to take.
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard l(a->stop_result->mutex);
                if (a->stop_result->result) return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    test_support::TempHome home;
    std::shared_ptr<Script> script;
    app::Instant clock = app::Instant(std::chrono::hours(1));
    int sleeps = 0;
    // Declared last so that it is destroyed first, while the clock and the counter its services
    // refer to still exist.
    std::unique_ptr<app::App> a;
};

TEST_F(Tick, TheCountdownShowsThreeTwoOneAndThenStartsTheCapture) {
    a->settings.countdown = true;
    a->settings.source = app::home::SourceKind::Area;
    a->settings.display = 7;
    run(app::Cmd::ToggleRecording{});
    EXPECT_EQ(a->recorder.kind, RecState::Kind::Starting);
    ASSERT_TRUE(a->recorder.deadline);
    // The countdown is a deadline on the fake clock. The number shown follows from the time left:
    // 3 at the start, 2 after one second, 1 after two, and the capture starts when three have
    // passed.
    EXPECT_EQ(*a->recorder.deadline, clock + 3s);
    EXPECT_EQ(script->bars_opened, 1);
    EXPECT_EQ(script->last_setup.display, 7u);
    EXPECT_EQ(script->starts, 0);
    EXPECT_EQ(a->status_label(), "3");
    ASSERT_FALSE(script->bar_states.empty());
    EXPECT_EQ(script->bar_states.back().countdown, 3);

    clock += 1s;
    a->tick();
    EXPECT_EQ(script->bar_states.back().countdown, 2);
    clock += 1s;
    a->tick();
    EXPECT_EQ(script->bar_states.back().countdown, 1);
    EXPECT_EQ(script->starts, 0);
    clock += 1s;
    a->tick();
    EXPECT_EQ(script->starts, 1);
    EXPECT_EQ(a->recorder.kind, RecState::Kind::Running);
    EXPECT_FALSE(a->recorder.deadline);
    // Once running, the bar has no countdown and shows the recorded time instead, starting from
    // zero.
    EXPECT_EQ(script->bar_states.back(), (app::BarState{std::nullopt, "00:00", false}));
    // The settings were saved before the start.
    EXPECT_TRUE(std::filesystem::exists(app::home::settings_path()));
}

TEST_F(Tick, WithoutACountdownTheCaptureStartsInTheSameTick) {
    a->settings.countdown = false;
    run(app::Cmd::ToggleRecording{});
    EXPECT_EQ(script->starts, 1);
    EXPECT_EQ(a->recorder.kind, RecState::Kind::Running);
}

TEST_F(Tick, TheRecordShortcutDuringTheCountdownCancelsIt) {
    a->settings.countdown = true;
    run(app::Cmd::ToggleRecording{});
    clock += 1s;
    run(app::Cmd::ToggleRecording{});
    EXPECT_EQ(a->recorder.kind, RecState::Kind::Idle);
    EXPECT_EQ(script->bars_closed, 1);
    EXPECT_EQ(a->bar_origin, (app::ScreenPoint{40, 60}));
    EXPECT_EQ(queued(), std::vector<std::string>{"ShowWindow"});
    // Well past the old deadline, to show that the cancelled countdown cannot start a capture
    // later.
    clock += 5s;
    a->tick();
    EXPECT_EQ(script->starts, 0);
}

TEST_F(Tick, RestartDuringTheCountdownStartsItAgainWithTheSameBar) {
    a->settings.countdown = true;
    run(app::Cmd::ToggleRecording{});
    clock += 2s;
    run(app::Cmd::Restart{});
    EXPECT_EQ(a->recorder.kind, RecState::Kind::Starting);
    // The full three seconds count from the restart, not the one second that was left.
    EXPECT_EQ(*a->recorder.deadline, clock + 3s);
    EXPECT_EQ(script->bars_opened, 1);
    EXPECT_EQ(script->bars_closed, 0);
    // An empty queue means no ShowWindow: the main window stays away during a restart.
    EXPECT_TRUE(queued().empty());
}

TEST_F(Tick, RestartWhileRunningDiscardsTheTakeAtOnceAndKeepsTheBar) {
    a->settings.countdown = false;
    run(app::Cmd::ToggleRecording{});
    // Without a countdown one tick does it all: the old take is cancelled, not saved, and a second
    // start follows.
    run(app::Cmd::Restart{});
    EXPECT_EQ(script->cancels, 1);
    EXPECT_EQ(script->starts, 2);
    EXPECT_EQ(a->recorder.kind, RecState::Kind::Running);
    EXPECT_EQ(script->bars_closed, 0);
    a->recorder = RecState{};
    run(app::Cmd::Restart{});  // idle: nothing
    EXPECT_EQ(script->starts, 2);
}

TEST_F(Tick, PauseTogglesOnlyWhileRunning) {
    run(app::Cmd::TogglePause{});  // idle: dropped
    EXPECT_FALSE(script->paused);
    a->settings.countdown = false;
    run(app::Cmd::ToggleRecording{});
    run(app::Cmd::TogglePause{});
    EXPECT_TRUE(script->paused);
    EXPECT_TRUE(script->bar_states.back().paused);
    run(app::Cmd::TogglePause{});
    EXPECT_FALSE(script->paused);
}

TEST_F(Tick, TheRecordedTimeReadsMinutesAndHours) {
    a->settings.countdown = false;
    run(app::Cmd::ToggleRecording{});
    // One second short of an hour, the longest time shown without an hours part.
    script->elapsed = 3599;
    a->tick();
    EXPECT_EQ(script->bar_states.back().elapsed, "59:59");
    // 3723.9 is one hour, two minutes and 3.9 seconds; the fraction is dropped, not rounded up.
    script->elapsed = 3723.9;
    a->tick();
    EXPECT_EQ(a->status_label(), "1:02:03");
}

TEST_F(Tick, AStopSavesOnAThreadAndItsPackageIsTakenByTheNextTick) {
    a->settings.countdown = false;
    run(app::Cmd::ToggleRecording{});
    run(app::Cmd::ToggleRecording{});
    // The recorder is idle as soon as the stop is handed to its thread. `stop_pending` is what
    // tells that the recording is still being saved.
    EXPECT_TRUE(a->stop_pending);
    EXPECT_EQ(a->recorder.kind, RecState::Kind::Idle);
    EXPECT_EQ(script->bars_closed, 1);
    ASSERT_TRUE(stop_result_ready());
    a->tick();
    EXPECT_FALSE(a->stop_pending);
    EXPECT_EQ(script->stops, 1);
    EXPECT_FALSE(a->error_banner);  // no GPU in this test: the open is dropped quietly
    // The tick must have emptied the slot, or the same package would be taken again. The lock is
    // needed because the slot is shared with the stop thread.
    std::lock_guard l(a->stop_result->mutex);
    EXPECT_FALSE(a->stop_result->result);
}

// The demo encodes a movie: the click returns at once and a worker builds
// it, a second click meanwhile starts no second build, and the tick after it
// is ready takes it.
TEST_F(Tick, TheDemoIsBuiltOnAWorkerAndTakenByTheTickAfterIt) {
    a->handle_action(app::HomeAction::Demo{});
    EXPECT_TRUE(a->demo_pending);
    a->handle_action(app::HomeAction::Demo{});
    bool ready = false;
    // The build encodes the demo's movie: minutes on a machine that other
    // builds and tests load (two were once not enough): nine, inside the
    // test time limit.
    for (int i = 0; i < 108000 && !ready; ++i) {
        {
            std::lock_guard l(a->demo_result->mutex);
            ready = a->demo_result->result.has_value();
        }
        if (!ready) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(ready);
    {
        // The inner block lets go of the lock before the tick below takes the result.
        std::lock_guard l(a->demo_result->mutex);
        ASSERT_TRUE(*a->demo_result->result) << a->demo_result->result->error().joined();
        EXPECT_EQ(**a->demo_result->result, a->settings.dir() / "Vellamor Demo.vellamor");
    }
    a->tick();
    EXPECT_FALSE(a->demo_pending);
    EXPECT_FALSE(a->error_banner);  // no GPU in this test: the open is dropped quietly
    EXPECT_TRUE(std::filesystem::is_directory(a->settings.dir() / "Vellamor Demo.vellamor"));
    // One build only: no other package, and no half-built one left beside it.
    const auto entries = std::distance(std::filesystem::directory_iterator(a->settings.dir()),
                                       std::filesystem::directory_iterator());
    EXPECT_EQ(entries, 1);
}

TEST_F(Tick, NoNewRecordingStartsWhileTheLastOneIsSaving) {
    a->settings.countdown = false;
    // The closed gate holds the stop thread, so the recording is certain to be still saving when
    // the third toggle arrives.
    script->stop_gate = std::make_shared<Gate>();
    run(app::Cmd::ToggleRecording{});
    run(app::Cmd::ToggleRecording{});
    ASSERT_TRUE(a->stop_pending);
    run(app::Cmd::ToggleRecording{});
    EXPECT_EQ(script->starts, 1);
    EXPECT_EQ(a->recorder.kind, RecState::Kind::Idle);
    script->stop_gate->release();
    ASSERT_TRUE(stop_result_ready());
    // The toggle made during the saving is dropped, not kept for later: this tick starts nothing,
    // and it takes a new toggle to reach the second start.
    a->tick();
    EXPECT_FALSE(a->stop_pending);
    run(app::Cmd::ToggleRecording{});
    EXPECT_EQ(script->starts, 2);
}

TEST_F(Tick, AFailedStartShowsTheErrorAndBringsTheWindowBack) {
    a->settings.countdown = false;
    script->start_error = "no display to record";
    // Without screen access the failure also brings up the access notice, beside the error itself.
    script->access = false;
    run(app::Cmd::ToggleRecording{});
    EXPECT_EQ(a->recorder.kind, RecState::Kind::Idle);
    EXPECT_EQ(a->error_banner, "Couldn't start recording: no display to record");
    EXPECT_EQ(a->access_banner, std::string(app::kAccessBanner));
    // The bar opens before the capture is tried, so a failed start has to close it again.
    EXPECT_EQ(script->bars_closed, 1);
    EXPECT_EQ(queued(), std::vector<std::string>{"ShowWindow"});
    // A start clears the old banner; a failure while capture is allowed clears the notice.
    script->access = true;
    run(app::Cmd::ToggleRecording{});
    EXPECT_FALSE(a->access_banner);
}

TEST_F(Tick, ARecorderFailureStopsTheRecordingAndAFailedStopIsShown) {
    a->settings.countdown = false;
    run(app::Cmd::ToggleRecording{});
    script->take_error = "the disk is full";
    // Set before the tick because the stop thread reads it without a lock. The added context comes
    // first in the message, followed by the cause: "finishing the movie: no frames".
    script->stop_result = util::fail(util::Error("no frames").context("finishing the movie"));
    a->tick();
    EXPECT_EQ(a->error_banner, "Recording stopped: the disk is full");
    EXPECT_TRUE(a->stop_pending);
    ASSERT_TRUE(stop_result_ready());
    a->tick();
    EXPECT_FALSE(a->stop_pending);
    // The message of the failed stop takes the place of the one that ended the recording.
    EXPECT_EQ(a->error_banner, "Recording failed: finishing the movie: no frames");
}

TEST_F(Tick, AStopThatFaultsIsReportedAsACrashAndANewerResultReplacesAnOlder) {
    a->settings.countdown = false;
    run(app::Cmd::ToggleRecording{});
    {
        // An older result nobody took yet.
        std::lock_guard l(a->stop_result->mutex);
        a->stop_result->result = std::filesystem::path("/nowhere/Old.vellamor");
    }
    script->stop_throws = true;
    run(app::Cmd::ToggleRecording{});
    // Waits in two steps: first for the stop to be counted, which happens just before it throws,
    // then for the thread to put its report in the slot.
    for (int i = 0; i < 2000 && script->stops == 0; ++i) std::this_thread::sleep_for(5ms);
    bool replaced = false;
    for (int i = 0; i < 2000 && !replaced; ++i) {
        {
            std::lock_guard l(a->stop_result->mutex);
            // A crash is stored as a plain string and a finished stop as a result, so the type
            // alone shows that the older path was replaced.
            replaced = a->stop_result->result && std::holds_alternative<std::string>(*a->stop_result->result);
        }
        if (!replaced) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(replaced);
    a->tick();
    // The banner has a fixed text; the exception's own words do not appear in it.
    EXPECT_EQ(a->error_banner, "Recording failed: saving the recording crashed");
    EXPECT_FALSE(a->stop_pending);
}

TEST_F(Tick, AStartCalledOffWhileItRanIsCancelled) {
    // The flow's start runs while the capture was taken back to Idle.
    a->settings.countdown = false;
    a->recorder.kind = RecState::Kind::Idle;
    // Called directly with the recorder idle, as if the start had been called off meanwhile. The
    // flow still delivers a take, which must be cancelled at once or it would go on recording with
    // no owner.
    a->begin_capture();
    EXPECT_EQ(script->starts, 1);
    EXPECT_EQ(script->cancels, 1);
    EXPECT_EQ(a->recorder.kind, RecState::Kind::Idle);
}

TEST_F(Tick, CancelDiscardsOnAThreadAndShowsTheWindow) {
    a->settings.countdown = false;
    run(app::Cmd::ToggleRecording{});
    run(app::Cmd::Cancel{});
    EXPECT_EQ(a->recorder.kind, RecState::Kind::Idle);
    // A discarded take leaves nothing to save, so no result is waited for. The cancel itself runs
    // on a thread, hence the wait below.
    EXPECT_FALSE(a->stop_pending);
    EXPECT_EQ(queued(), std::vector<std::string>{"ShowWindow"});
    for (int i = 0; i < 2000 && script->cancels == 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(script->cancels, 1);
}

TEST_F(Tick, QuitGivesUpOnAStopThatNeverEndsAfterSixtySeconds) {
    a->settings.countdown = false;
    script->stop_gate = std::make_shared<Gate>();
    run(app::Cmd::ToggleRecording{});
    const app::Instant before = clock;
    // The quit stops the recording and then waits for it inside this one tick. The gate stays
    // shut, so the wait runs to its limit: 3000 sleeps of 20 ms make 60 seconds of fake time.
    run(app::Cmd::Quit{});
    EXPECT_TRUE(a->quit_requested);
    // Still pending: the quit goes ahead although the stop has not finished.
    EXPECT_TRUE(a->stop_pending);
    EXPECT_GE(clock - before, 60s);
    EXPECT_LE(clock - before, 60s + 20ms);
    EXPECT_EQ(sleeps, 3000);
}

TEST_F(Tick, QuitDuringTheCountdownStopsNothing) {
    a->settings.countdown = true;
    run(app::Cmd::ToggleRecording{});
    run(app::Cmd::Quit{});
    EXPECT_TRUE(a->quit_requested);
    // No take exists yet during a countdown, so there is nothing to wait for and no sleep.
    EXPECT_EQ(sleeps, 0);
    EXPECT_EQ(script->stops, 0);
    EXPECT_EQ(a->recorder.kind, RecState::Kind::Idle);
}

TEST_F(Tick, ACommandQueuedByACommandRunsInTheNextTick) {
    run(app::Cmd::Record{app::home::SourceKind::Window});
    EXPECT_EQ(a->settings.source, app::home::SourceKind::Window);
    // Taken out here instead of ticking, so the follow-up command can be inspected without being
    // run.
    auto next = app::take_queue();
    ASSERT_EQ(next.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<app::Cmd::PickWindow>(next[0].v));
    EXPECT_TRUE(std::get<app::Cmd::PickWindow>(next[0].v).record_after);
    run(app::Cmd::Record{app::home::SourceKind::Display});
    // A display needs no picking, so the command that follows is the toggle itself.
    EXPECT_EQ(queued(), std::vector<std::string>{"ToggleRecording"});
    // Not while a recording starts or runs.
    a->settings.countdown = true;
    run(app::Cmd::ToggleRecording{});
    run(app::Cmd::Record{app::home::SourceKind::Area});
    EXPECT_TRUE(queued().empty());
}

TEST_F(Tick, WhatsNewFromTheMenuShowsTheFirstLaunchSubtitle) {
    // Set beforehand so that the test sees the menu command clear it.
    a->whats_new.updated = true;
    run(app::Cmd::ShowWhatsNew{});
    EXPECT_TRUE(a->whats_new.open);
    EXPECT_FALSE(a->whats_new.updated);
}

// The key-logging question: asked in the window before the first recording
// that would log keys; the recording waits for the answer.
class KeyQuestion : public Tick {
protected:
    // Replaces the stored answer with one held in the fixture. Keeping an answer records it in
    // `kept` and makes it the stored one, so later questions see it. The countdown is off so that
    // a start shows in the tick that causes it.
    KeyQuestion() {
        a->settings.countdown = false;
        a->services.key_answer = [this] { return stored; };
        a->services.keep_key_answer = [this](bool yes) {
            kept.push_back(yes);
            stored = yes;
            return util::Status{};
        };
    }
    // Empty means the question has not been answered, which differs from a stored no.
    std::optional<bool> stored;
    std::vector<bool> kept;
};

TEST_F(KeyQuestion, AYesIsKeptAndStartsTheWaitingRecording) {
    run(app::Cmd::ToggleRecording{});
    ASSERT_TRUE(a->key_question);
    // The toggle opens the question instead of starting, and this flag remembers that a recording
    // is waiting for the answer.
    EXPECT_TRUE(a->key_question->start_after);
    EXPECT_EQ(a->recorder.kind, RecState::Kind::Idle);
    EXPECT_EQ(script->starts, 0);

    a->answer_key_logging(true);
    EXPECT_FALSE(a->key_question);
    EXPECT_EQ(kept, std::vector<bool>{true});
    EXPECT_EQ(a->settings.key_logging, true);
    EXPECT_EQ(script->starts, 0);  // not inside the drawing pass that took the answer
    a->tick();
    EXPECT_EQ(script->starts, 1);
    EXPECT_EQ(a->recorder.kind, RecState::Kind::Running);
}

TEST_F(KeyQuestion, ANoStartsTheRecordingWithoutKeysAndIsNotAskedAgain) {
    run(app::Cmd::ToggleRecording{});
    ASSERT_TRUE(a->key_question);
    a->answer_key_logging(false);
    EXPECT_EQ(kept, std::vector<bool>{false});
    // A no is kept as an answer too. The recording still starts, just without key logging.
    EXPECT_EQ(a->settings.key_logging, false);
    a->tick();
    EXPECT_EQ(script->starts, 1);
    run(app::Cmd::ToggleRecording{});  // stop
    ASSERT_TRUE(stop_result_ready());
    // The finished stop has to be taken first, as no new recording starts while one is still
    // saving.
    a->tick();
    run(app::Cmd::ToggleRecording{});
    EXPECT_FALSE(a->key_question);
    EXPECT_EQ(script->starts, 2);
}

TEST_F(KeyQuestion, NothingIsAskedWithoutKeysOrAfterAnAnswerFromTheTerminal) {
    // With keys turned off there is nothing to ask, so the recording starts although no answer is
    // stored.
    a->settings.keys = false;
    run(app::Cmd::ToggleRecording{});
    EXPECT_FALSE(a->key_question);
    EXPECT_EQ(script->starts, 1);
    run(app::Cmd::ToggleRecording{});
    ASSERT_TRUE(stop_result_ready());
    a->tick();

    // `permissions --request` answered while the application ran.
    a->settings.keys = true;
    stored = true;
    run(app::Cmd::ToggleRecording{});
    EXPECT_FALSE(a->key_question);
    EXPECT_EQ(a->settings.key_logging, true);
    EXPECT_EQ(script->starts, 2);
    // The answer came from elsewhere and is already stored, so the application copies it into its
    // settings without writing it back.
    EXPECT_TRUE(kept.empty());
}

TEST_F(KeyQuestion, TickingTheBoxAfterANoAsksWithoutRecording) {
    stored = false;
    a->settings.key_logging = false;
    // Asked from the settings box, not by a recording, so `start_after` stays false and the yes
    // starts nothing.
    a->handle_action(app::HomeAction::AskKeyLogging{});
    ASSERT_TRUE(a->key_question);
    EXPECT_FALSE(a->key_question->start_after);
    a->answer_key_logging(true);
    EXPECT_EQ(a->settings.key_logging, true);
    EXPECT_TRUE(a->settings.keys);
    a->tick();
    EXPECT_EQ(script->starts, 0);
}

// The question as the main window shows it: the recording waits behind it,
// "Don't Record Keys" lets it start, and the home window's box then shows
// unticked with the reason; ticking it asks again and a yes ticks it.
TEST_F(KeyQuestion, TheMainWindowAsksAndShowsTheBoxOffWithTheReasonAfterANo) {
    REQUIRE_GPU();
    test_support::HeadlessGui gui({1320, 840}, true, 1);
    gui.pass_through = true;  // the views make their own windows
    std::map<std::string, app::widgets::Report> seen;
    // Each pass clears the reports first, so `seen` describes the latest pass only and a widget
    // that is no longer drawn is missing from it. The key is the kind and the label, such as
    // "checkbox:Record key presses".
    auto draw = [&] {
        seen.clear();
        app::widgets::set_observer([&](const app::widgets::Report& r) {
            seen[std::string(r.kind) + ":" + r.label] = r;
        });
        a->draw_main();
    };
    auto click = [&](const std::string& key) {
        ASSERT_TRUE(seen.count(key)) << key;
        // The rectangle is read before the next pass, because that pass clears the map and leaves
        // this reference dangling.
        const auto& r = seen.at(key);
        gui.point((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
        gui.pass(draw);
        // Press and release fall in separate passes, after one with the pointer resting on the
        // widget, so that ImGui sees a whole click.
        gui.mouse_down = true;
        gui.pass(draw);
        gui.mouse_down = false;
        gui.pass(draw, 1e-6);
    };
    const std::string box = "checkbox:Record key presses";
    const std::string reason = "caption:" + std::string(app::home::kKeysRefusedCaption);

    // Not asked yet: the box shows the setting, ticked.
    gui.pass(draw);
    ASSERT_TRUE(seen.count(box));
    EXPECT_TRUE(seen.at(box).selected);
    EXPECT_FALSE(seen.count(reason));

    run(app::Cmd::ToggleRecording{});
    ASSERT_TRUE(a->key_question);
    EXPECT_EQ(script->starts, 0);
    gui.pass(draw);
    gui.pass(draw);
    ASSERT_TRUE(seen.count("primary:Record Key Presses"));
    click("button:Don't Record Keys");
    EXPECT_FALSE(a->key_question);
    EXPECT_EQ(kept, std::vector<bool>{false});
    a->tick();
    EXPECT_EQ(script->starts, 1);
    run(app::Cmd::ToggleRecording{});  // stop
    // The saved recording is taken before the home window is looked at again.
    ASSERT_TRUE(stop_result_ready());
    a->tick();

    gui.pass(draw);
    gui.pass(draw);
    EXPECT_FALSE(seen.count("primary:Record Key Presses"));
    ASSERT_TRUE(seen.count(box));
    EXPECT_FALSE(seen.at(box).selected);
    EXPECT_TRUE(seen.count(reason));

    // Ticking the box asks again; a yes ticks it and the reason goes.
    click(box);
    ASSERT_TRUE(a->key_question);
    EXPECT_FALSE(a->key_question->start_after);
    gui.pass(draw);
    gui.pass(draw);
    click("primary:Record Key Presses");
    EXPECT_FALSE(a->key_question);
    EXPECT_EQ(kept, (std::vector<bool>{false, true}));
    a->tick();
    EXPECT_EQ(script->starts, 1);  // the box starts no recording
    gui.pass(draw);
    EXPECT_TRUE(seen.at(box).selected);
    EXPECT_FALSE(seen.count(reason));
    // The observer refers to `seen`, a local of this test, and must not outlive it.
    app::widgets::set_observer(nullptr);
}

TEST(KeyAnswer, TheWindowKeepsTheAnswerThatPermissionsReads) {
    test_support::TempHome home;
    app::Services services;
    // Uses the real storage instead of the fixture's, in a temporary home where no answer is
    // stored yet. The checks go both ways: the window's yes is read by the permission code, and a
    // no set there is read back by the window.
    app::use_stored_key_answer(services);
    EXPECT_EQ(services.key_answer(), std::nullopt);
    ASSERT_TRUE(services.keep_key_answer(true));
    EXPECT_EQ(capture::tcc::input_monitoring(), capture::tcc::Status::Granted);
    EXPECT_EQ(services.key_answer(), true);
    ASSERT_TRUE(capture::tcc::set_input_monitoring(false));
    EXPECT_EQ(services.key_answer(), false);
}

}  // namespace
