// What the X server shows: its monitors (RandR), its top-level windows (the
// window manager's EWMH list) and the applications that own them. One call
// asks the server once over a connection of its own; nothing is cached, and
// every function may be called from any thread.
//
// Coordinates are root-window pixels; on X11 a point is a pixel. A window's
// frame is its client rectangle (the window manager's decorations are not
// part of it), so pointer positions map into a window recording exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace platform::screen {

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct Monitor {
    // The monitor's RandR name atom: nonzero and stable while the server runs
    // (0 is kept for "the main display" in requests).
    uint32_t id = 0;
    std::string name;  // "DP-1", "screen" ...
    Rect frame;        // in root pixels
    bool primary = false;
};

struct App {
    int32_t pid = 0;   // 0 when the windows do not say (_NET_WM_PID missing)
    std::string name;  // WM_CLASS's class, else the process's command name
};

// Window levels as the capture rules read them: normal windows are 0.
inline constexpr int32_t kLevelNormal = 0;
inline constexpr int32_t kLevelFloating = 3;     // utilities, toolbars, splash screens, menus, tooltips ...
inline constexpr int32_t kLevelDock = 20;        // panels and docks
inline constexpr int32_t kLevelOverlay = 101;    // override-redirect windows (no window manager sees them)
inline constexpr int32_t kLevelDesktop = -2147483603;  // the desktop (icons) window

struct Window {
    uint32_t id = 0;          // the X window id of the client window
    std::optional<App> app;   // none when neither WM_CLASS nor _NET_WM_PID names one
    std::string title;        // _NET_WM_NAME, else WM_NAME; may be empty
    Rect frame;               // client rectangle in root pixels
    bool on_screen = false;   // mapped and viewable, not hidden (minimised)
    int32_t level = kLevelNormal;
};

struct Content {
    std::vector<Monitor> monitors;  // in RandR's order; the primary one is not moved first
    std::vector<Window> windows;    // front to back
    std::vector<App> apps;          // owners of the listed windows, each once, in order of first window
};

// Everything at once. Fails with the connection's error ("no X11 display …",
// "cannot open X11 display …") or when the server has no RandR.
util::Result<Content> content();

// The main display: the primary monitor, else the first; none without monitors.
std::optional<Monitor> main_monitor(const std::vector<Monitor>& monitors);

// Whether the X server can be read at all (a connection, a root grab that
// succeeds, and not Xwayland, whose root grabs are black for Wayland
// windows). The error says why not.
util::Status screen_access();

}  // namespace platform::screen
