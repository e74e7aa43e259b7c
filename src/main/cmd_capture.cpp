// `record`, `permissions` and `resize-window`: the
// capture side of the machine, without a window.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>

#include "capture/devices.h"
#include "capture/screen.h"
#include "capture/tcc.h"
#include "capture/winsize.h"
#include "main/args.h"
#include "main/commands.h"
#include "platform/clock.h"
#include "project/package.h"
#include "project/project.h"
#include "recorder/recorder.h"
#include "util/text_case.h"

namespace cli {

namespace {

// Set by the stop signals (Ctrl-C, SIGTERM, SIGHUP); never reset.
std::atomic<bool> g_stop{false};

// The handler does no more than store into an atomic, because a signal can arrive in the middle of
// any other code, where printing or allocating could deadlock. The recording loop polls the flag
// and does the real shutdown.
extern "C" void on_stop_signal(int) { g_stop.store(true); }

void install_stop_handlers() {
    // Zeroed flags leave SA_RESTART off, so a blocking system call that a stop signal interrupts
    // may return early with EINTR.
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

// The attached device whose id equals `text` or whose name contains it (ignoring case).
util::Result<std::string> choose_device(const std::string& text) {
    // No phone or tablet can be attached for recording here, so none is
    // waited for.
    capture::camera::enable_screen_capture_devices();
    // The name is compared in lower case on both sides, so "ipad" finds "Studio iPad", while an id
    // must match the text exactly. The first match in list order wins.
    const std::string want = util::to_lower(text);
    for (const auto& d : capture::camera::ios_devices())
        if (d.id == text || util::to_lower(d.name).find(want) != std::string::npos) return d.id;
    return util::failf("no phone or tablet matches {:?}: none can be recorded on this system", text);
}

}  // namespace

util::Status record_cmd(const Cmd::Record& c) {
    // Plain numbers are checked before a device is looked up or anything is started, so a bad
    // option leaves nothing behind.
    TRY(check_range_u32("--fps", c.fps, 1, kMaxFps));
    if (c.duration) TRY(check_range("--duration", *c.duration, 0, kMaxSeconds));

    recorder::Options o;
    o.dir = c.dir ? *c.dir : project::projects_dir();
    o.name = c.name;
    // The optional stored here holds no device name: the microphone is asked for without choosing
    // one. The camera line works the same way.
    if (c.mic) o.mic = std::optional<std::string>{};
    if (c.camera) o.camera = std::optional<std::string>{};
    o.fps = c.fps;
    // A test pattern is recorded without system sound, even when --no-system-audio is not given.
    o.system_audio = !(c.no_system_audio || c.pattern);
    o.keys = true;
    o.hide_icons = c.hide_icons;
    o.hide_dock = c.hide_dock;
    // The first source given wins, in the order pattern, device, window, area, display. The
    // display number counts only for the last two and falls back to 0.
    if (c.pattern) {
        o.target = recorder::RecordTarget::pattern();
    } else if (c.device) {
        o.target = recorder::RecordTarget::of_device(TRY(choose_device(*c.device)));
    } else if (c.window) {
        o.target = recorder::RecordTarget::of_window(*c.window);
    } else if (c.area) {
        const auto a = TRY(parse_area(*c.area));
        o.target = recorder::RecordTarget::of_area(c.display.value_or(0), a[0], a[1], a[2], a[3]);
    } else {
        o.target = recorder::RecordTarget::of_display(c.display.value_or(0));
    }

    // Installed before the recorder starts, so that Ctrl-C during start-up sets the flag instead
    // of killing the process. The loop then sees it on its first pass and still goes through
    // stop().
    install_stop_handlers();
    auto rec = TRY(recorder::Recorder::start(std::move(o)));
    err(fmt::format("vellamor: recording to {} (Ctrl-C to stop)\n", rec.path().string()));

    bool timed = false;  // the take's end is set
    for (;;) {
        // Polling every 50 ms bounds how late a signal, an error or the end of the take is
        // noticed.
        platform::sleep_until(platform::host_seconds() + 0.05);
        if (g_stop.load() || rec.error()) break;
        // Without a duration only a stop signal or a recorder error ends the loop.
        if (!c.duration) continue;
        if (rec.has_started()) {
            // end_after is tried on each pass until it returns true, then not called again. The
            // elapsed check below ends the loop when the time is up.
            if (!timed) timed = rec.end_after(*c.duration);
            // Elapsed time is looked at only once the recording has started, so a slow start does
            // not shorten the take. If it has not started within the duration plus 5 s of
            // started_at, the loop gives up: with --duration 10 that is after 15 s.
            if (rec.elapsed() >= *c.duration) break;
        } else if (std::chrono::steady_clock::now() - rec.started_at() >
                   std::chrono::duration<double>(*c.duration + 5.0)) {
            break;
        }
    }
    // Read before stop(), which consumes the recorder. The loop may also have ended by signal or
    // timeout, in which case this is empty unless an error came in meanwhile.
    const auto failure = rec.error();
    if (failure) err(fmt::format("vellamor: {}\n", *failure));

    // stop() runs after a failure too, so that what was recorded is finished and its path known.
    const auto path = TRY(std::move(rec).stop());
    const project::Package pkg(path);
    // The summary is built from the package read back from disk, not from the recorder's memory. A
    // package that cannot be loaded therefore fails the command.
    const auto recording = TRY(pkg.load_recording());
    const auto project = TRY(pkg.load_project());
    out(fmt::format("{} ({:.1f} s, {}x{}, {} mouse events, {} keys, {} cursors, {} zooms)\n", path.string(),
                    recording.meta.duration_ms / 1000.0, recording.meta.screen.width, recording.meta.screen.height,
                    recording.mouse.size(), recording.keys.size(), recording.cursors.size(),
                    project.timeline.zooms.size()));
    // A recording cut short by a failure (a lost sound or X server, a full
    // disk) is kept, but it is not what was asked for.
    if (failure) return util::fail("the recording stopped early; what it recorded until then is kept");
    return {};
}

util::Status permissions_cmd(const Cmd::Permissions& c) {
    namespace tcc = capture::tcc;
    // Requests come first, so the states printed below already reflect the answers.
    if (c.request) {
        tcc::request_all(true, true, true, std::chrono::seconds(30));
        // Key logging has no system prompt here: the user is asked on the
        // terminal, once, and the answer is kept.
        if (tcc::input_monitoring() == tcc::Status::NotDetermined && isatty(STDIN_FILENO)) {
            // A failure to ask is only reported. The states are still printed and the command
            // succeeds.
            if (auto asked = tcc::ask_input_monitoring(std::cin, std::cerr); !asked)
                err(fmt::format("vellamor: {}\n", asked.error().joined()));
        }
    }
    out(fmt::format("Screen Recording: {}\n", tcc::name(tcc::screen_recording())));
    out(fmt::format("Microphone:       {}\n", tcc::name(tcc::microphone())));
    out(fmt::format("Camera:           {}\n", tcc::name(tcc::camera())));
    // This query yields only yes or no, so a missing grant cannot be told apart as denied or not
    // yet asked.
    out(fmt::format("Accessibility:    {} (resizing windows)\n",
                    tcc::accessibility() ? "Authorized" : "NotDetermined/Denied"));
    out(fmt::format("Input Monitoring: {}\n", tcc::name(tcc::input_monitoring())));
    if (capture::camera::builtin_mic_off()) out("Note: the lid is closed, so the built-in microphone records silence.\n");
    return {};
}

util::Status resize_window_cmd(const Cmd::ResizeWindow& c) {
    auto [w, h] = TRY(parse_resize_size(c.size));
    // Both sides are checked before any window is looked up, so a zero or oversized value never
    // reaches the resize call.
    TRY(check_range("the width", w, 1, kMaxSide));
    TRY(check_range("the height", h, 1, kMaxSide));

    uint32_t id = 0;
    std::string label;
    const auto selector = parse_window_selector(c.window);
    // The selector holds one of three forms: a process id, a window id or search text. The last
    // branch uses std::get, which throws for another alternative, so a new form needs its own
    // branch above it.
    if (const auto* p = std::get_if<WindowSelector::Pid>(&selector.v)) {
        const auto window = capture::winsize::window_of_pid(p->pid);
        if (!window) return util::failf("process {} has no window on screen", p->pid);
        id = *window;
        label = fmt::format("window {}", id);
    } else if (const auto* i = std::get_if<WindowSelector::Id>(&selector.v)) {
        id = i->id;
        label = fmt::format("window {}", id);
    } else {
        const auto found = TRY(capture::screen::find_window(std::get<WindowSelector::Search>(selector.v).text));
        id = found.id;
        label = fmt::format("{} — {}", found.app, found.title);
    }
    // The old frame must be read before the resize, or there would be nothing to print on the left
    // of the arrow. It also makes an id whose window cannot be queried fail before anything
    // changes.
    const auto before = TRY(capture::winsize::owner_and_frame(id));
    // The size printed is the one resize() returns, which need not equal the w and h asked for.
    const auto after = TRY(capture::winsize::resize(id, w, h));
    out(fmt::format("{}: {:.0f}×{:.0f} → {:.0f}×{:.0f}\n", label, before.frame.width, before.frame.height, after.width,
                    after.height));
    return {};
}

}  // namespace cli
