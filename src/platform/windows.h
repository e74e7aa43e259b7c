// Moving, resizing and raising other applications' windows, and the window
// server's list of windows with their owners. What a window-control caller
// needs from the system is a small interface (System), so that the rules
// built over it can be tested with a fake; open() gives the X11 one.
//
// On X11 a window is its top-level client window (the one an application
// made, not the window manager's frame), its frame is the client rectangle
// in root coordinates, its owner is the process its _NET_WM_PID names, and an
// application's windows are the clients carrying its process id. Moves and
// resizes go through the window manager (_NET_MOVERESIZE_WINDOW with static
// gravity, so decorations never shift the client), else straight to the
// window; the answer is read back after the window manager has configured
// the window.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/screen.h"
#include "util/error.h"

namespace platform::windows {

using screen::Rect;

// One window as the window server lists it.
struct Entry {
    uint32_t id = 0;               // the window's number
    std::optional<int32_t> pid;    // its owner's process id, when known
    std::optional<Rect> bounds;    // its frame, when readable
    int32_t layer = screen::kLevelNormal;
};

struct Point {
    double x = 0, y = 0;
};

class System {
public:
    virtual ~System() = default;
    // Whether this program may move other applications' windows. `prompt`
    // asks the system to offer the permission when it is missing (X11 has
    // nothing to ask: a connection is the permission).
    virtual bool trusted(bool prompt) = 0;
    // The list's entry of one window: empty when it is gone.
    virtual std::vector<Entry> window(uint32_t id) = 0;
    // The windows on screen, front to back; none when the list cannot be had.
    virtual std::optional<std::vector<Entry>> on_screen() = 0;
    // An application's windows (their numbers, front to back); none when
    // they cannot be read.
    virtual std::optional<std::vector<uint32_t>> app_windows(int32_t pid) = 0;
    // A window's frame; none when it cannot be read.
    virtual std::optional<Rect> frame(uint32_t window) = 0;
    // Moves the window to `origin` when one is given (a refused move is not
    // reported) and gives it the size; returns 0 when the size request was
    // taken, else the system's error code. Returns after the window has
    // taken its new frame (or the system had time to refuse it).
    virtual int set_frame(uint32_t window, std::optional<Point> origin, double width, double height) = 0;
    // Brings the window to the top of its application's windows.
    virtual void raise(uint32_t window) = 0;
    // Makes the window's application the active one, with that window in front.
    virtual void activate(int32_t pid, uint32_t window) = 0;
    // The displays' bounds in the system's order (at most 16); none when
    // they cannot be had.
    virtual std::optional<std::vector<Rect>> displays() = 0;
};

// The X11 window control over a connection of its own (for one thread).
// Fails with the connection's error ("no X11 display …").
util::Result<std::unique_ptr<System>> open();

}  // namespace platform::windows
