// The live slots' rules, with start and stop threads that run only when the
// test lets them and a clock the test moves; and the keys the three slots
// want for the settings and the window's state.
#include <algorithm>
#include <deque>
#include <thread>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/home/slots.h"
#include "test_support/pulse.h"
#include "test_support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = app::SlotClock;

// A live value that counts how many of its kind are alive.
struct Value {
    // Shared with the harness, so the count can still be read after the value is gone. Null marks
    // a value that has been moved from and no longer counts.
    std::shared_ptr<int> alive;
    int id = 0;
    Value(std::shared_ptr<int> a, int i) : alive(std::move(a)), id(i) { ++*alive; }
    // The count is not raised: the source gives up its share and its destructor then finds null.
    // Counting here too would leave the total too high after every move.
    Value(Value&& o) noexcept : alive(std::move(o.alive)), id(o.id) {}
    Value& operator=(Value&& o) noexcept {
        // The value being overwritten ends here, so it leaves the count before the new share is
        // taken.
        release();
        alive = std::move(o.alive);
        id = o.id;
        return *this;
    }
    ~Value() { release(); }
    // Clearing the pointer makes a second call harmless, so one value is never taken off the count
    // twice.
    void release() {
        if (alive) --*alive;
        alive.reset();
    }
};

// Drives a slot without threads or waiting. The usual round is: step with a wish, move t on by 300
// ms, step again to queue the start, run_jobs to carry it out, and step once more so that the slot
// collects the result.
struct Harness {
    app::Slot<std::string, Value> slot;
    std::deque<std::function<void()>> jobs;  // threads not yet run
    std::vector<std::string> reports;
    int wakes = 0;
    int starts = 0;
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    std::function<util::Result<Value>(const std::string&)> behaviour;
    Clock::time_point t = Clock::time_point(10s);
    // Makes spawn return false, as when the system has no thread to give.
    bool refuse_threads = false;

    // The hooks hold this, so a harness has to stay where it was built and must not be copied or
    // moved.
    Harness() {
        slot.hooks.spawn = [this](std::function<void()> job) {
            if (refuse_threads) return false;
            jobs.push_back(std::move(job));
            return true;
        };
        slot.hooks.wake = [this] { ++wakes; };
        slot.hooks.report = [this](const std::string& line) { reports.push_back(line); };
        behaviour = [this](const std::string& key) -> util::Result<Value> {
            // Any key that begins with "bad" fails; the others give a value numbered by how many
            // starts there have been.
            if (key.starts_with("bad")) return util::fail(util::Error("display not found").context("starting"));
            return Value(alive, starts);
        };
    }
    // Passes on what update returns. The counter is raised inside the start function, so starts
    // changes when run_jobs runs the job, not when the job is queued.
    bool step(std::optional<std::string> want) {
        return slot.update(want, "live preview", [this](const std::string& k) {
            ++starts;
            return behaviour(k);
        }, t);
    }
    // Each job is taken out of the queue before it runs, so a job may queue another, which is run
    // in the same call.
    void run_jobs() {
        while (!jobs.empty()) {
            auto j = std::move(jobs.front());
            jobs.pop_front();
            j();
        }
    }
};

TEST(Slot, AStartWaitsUntilTheWishHasSettledForThreeHundredMilliseconds) {
    Harness h;
    h.step("a");
    EXPECT_FALSE(h.slot.pending);
    // One millisecond short. The next step reaches exactly 300 ms, and that is enough.
    h.t += 299ms;
    h.step("a");
    EXPECT_FALSE(h.slot.pending);
    h.t += 1ms;
    h.step("a");
    ASSERT_TRUE(h.slot.pending);
    EXPECT_EQ(h.jobs.size(), 1u);
    // Running the job finishes the start and wakes the window once, but the value only becomes
    // current at the next step.
    h.run_jobs();
    EXPECT_EQ(h.wakes, 1);
    h.step("a");
    ASSERT_TRUE(h.slot.current);
    EXPECT_EQ(h.slot.current->first, "a");
    EXPECT_EQ(*h.alive, 1);
}

TEST(Slot, AKeyThatFlipsAndFlipsBackWithinTheSettlingTimeStartsNothingNew) {
    Harness h;
    h.step("a");
    h.t += 300ms;
    h.step("a");
    h.run_jobs();
    h.step("a");
    ASSERT_TRUE(h.slot.current);
    h.t += 1s;
    // True because a value was running and had to stop. The stop itself is a queued job, so the
    // count drops only when run_jobs is called.
    EXPECT_TRUE(h.step("b"));  // the running value stops at once, on a thread
    h.t += 100ms;
    // "b" was wanted for just 100 ms and never starts. "a" does not come back at once either: its
    // settling time begins again here, so it is pending only after another 300 ms.
    h.step("a");
    h.run_jobs();
    EXPECT_EQ(*h.alive, 0);
    EXPECT_EQ(h.starts, 1);
    EXPECT_FALSE(h.slot.pending);
    h.t += 300ms;
    h.step("a");
    EXPECT_TRUE(h.slot.pending);
}

TEST(Slot, AFailingKeyIsReportedOnceAndNotRetriedUntilTheWishChanges) {
    Harness h;
    h.step("bad");
    h.t += 300ms;
    h.step("bad");
    h.run_jobs();
    // The first round collects the failure and reports it. The others are each far past the
    // settling time and still must not start or report again.
    for (int i = 0; i < 5; ++i) {
        h.t += 1s;
        h.step("bad");
        h.run_jobs();
    }
    EXPECT_EQ(h.starts, 1);
    ASSERT_EQ(h.reports.size(), 1u);
    // The report puts the program and the slot's label before the error and ends the line; the
    // failure kept in the slot is the error alone.
    EXPECT_EQ(h.reports[0], "vellamor: live preview: starting: display not found\n");
    ASSERT_TRUE(h.slot.failed);
    EXPECT_EQ(h.slot.failed->second, "starting: display not found");
    // Covered and uncovered: one more attempt.
    h.step(std::nullopt);
    // The step with no wish made the slot forget the failure, so the same key counts as new and
    // settles for 300 ms before its second attempt.
    h.step("bad");
    h.t += 300ms;
    h.step("bad");
    h.run_jobs();
    h.step("bad");
    EXPECT_EQ(h.starts, 2);
    EXPECT_EQ(h.reports.size(), 2u);
}

TEST(Slot, AValueThatArrivesAfterItsKeyStoppedBeingWantedIsDropped) {
    Harness h;
    h.step("mic 1");
    h.t += 300ms;
    h.step("mic 1");
    ASSERT_TRUE(h.slot.pending);
    // The wish changes while the first start still runs.
    h.t += 50ms;
    h.step("mic 2");
    h.run_jobs();  // the first start finishes
    // The first value exists now, but it waits to be collected and is not current.
    EXPECT_EQ(*h.alive, 1);
    h.t += 300ms;
    // Two things happen in this one step: the finished start for "mic 1" is collected and dropped,
    // which frees the slot, and "mic 2", wanted for 300 ms by now, is started. With the slot still
    // taken, the second start could not be queued.
    h.step("mic 2");  // collects and drops it, then starts the new one
    EXPECT_FALSE(h.slot.current);
    ASSERT_TRUE(h.slot.pending);
    EXPECT_EQ(h.slot.pending->key, "mic 2");
    h.run_jobs();
    // One alive means the first value is gone and the second has been made.
    EXPECT_EQ(*h.alive, 1);
    h.step("mic 2");
    ASSERT_TRUE(h.slot.current);
    EXPECT_EQ(h.slot.current->first, "mic 2");
}

TEST(Slot, AStartThatDiesSendsAFailureAndFreesTheSlot) {
    struct Case {
        const char* name;
        bool throws;
        bool no_thread;
    };
    // Neither way gives the slot a normal result: in one the start function throws, in the other
    // the job is refused and never runs. Without a failure being recorded, the slot would stay
    // pending for good.
    for (const Case c : {Case{"throws", true, false}, Case{"no thread", false, true}}) {
        SCOPED_TRACE(c.name);
        Harness h;
        if (c.throws) h.behaviour = [](const std::string&) -> util::Result<Value> { throw std::runtime_error("boom"); };
        h.refuse_threads = c.no_thread;
        h.step("a");
        h.t += 300ms;
        h.step("a");
        h.run_jobs();
        h.step("a");
        EXPECT_FALSE(h.slot.pending);
        ASSERT_TRUE(h.slot.failed);
        EXPECT_EQ(h.reports.size(), 1u);
        // An exception's message is kept behind a fixed prefix; with no thread there is no
        // message, so a fixed text is used.
        if (c.throws) EXPECT_EQ(h.slot.failed->second, "the start failed: boom");
        else EXPECT_EQ(h.slot.failed->second, app::kDeadStart);
        // Another key starts normally.
        h.refuse_threads = false;
        // The throwing behaviour is replaced, since it would fail for "b" as well.
        h.behaviour = [&h](const std::string&) -> util::Result<Value> { return Value(h.alive, 7); };
        h.step("b");
        h.t += 300ms;
        h.step("b");
        h.run_jobs();
        h.step("b");
        EXPECT_TRUE(h.slot.current);
    }
}

TEST(Slot, DroppingTheSlotWhileAStartRunsStopsTheLateValue) {
    Harness h;
    // A slot of its own, on the heap, so that it can be destroyed while its job is still queued.
    // The harness only lends its counter and its time.
    auto slot = std::make_unique<app::Slot<std::string, Value>>();
    std::deque<std::function<void()>> jobs;
    slot->hooks.spawn = [&](std::function<void()> job) {
        jobs.push_back(std::move(job));
        return true;
    };
    slot->hooks.wake = [] {};
    auto start = [&h](const std::string&) -> util::Result<Value> { return Value(h.alive, 1); };
    slot->update(std::string("a"), "x", start, h.t);
    // A second later, well past the settling time, so this call queues the start.
    slot->update(std::string("a"), "x", start, h.t + 1s);
    ASSERT_EQ(jobs.size(), 1u);
    slot.reset();
    // The slot no longer exists, so the job must not touch it. The job object stays in the queue,
    // which means a count of 0 also shows that it does not hold on to the value.
    jobs.front()();
    EXPECT_EQ(*h.alive, 0);
}

// --- the wanted keys ---

using app::home::LiveConditions;
using app::home::SourceKind;
namespace preview = capture::preview;

// Conditions under which everything may run; each test changes one of them, so a missing key can
// be put down to that change.
LiveConditions live() {
    LiveConditions c;
    c.window_visible = true;
    return c;
}

TEST(LiveKeys, NothingRunsWhileTheWindowIsAwayOrTheEditorOrARecordingHasIt) {
    app::home::Settings s;
    s.camera = true;
    s.mic = true;
    auto hidden = live();
    hidden.window_visible = false;
    auto covered = live();
    covered.occluded = true;
    auto editing = live();
    editing.editor_open = true;
    auto recording = live();
    recording.idle = false;
    auto saving = live();
    saving.stop_pending = true;
    // Camera and microphone are switched on in the settings, so each condition alone is enough to
    // stop all three.
    for (const auto& c : {hidden, covered, editing, recording, saving}) {
        const auto k = app::home::wanted_keys(s, c, {});
        EXPECT_FALSE(k.screen);
        EXPECT_FALSE(k.camera);
        EXPECT_FALSE(k.mic);
    }
    // The counterpart: the same settings want all three keys once nothing stands in the way.
    const auto k = app::home::wanted_keys(s, live(), {});
    EXPECT_TRUE(k.screen && k.camera && k.mic);
}

TEST(LiveKeys, TheScreenKeyFollowsTheSource) {
    struct Case {
        const char* name;
        std::function<void(app::home::Settings&)> set;
        bool permitted;
        std::optional<app::home::ScreenKey> want;
    };
    // The flag in each key is whether sound is wanted. A device needs no screen permission and has
    // the flag off, though system audio is on by default. An area counts from 8 on each side, so
    // 7.9 gives no key even at a height of 300.
    const std::vector<Case> cases = {
        {"display", [](auto& s) { s.display = 7; }, true, app::home::ScreenKey{preview::Display{7}, true}},
        {"display, sound off",
         [](auto& s) {
             s.system_audio = false;
         },
         true, app::home::ScreenKey{preview::Display{0}, false}},
        {"no capture", [](auto&) {}, false, std::nullopt},
        {"window", [](auto& s) { s.source = SourceKind::Window, s.window = 42u; }, true,
         app::home::ScreenKey{preview::Window{42}, true}},
        {"no window", [](auto& s) { s.source = SourceKind::Window; }, true, std::nullopt},
        {"area", [](auto& s) { s.source = SourceKind::Area, s.area = {10, 20, 8, 8}; }, true,
         app::home::ScreenKey{preview::Area{0, {10, 20, 8, 8}}, true}},
        {"narrow area", [](auto& s) { s.source = SourceKind::Area, s.area = {10, 20, 7.9, 300}; }, true,
         std::nullopt},
        {"device", [](auto& s) { s.source = SourceKind::Device, s.ios_device = "X1"; }, false,
         app::home::ScreenKey{preview::Device{"X1"}, false}},
        {"no device", [](auto& s) { s.source = SourceKind::Device; }, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::home::Settings s;
        c.set(s);
        auto cond = live();
        cond.screen_permitted = c.permitted;
        EXPECT_EQ(app::home::wanted_keys(s, cond, {}).screen, c.want);
    }
}

TEST(LiveKeys, TheMicrophoneIsNamedByItsIdAndNeverMetersDuringTheSelfTest) {
    const std::vector<capture::camera::Device> mics = {{"alsa_input.usb", "USB Mic"}, {"alsa_input.pci", "Built-in"}};
    app::home::Settings s;
    s.mic = true;
    // Wanted with no name, which stands for the default microphone; this differs from having no
    // key, which means no meter.
    EXPECT_EQ(app::home::wanted_keys(s, live(), mics).mic, std::optional<app::home::MicKey>(app::home::MicKey{}));
    s.mic_id = "alsa_input.pci";
    // The settings hold the id while the key holds the name, so the id is looked up in the list:
    // "alsa_input.pci" becomes "Built-in".
    EXPECT_EQ(app::home::wanted_keys(s, live(), mics).mic, std::optional<app::home::MicKey>("Built-in"));
    s.mic_id = "gone";
    // An id missing from the list, as after unplugging, falls back to the default instead of
    // turning the meter off.
    EXPECT_EQ(app::home::wanted_keys(s, live(), mics).mic, std::optional<app::home::MicKey>(app::home::MicKey{}));
    auto selftest = live();
    selftest.selftest = true;
    EXPECT_FALSE(app::home::wanted_keys(s, selftest, mics).mic);
    s.mic = false;
    EXPECT_FALSE(app::home::wanted_keys(s, live(), mics).mic);
}

TEST(LiveKeys, TheCameraKeyCarriesTheChosenCamera) {
    app::home::Settings s;
    EXPECT_FALSE(app::home::wanted_keys(s, live(), {}).camera);
    s.camera = true;
    // Switched on with no id still gives a key, for a camera left unnamed.
    EXPECT_EQ(app::home::wanted_keys(s, live(), {}).camera, preview::Source(preview::Camera{}));
    s.camera_id = "usb-cam";
    EXPECT_EQ(app::home::wanted_keys(s, live(), {}).camera, preview::Source(preview::Camera{"usb-cam"}));
}

TEST(LiveKeys, ThePreviewIsShownAtPointsAndFillsTheCanvasInLightMode) {
    // Width in the upper 32 bits, height in the lower, so 1600 × 900 here.
    const uint64_t canvas = (uint64_t(1600) << 32) | 900;
    // Pixels divided by the scale: 1280 / 2 = 640 and 720 / 2 = 360.
    auto p = app::home::preview_points(1280, 720, 2, false, canvas);
    EXPECT_FLOAT_EQ(p.x, 640);
    EXPECT_FLOAT_EQ(p.y, 360);
    // Light mode enlarges the picture by canvas over pixels, 1600 / 1280 = 1.25, and 900 / 720
    // gives the same.
    p = app::home::preview_points(1280, 720, 2, true, canvas);
    EXPECT_FLOAT_EQ(p.x, 640 * 1.25f);
    EXPECT_FLOAT_EQ(p.y, 360 * 1.25f);
    // The canvas is half the picture, which would give a factor of 0.5; it is held at 1, so the
    // width stays 1280.
    p = app::home::preview_points(1280, 720, 1, true, (uint64_t(640) << 32) | 360);  // never shrunk here
    EXPECT_FLOAT_EQ(p.x, 1280);
}

}  // namespace

// The microphone slot with the real meter, on a private sound server whose
// microphone hears what its sink plays.

namespace {

TEST(MicSlot, TheMeterRisesWhileSpeechPlaysIntoTheMicrophone) {
    // Declared before the slot and therefore destroyed after it, so the server outlives the meter
    // that listens to it.
    test_support::PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    test_support::TempDir dir;
    const auto wav = dir.path() / "speech.wav";
    ASSERT_TRUE(test_support::make_speech(wav, "the level meter moves while I speak into it"));

    app::Slot<app::home::MicKey, capture::meter::MicMeter> slot;
    // Nothing needs waking, because the loop below polls. The spawn hook is not replaced here,
    // unlike in the harness.
    slot.hooks.wake = [] {};
    std::vector<std::string> reports;
    slot.hooks.report = [&](const std::string& line) { reports.push_back(line); };
    const auto want = std::optional<app::home::MicKey>(app::home::MicKey{"TestMic"});
    const auto deadline = Clock::now() + 60s;
    // Repeated updates on the real clock let the wish settle and then collect the result. The loop
    // also ends on a failure, so a broken start shows its report instead of using up the 60
    // seconds.
    while (!slot.current && !slot.failed && Clock::now() < deadline) {
        slot.update(want, "mic meter", app::home::start_mic, Clock::now());
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(slot.current) << (reports.empty() ? "timed out" : reports.front());
    // Refers into the slot, so it must not be used once the last update has emptied current.
    auto& meter = slot.current->second;
    (void)meter.take_level();
    const pid_t player = pulse.start_play(wav);
    float peak = 0;
    const auto listen_until = Clock::now() + 30s;
    // Keeps the loudest reading and stops at the first that reaches 0.02, so a pass is quick and
    // only silence takes the full 30 seconds.
    while (peak < 0.02f && Clock::now() < listen_until) {
        std::this_thread::sleep_for(50ms);
        peak = std::max(peak, meter.take_level());
    }
    EXPECT_TRUE(test_support::PulseServer::wait_play(player));
    EXPECT_GE(peak, 0.02f);
    // Nothing wanted: the meter stops (on a thread of its own).
    EXPECT_TRUE(slot.update(std::nullopt, "mic meter", app::home::start_mic, Clock::now()));
    // Empty as soon as update returns, without waiting for the meter to finish stopping.
    EXPECT_FALSE(slot.current);
}

}  // namespace
