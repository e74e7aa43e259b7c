// What the shell's tick needs of a recording and of the recording controls,
// behind two small interfaces: a running take (the recorder behind it), and
// the flow that starts takes from the settings and shows the floating record
// bar. The recording controls provide the real flow; tests drive the tick's
// state table with a scripted one.
//
// Threads: everything is called on the main thread, except Take::stop and
// Take::cancel, which the stop and cancel threads call once, owning the take.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "project/settings.h"
#include "util/error.h"

namespace app {

class App;
struct WindowEvent;

class Take {
public:
    virtual ~Take() = default;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // The latest pause interval has no end yet.
    virtual bool paused() const = 0;
    // The recorder's failure text, when it failed while running.
    virtual std::optional<std::string> error() = 0;
    // Seconds recorded so far (pauses left out).
    virtual double elapsed() const = 0;
    // Finishes the package and returns its path; blocks (stop thread).
    virtual util::Result<std::filesystem::path> stop() = 0;
    // Discards the take and its package; blocks.
    virtual void cancel() = 0;
};

struct ScreenPoint {
    double x = 0, y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// What a new record bar shows and where.
struct BarSetup {
    uint32_t display = 0;  // the display the bar goes on; 0: the bar's own rule
    std::optional<ScreenPoint> origin;
    std::string stop_label;   // shortcut text shown in "Stop and edit  {}"
    std::string pause_label;  // shortcut text shown in "Pause  {}"
};

// One update of the bar: the countdown number, or the recorded time and the
// paused flag.
struct BarState {
    std::optional<int> countdown;
    std::string elapsed;
    bool paused = false;
    bool operator==(const BarState&) const = default;
};

class CaptureFlow {
public:
    virtual ~CaptureFlow() = default;
    // Starts a recording from the settings (the self-test's fixed options
    // when `selftest`); blocks until the sources run or fail.
    virtual util::Result<std::unique_ptr<Take>> start(const home::Settings& settings, bool selftest) = 0;
    // Whether screen capture is permitted now (never prompts).
    virtual bool screen_access() = 0;
    virtual void open_bar(const BarSetup& setup) = 0;
    virtual bool bar_open() const = 0;
    virtual void update_bar(const BarState& state) = 0;
    // Closes the bar; the origin its panel stood at, for the next bar.
    virtual std::optional<ScreenPoint> close_bar() = 0;
    // Starts, stops or restarts the live previews and the meter to match the
    // settings and the window's visibility.
    virtual void update_live(App& app) { (void)app; }
    // An event of a window the flow made (the bar, its tooltip); true when it was one.
    virtual bool window_event(uint32_t window, const WindowEvent& event) {
        (void)window;
        (void)event;
        return false;
    }
};

// The flow of a build without the recording controls: no bar, and every
// start fails with "recording is not available in this build yet".
std::unique_ptr<CaptureFlow> unavailable_capture();

// The result a stop thread leaves: the package, or the error's text.
using StopOutcome = std::variant<std::filesystem::path, std::string>;

// Filled once per stop by the stop thread (a newer result replaces an older,
// untaken one), taken by the tick, inspected by quit.
struct StopCell {
    std::mutex mutex;
    std::optional<StopOutcome> result;
};

}  // namespace app
