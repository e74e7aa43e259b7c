/*
 * Runs one recording from opening the movie to closing it. Session::start creates the sink, places
 * it in the shared state, starts the sources that push into that state and last of all the clock
 * thread, which emits the slots that are due. The sink is reached through `with` on the shared
 * state until it is taken out, once the clock has been joined and the sources stopped. It leaves
 * in one of two ways: finish completes the movie, or the destructor of State discards it when
 * finish was not reached, which also covers a start that fails halfway.
 */
#include "capture/record.h"

#include <fmt/format.h>

#include <cstdio>

#include "capture/camera.h"
#include "capture/mic.h"
#include "capture/pattern.h"
#include "hw/hw.h"
#include "platform/activity.h"
#include "platform/clock.h"
#include "util/num.h"

namespace capture::record {

// Adds 25 ms to the largest delay and holds the sum between 0.05 and 0.3 s: a delay of 0.1 gives
// 0.125, a delay of 0 gives 0.05, and 0.5 gives 0.3.
double clock_lag(double max_delay) { return std::min(std::max(max_delay + 0.025, 0.05), 0.3); }

// A rate of 0 counts as 1, so the division is defined. At 60 fps the clock wakes every 16.7 ms in
// light mode and every 8.3 ms otherwise.
double clock_period(uint32_t fps, bool light) {
    const double f = std::max<uint32_t>(fps, 1);
    return light ? 1.0 / f : 1.0 / (2.0 * f);
}

// Gathers every missing permission before failing, so one message names them all. The test pattern
// needs no screen access, and a microphone or camera that is present but empty (the default
// device) still needs its permission.
util::Status check_permissions(const Options& options, const Access& access) {
    std::vector<std::string> missing;
    if (!options.pattern && !access.screen) missing.emplace_back("Screen & System Audio Recording");
    if (options.mic && !access.microphone) missing.emplace_back("Microphone");
    if (options.overlay_camera && !access.camera) missing.emplace_back("Camera");
    if (missing.empty()) return {};
    return util::failf(
        "missing permission(s): {}\n  run `vellamor permissions --request`, then check that DISPLAY names an X "
        "display you may use, that the sound server (PulseAudio or PipeWire) is running, and that you may open "
        "/dev/video*",
        fmt::join(missing, ", "));
}

// Everything a running session owns. The clock thread must be joined before this is destroyed,
// since destroying a joinable std::thread ends the process; both ways out go through stop_clock
// for that reason.
struct Session::State {
    std::shared_ptr<Shared> shared;
    std::unique_ptr<ScreenSource> screen;
    std::optional<pattern::Synth> synth;
    std::optional<camera::Mic> mic;
    std::optional<camera::Camera> overlay;  // the camera burnt into the video
    std::thread clock;
    platform::activity::Token activity;
    uint32_t fps = 60;
    bool finished = false;
    std::optional<double> recorded;  // seconds in the finished movie

    // The flag is set before the join, because run_clock leaves its loop only on seeing it. A
    // second call, or one before the clock was started, finds nothing to join and just sets the
    // flag again.
    void stop_clock() {
        shared->set_stop();
        if (clock.joinable()) clock.join();
    }

    // After finish there is nothing left to do here. Otherwise the clock and the sources stop
    // first, so that none of them is still at work on the sink when it is taken out and discarded.
    ~State() {
        if (finished || !shared) return;
        // Dropped unfinished: nothing of this take is kept.
        stop_clock();
        if (screen) (void)screen->stop();
        if (synth) synth->stop();
        if (overlay) overlay->stop();
        mic.reset();
        if (auto sink = shared->take_sink()) std::move(*sink).discard();
    }
};

namespace {

// Emits the slots that became due, a margin behind real time; a failed
// writer ends the recording's video through the first-failure slot.
void run_clock(std::shared_ptr<Shared> shared, double period) {
    // Each pass asks for all slots up to a point in time rather than for one slot, so a pass that
    // comes late catches up.
    while (!shared->stopped()) {
        const double now = platform::host_seconds();
        std::optional<std::string> error;
        shared->with([&](writer::Sink& sink) {
            sink.emit_until(now - clock_lag(sink.max_delay()));
            error = sink.error();
        });
        // The error was copied out of the callback and is reported only after `with` has returned.
        // The failure sets the stop flag, which ends the loop at its next test.
        if (error) shared->fail(fmt::format("writer failed: {}", *error));
        // Counted from the start of the pass, so the time spent emitting does not lengthen the
        // period.
        platform::sleep_until(now + period);
    }
}

}  // namespace

Session::Session(std::unique_ptr<State> s) : state_(std::move(s)) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

// Builds the state step by step; a return before the end destroys what has been built so far. If
// the sink cannot be created, no state exists yet and no source has been started.
util::Result<Session> Session::start(const Options& o, ScreenStarter screen, writer::FrameCallback on_frame) {
    // One pixel format is chosen here for the sink and for the pattern or screen source alike;
    // they must agree, so change it only in this place.
    const uint32_t pixel_format = o.overlay_camera ? platform::kBGRA : platform::k420v;
    writer::VideoConfig video;
    video.quality = o.quality;
    video.width = o.width;
    video.height = o.height;
    video.bitrate = o.bitrate;
    video.fps = o.fps;
    video.pixel_format = pixel_format;
    video.codec = o.codec;
    writer::SinkOptions so;
    so.system = o.system_audio;
    so.mic = o.mic.has_value();
    so.tracks = o.tracks;
    so.gains_db = o.gains_db;
    so.on_start = o.on_start;
    // The frame callback is handed on only together with an overlay; without one it is dropped
    // unused.
    if (o.overlay_camera) {
        so.overlay = o.overlay_style;
        so.layout = o.layout;
        so.on_frame = std::move(on_frame);
    }
    auto sink = TRY(writer::Sink::create(o.path, video, std::move(so)));

    auto st = std::make_unique<State>();
    st->fps = o.fps;
    st->shared = Shared::make(std::move(sink));
    auto shared = st->shared;

    // The screen saver is held before any source runs: its X connection is
    // then open before the first frame, so a server lost while recording is
    // always found by a connection the program watches (Xlib's own handler,
    // reached while a display is still being opened, would end the process
    // before the recording is finished).
    st->activity = platform::activity::begin("screen recording");
    // Wrapped in a lambda called on the spot, so that a TRY inside leaves only the lambda and
    // every source failure ends in the single check below it.
    auto started = [&]() -> util::Status {
        if (o.overlay_camera) {
            const auto& id = *o.overlay_camera;
            const auto found = TRY(camera::find_camera(id && !id->empty() ? id : std::nullopt));
            st->overlay = TRY(camera::Camera::run(found, shared, false, true));
        }
        if (o.mic && o.mic_via_device) {
            const auto& id = *o.mic;
            // The microphone pushes as source 1. Its error callback prints and does not fail the
            // shared state, so trouble reported there does not by itself stop the recording.
            st->mic = TRY(camera::Mic::start(
                id && !id->empty() ? id : std::nullopt,
                [shared](platform::SampleBuffer&& b) { shared->push_audio(1, b); },
                [](const util::Error& e) { fmt::print(stderr, "vellamor: {}\n", e.joined()); }));
        }
        if (o.pattern) {
            st->synth = TRY(pattern::Synth::start(util::sat_int<uint32_t>(o.width), util::sat_int<uint32_t>(o.height),
                                                  o.fps, pixel_format, *o.pattern, o.system_audio, shared));
            return {};
        }
        if (!screen) return util::fail("internal: no capture target");
        ScreenRequest r;
        // The screen source is given the microphone only when the session has not opened it above,
        // which keeps it from being captured twice.
        if (!o.mic_via_device) r.mic = o.mic;
        r.width = o.width;
        r.height = o.height;
        r.fps = o.fps;
        r.pixel_format = pixel_format;
        r.shows_cursor = o.shows_cursor;
        r.show_clicks = o.show_clicks;
        r.system_audio = o.system_audio;
        r.hide_icons = o.hide_icons;
        r.hide_dock = o.hide_dock;
        r.exclude_own_audio = o.exclude_own_audio;
        st->screen = TRY(screen(r, shared));
        return {};
    }();
    if (!started) return util::fail(started.error());  // the state's end deletes the movie

    // Started last, after everything that can return an error. The thread holds its own reference
    // to the shared state and none to State, so moving the Session does not disturb it.
    st->clock = std::thread(run_clock, shared, clock_period(o.fps, hw::light()));
    return Session(std::move(st));
}

// The time is read before entering `with`, so a wait for the sink does not move the pause; resume
// does the same.
bool Session::pause() {
    bool opened = false;
    const double now = platform::host_seconds();
    state_->shared->with([&](writer::Sink& s) { opened = s.pause_at(now); });
    return opened;
}

bool Session::resume() {
    bool closed = false;
    const double now = platform::host_seconds();
    state_->shared->with([&](writer::Sink& s) { closed = s.resume_at(now); });
    return closed;
}

const std::shared_ptr<Shared>& Session::shared() const { return state_->shared; }

bool Session::has_frames() const { return t0_secs().has_value(); }

// The sink keeps its start in ticks of kTimeScale per second; dividing gives seconds. Empty until
// a first frame has started the movie.
std::optional<double> Session::t0_secs() const {
    std::optional<double> t;
    state_->shared->with([&](writer::Sink& s) {
        if (s.start()) t = double(*s.start()) / double(writer::kTimeScale);
    });
    return t;
}

void Session::end_at(double host_secs) {
    state_->shared->with([&](writer::Sink& s) { s.end_at(host_secs); });
}

// After finish the sink is gone from the shared state, so the stored length answers. Before that,
// 150 written slots at 60 fps give 2.5 s.
double Session::recorded_secs() const {
    if (state_->recorded) return *state_->recorded;
    double secs = 0;
    state_->shared->with([&](writer::Sink& s) { secs = double(s.written()) / double(s.fps()); });
    return secs;
}

std::optional<std::string> Session::error() const { return state_->shared->failure(); }

bool Session::stopped() const { return state_->shared->stopped(); }

// Each source is reset once stopped, so calling this again, as finish does, is harmless. A stop
// error of the screen is therefore returned by the first call only.
util::Status Session::stop_sources() {
    util::Status result;
    auto& st = *state_;
    if (st.screen) {
        result = st.screen->stop();
        st.screen.reset();
    }
    if (st.synth) {
        st.synth->stop();
        st.synth.reset();
    }
    if (st.overlay) {
        st.overlay->stop();
        st.overlay.reset();
    }
    st.mic.reset();
    return result;
}

util::Status Session::finish(std::optional<double> end) && {
    // Fixed before anything is stopped, so the time spent joining the clock and stopping the
    // sources does not lengthen the movie.
    const double t = end.value_or(platform::host_seconds());  // the movie ends at the stop request
    auto& st = *state_;
    st.stop_clock();
    const auto stopped = stop_sources();
    st.activity = {};
    // From here on the destructor leaves the movie alone, even when finishing the sink returns an
    // error.
    st.finished = true;
    auto sink = st.shared->take_sink();
    util::Status result = sink ? std::move(*sink).finish(t) : util::Status(util::fail("internal: no sink"));
    // Read after finish, so that slots finish may still write are counted.
    if (sink) st.recorded = double(sink->written()) / double(sink->fps());
    // A failure during recording is printed but not returned: the caller gets the sink's result,
    // which can be a success for a recording that broke off early.
    if (auto failure = st.shared->take_failure()) fmt::print(stderr, "rec: error during recording: {}\n", *failure);
    if (!stopped) fmt::print(stderr, "rec: warning: stopping screen capture: {}\n", stopped.error().joined());
    return result;
}

}  // namespace capture::record
