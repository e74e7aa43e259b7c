// Window-manager requests and questions about the application's own X11
// windows, and reading their pixels back. The windows themselves are SDL's;
// these take the Xlib connection (Display*) and window id SDL reports.
// Everything here runs on the thread that owns the connection (the main
// thread) and never blocks for long: each call is one or two round trips.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/error.h"

namespace platform::x11win {

// The X11 connection and window id behind an SDL window (an SDL_Window*);
// none when SDL does not run on X11. The connection is put under the
// program's X handlers on first sight (see platform/x11.h `adopt`): a lost
// server then ends the process with the program's own message, not Xlib's.
struct Native {
    void* display = nullptr;
    unsigned long window = 0;
};
std::optional<Native> native_of(void* sdl_window);
// Hands SDL's connection back to Xlib's own handling; call before SDL closes
// it (SDL_Quit).
void release_windows_display();

// The visual id of a window (for choosing its GPU configuration); 0 when the
// window has no attributes.
unsigned long visual_of(void* display, unsigned long window);

// A 32-bit TrueColor visual with alpha (for translucent overlays under a
// compositing manager); none when the server has none. A null display
// asks over a connection of its own.
std::optional<unsigned long> argb_visual(void* display);

// Xft.dpi from the server's resource database (RESOURCE_MANAGER on the root
// window, as xrdb writes it); none when it is not set or not a number > 0.
std::optional<double> xft_dpi(void* display);

// Asks the window manager to start moving the window with the pointer at
// root coordinates (x, y), button 1 (_NET_WM_MOVERESIZE). False when no
// EWMH window manager runs.
bool start_move(void* display, unsigned long window, int root_x, int root_y);

// Whether _NET_WM_STATE holds _NET_WM_STATE_FULLSCREEN.
bool is_fullscreen(void* display, unsigned long window);

// Whether the window is mapped, viewable and not hidden (_NET_WM_STATE_HIDDEN).
bool on_screen(void* display, unsigned long window);

// The window's pixels as they are on screen: width × height RGBA bytes,
// rows from the top, opaque. Fails for an unmapped window.
struct Pixels {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};
util::Result<Pixels> grab(void* display, unsigned long window);

// The root window's background picture (_XROOTPMAP_ID, or ESETROOT_PMAP_ID):
// its pixels, opaque RGBA. Fails with "no desktop picture is set" when the
// root names none.
util::Result<Pixels> root_background(void* display);

// --- floating windows of our own (the record bar, the pickers' overlays) ---

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Box&) const = default;
};

// Whether a compositing manager runs: some client owns _NET_WM_CM_S<screen>.
bool compositing(void* display);

// Makes an unmapped window override-redirect: the window manager leaves it
// alone (no frame, no placement, no focus rules). Call before it is shown.
void set_override_redirect(void* display, unsigned long window);

// Asks for a floating tool window: above the others and on every desktop,
// without taskbar or pager entry, never taking the keyboard focus (WM input
// hint false). `mapped`: the window is shown, so the states go to the window
// manager as client messages; otherwise they are written as properties.
void set_floating(void* display, unsigned long window, bool mapped);

// Cuts the window's shape (X Shape extension) to a rectangle of width ×
// height pixels with round ends of `radius`; false when the server lacks it.
bool shape_rounded(void* display, unsigned long window, int width, int height, int radius);

// The desktop's work area (_NET_WORKAREA of the current desktop); none
// without a window manager that says.
std::optional<Box> workarea(void* display);

// The window manager's frame around a top-level window (_NET_FRAME_EXTENTS):
// left, right, top and bottom, pixels. None when the manager has not said
// (yet), or none runs.
struct Extents {
    int left = 0, right = 0, top = 0, bottom = 0;
    bool operator==(const Extents&) const = default;
};
std::optional<Extents> frame_extents(void* display, unsigned long window);
// Asks the window manager for the frame it will give a window not yet
// mapped (_NET_REQUEST_FRAME_EXTENTS) and reads it back, waiting at most
// `wait_ms` for the answer; none when no answer came.
std::optional<Extents> request_frame_extents(void* display, unsigned long window, int wait_ms = 200);

// The window's top-left corner on the root, pixels.
std::optional<std::pair<int, int>> origin(void* display, unsigned long window);

// Moves the window's top-left corner to root pixels (x, y).
void move(void* display, unsigned long window, int x, int y);

// The pointer on the root window, pixels; none when it is on another screen. A
// null display asks over a connection of its own.
std::optional<std::pair<int, int>> pointer(void* display);

// Takes the keyboard for a shown window (so Return and Escape reach an
// override-redirect overlay), trying `attempts` times 10 ms apart (half a
// second by default) while another client holds it or the window is not yet
// viewable; also gives the window the input focus. False when it could not
// be taken.
bool grab_keyboard(void* display, unsigned long window, int attempts = 50);
void ungrab_keyboard(void* display);

// The screen as shown in a rectangle of the root window (root pixels):
// opaque RGBA rows from the top. Fails outside the root.
util::Result<Pixels> grab_root(void* display, Box area);

}  // namespace platform::x11win
