// Bringing another application's window to the front and giving it an exact
// size in points (on X11 a point is a pixel), kept inside its display; the
// on-screen windows front to back; the size of the display each recordable
// window sits on. Everything goes through the platform's window control
// (platform/windows.h); each function also has a form over a given System,
// which is what the tests drive.
//
// A window's frame is its client rectangle in root coordinates, the same
// space as the display bounds. The functions are synchronous, keep no state
// between calls, and are called from the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "capture/screen.h"
#include "platform/windows.h"
#include "util/error.h"

namespace capture::winsize {

using platform::windows::Rect;
using platform::windows::System;

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

// A window as the window control reaches it: its application (by process
// id) and the window itself.
struct AxWindow {
    int32_t pid = 0;
    uint32_t window = 0;
    bool operator==(const AxWindow&) const = default;
};

struct OwnerAndFrame {
    int32_t pid = 0;
    Rect frame;
};

// The messages of this module.
inline constexpr std::string_view kNoAccessResize =
    "Vellamor needs access to an X11 display to resize windows (run it in an X11 session with DISPLAY set)";
inline constexpr std::string_view kNoAccessRaise =
    "Vellamor needs access to an X11 display to bring windows to the front";
inline constexpr std::string_view kGone = "that window is no longer on screen";
inline constexpr std::string_view kNoOwner = "window has no owning app";
inline constexpr std::string_view kNoFrame = "couldn't read the window's frame";
inline constexpr std::string_view kNotFound = "couldn't find that window among its application's windows";

// Resizes the window to w × h, first moving it so that it fits its display
// (never above 25 points below the display's top); returns the size it has
// afterwards, which an application that limits its size may make differ
// from the request. Errors: the messages above, "the app refused the new
// size (X error {})".
util::Result<Size> resize(uint32_t id, double width, double height);
util::Result<Size> resize_with(System& sys, uint32_t id, double width, double height);

// Brings the window and its application to the front.
util::Status raise(uint32_t id);
util::Status raise_with(System& sys, uint32_t id);

// The window's owner and frame from the window list. Without an X11
// display: the connection's error.
util::Result<OwnerAndFrame> owner_and_frame(uint32_t id);
util::Result<OwnerAndFrame> owner_and_frame_with(System& sys, uint32_t id);

// The application's window with that id, else its first window whose frame
// lies within 2 points of `frame` in x, y, width and height; none otherwise.
std::optional<AxWindow> find_ax_window_with(System& sys, int32_t pid, uint32_t id, const Rect& frame);

// A window's frame; none when it cannot be read.
std::optional<Rect> get_rect_with(System& sys, uint32_t window);

// The process's first on-screen window of the normal level; none when it
// has none or the list cannot be had.
std::optional<uint32_t> window_of_pid(int32_t pid);
std::optional<uint32_t> window_of_pid_with(System& sys, int32_t pid);

// Every on-screen window id, front to back; empty when the list cannot be had.
std::vector<uint32_t> front_to_back();
std::vector<uint32_t> front_to_back_with(System& sys);

// For each window, in order, the size of the display holding its centre
// (else the first display); with no displays, the largest finite double.
std::vector<Size> display_sizes(const std::vector<screen::WindowInfo>& windows);
std::vector<Size> display_sizes_of(const std::vector<Rect>& displays, const std::vector<screen::WindowInfo>& windows);

// The display a rectangle belongs to: the first whose bounds hold its
// centre, else the first; none for an empty list.
std::optional<Rect> display_of(const std::vector<Rect>& displays, const Rect& r);

// Where a window of w × h goes so that it fits `display`, from its origin
// (x, y): the far edge is kept inside first, then the near edge wins, the
// top edge 25 points down. A bound that is not a number leaves that step out.
platform::windows::Point fitted_origin(const Rect& display, double x, double y, double width, double height);

}  // namespace capture::winsize
