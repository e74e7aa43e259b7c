// The floating recording control bar: while a recording is armed or runs and
// the main window is hidden, a 286 × 44-point borderless window with round
// ends shows the countdown or the recorded time beside a status dot, and
// offers cancel, restart, pause or resume, and stop. Its buttons only queue
// commands. It floats above other windows on every desktop, takes no
// keyboard focus, moves when its background is dragged, and reopens where
// it was last left.
//
// The window has its own always-dark GUI context. X11 has no blur behind
// windows, so the fill is the solid dark grey of light mode. Tooltips show
// in a small override-redirect window of their own (the GUI toolkit draws
// only inside its window).
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/capture.h"
#include "app/shell/event_loop.h"
#include "platform/x11_window.h"
#include "render/gpu.h"

namespace app {
struct Win;
}

namespace app::home {

inline constexpr float kBarWidth = 286, kBarHeight = 44;  // points
// Points above the bottom of the visible area where a new bar stands.
inline constexpr float kBarLift = 28;

// The label of a state: "Starts in {}" during the countdown, else the time.
std::string bar_text(const BarState& state);

// Pause, restart and stop work only once the recording runs (cancel always).
bool bar_buttons_enabled(const BarState& state);

// The pause button's tooltip for `word` ("Pause", "Resume"): the word, two
// spaces and the shortcut part of the current tooltip (the text after its
// first two spaces, up to the next two spaces or the end; empty without).
std::string pause_tooltip(std::string_view word, std::string_view current);

// Where a new bar's top-left corner goes (pixels): centred on the visible
// part of the display, kBarLift points above its bottom.
ScreenPoint default_bar_origin(platform::x11win::Box visible, float scale);

// The visible part of a display: its monitor (the one with `display` as id,
// else the main one) within the desktop's work area.
std::optional<platform::x11win::Box> visible_frame(uint32_t display);

class RecordBar {
public:
    // Builds and shows the bar on the shared GPU device; none when its
    // window cannot be made (reported on standard error).
    static std::unique_ptr<RecordBar> open(const BarSetup& setup, std::optional<render::gpu::Gpu>& gpu);
    ~RecordBar();
    RecordBar(const RecordBar&) = delete;
    RecordBar& operator=(const RecordBar&) = delete;

    // Shows the state; draws only when it differs from the one shown.
    void update(const BarState& state);
    // Where the bar stands now (pixels), for the next bar.
    std::optional<ScreenPoint> origin() const;
    // An event of the bar's or its tooltip's window; false for other windows.
    bool window_event(WindowId id, const WindowEvent& event);

    const std::optional<BarState>& shown() const { return shown_; }
    WindowId window_id() const;
    // Its X window, and its pixels per point.
    unsigned long x_window() const;
    float scale() const;
    // Whether a press on the background moves the bar.
    bool draggable() const { return true; }
    // The tooltip now on screen, if any.
    std::optional<std::string> tooltip() const;

    struct Parts;

private:
    RecordBar() = default;
    void paint();
    void body();
    void sync_tooltip();

    std::optional<BarState> shown_;
    std::unique_ptr<Parts> parts_;
};

}  // namespace app::home
