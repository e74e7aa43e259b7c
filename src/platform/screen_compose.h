// A display grab with some windows left out (private to the platform layer;
// lives on a screen stream's grab thread, on its connection).
//
// The Composer keeps a model of the root's children (the top-level windows:
// window manager frames, override-redirect windows) in stacking order from
// the root's SubstructureNotify events, and says which of them the rules
// pick. Once such a window is mapped it redirects the top-level windows
// (XComposite, automatic: the screen looks the same), so each keeps its
// whole picture in a pixmap of its own. A grab of the screen is right
// everywhere except where an excluded window shows; `repair` paints those
// rectangles again from the desktop background and the pixmaps of the other
// windows below and above, in stacking order. Only while an excluded window
// shows in the grabbed rectangle does a frame cost more than the one grab.
#pragma once

#include <memory>

#include "platform/screen_stream.h"
#include "platform/x11.h"

namespace platform::screen {

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
    Box meet(const Box& o) const;
    bool contains(const Box& o) const;
};

class Composer {
public:
    // Whether the server can compose (Composite 0.2 or later).
    static bool available(x11::Connection& c);
    // Starts watching the root's children; `damage_event` is the Damage
    // extension's first event code.
    Composer(x11::Connection& c, Exclusion rules, int damage_event);
    ~Composer();
    Composer(const Composer&) = delete;
    Composer& operator=(const Composer&) = delete;

    // Takes the event when it is one of the composer's (the root's
    // structure, damage of a top-level window); true when it was.
    bool handle(const XEvent& ev);

    // Whether an excluded window shows in `area` (root pixels) now, so the
    // next grab needs `repair`. Reads new windows' properties on the way.
    bool needed(const Box& area, double now);
    // Whether the pixmaps may still hold what the screen showed when they
    // were made (the clients were asked to repaint what lay hidden): a frame
    // composed now could show the excluded windows.
    bool settling(double now) const;

    // Repaints the excluded windows' rectangles of a grab of `area` (BGRX
    // rows of the X server's 32-bit layout). False when the server failed a
    // request (the frame is then as grabbed).
    bool repair(uint8_t* pixels, std::size_t stride, const Box& area);

    // Whether a damaged rectangle lies wholly under one excluded window
    // (a change nobody sees in the picture).
    bool hidden(const Box& r) const;
    // Whether a top-level window's own pixels changed inside `area` since
    // the last call (changes the screen itself may not show while an
    // excluded window covers them).
    bool take_damage(const Box& area);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::screen
