// Window-manager requests and questions about the application's own X11
// windows, and reading their pixels back. The windows themselves are SDL's;
// these take the Xlib connection (Display*) and window id SDL reports.
// Everything here runs on the thread that owns the connection (the main
// thread) and never blocks for long: each call is one or two round trips.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace platform::x11win {

// The X11 connection and window id behind an SDL window (an SDL_Window*);
// none when SDL does not run on X11.
struct Native {
    void* display = nullptr;
    unsigned long window = 0;
};
std::optional<Native> native_of(void* sdl_window);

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

}  // namespace platform::x11win
