// Connections to the X server for the platform layer's own use (never
// included outside src/platform). Xlib's defaults end the process on a
// protocol error or a lost server; here both become values: a protocol error
// is recorded on its connection and read back by the request's caller, and a
// lost server marks its connection dead, after which every call on it returns
// at once and `lost()` answers true.
//
// Every X connection of the program goes through the one I/O error handler
// installed here: those it opens itself through `Connection::open`, and those
// a library opened (SDL's windows, GTK's status menu) once handed over with
// `adopt`. So a lost server never ends the process inside Xlib with Xlib's
// message: each user of a Connection sees it lost and finishes its work (a
// recording keeps what it got).
//
// Threads: one Connection per thread that blocks on the server (a grab loop,
// an input thread, a one-shot query); a Connection is never shared between
// threads while in use. init() runs before the first Xlib call of the process.
#pragma once

// Every X header of the platform layer comes in here, so that Xlib's `Status`
// macro can be removed before our own `util::Status` is seen.
#include <X11/Xatom.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#undef Status

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cursor_image.h"
#include "util/error.h"

namespace platform::x11 {

// Makes Xlib safe for threads and installs the error handlers. Safe to call
// any number of times from any thread.
void init();

// The error that says why there is no X11 display to connect to.
util::Error no_display_error();

// Puts the program's handlers in front again after a toolkit replaced them
// (GTK installs its own, which end the process, when it starts). Displays the
// toolkit opened and did not hand over with `adopt` still reach its handlers.
void reclaim_handlers();

// Puts a connection that a library opened (SDL's windows, GTK's status
// menu) under the program's I/O error handler. Such a library goes on
// calling Xlib after a lost server, which Xlib then answers with a crash, so
// a lost server on it ends the process at once, with the program's own
// message ("vellamor: the connection to the X display was lost") instead of
// Xlib's. A recording running meanwhile keeps its journal and is finished
// when its package is next opened. Its protocol errors still reach the
// library's own handler. The library keeps the connection; `release` it
// before the library closes it.
void adopt(Display* d);
void release(Display* d);

struct XErrorInfo {
    int code = 0;      // BadWindow, BadMatch ...
    int request = 0;   // major opcode of the failed request
    int minor = 0;
    unsigned long resource = 0;
};

class Connection {
public:
    // A connection to the display named by DISPLAY. Fails with "no X11
    // display …" when DISPLAY is unset (naming a Wayland-only session when
    // WAYLAND_DISPLAY is set) and "cannot open X11 display {}" when the server
    // does not answer.
    static util::Result<Connection> open();

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    Display* dpy() const;
    ::Window root() const;
    int screen() const;
    // Whether the server went away (the connection is dead for good).
    bool lost() const;
    // The atom of a name (created when missing).
    Atom atom(const char* name) const;

    // Waits for the server to handle every request sent so far and returns
    // the first protocol error they raised (then forgets it).
    std::optional<XErrorInfo> sync_errors();
    // The first error recorded so far, without a round trip (then forgets it).
    std::optional<XErrorInfo> take_error();
    // The server's text for an error code ("BadWindow (invalid Window parameter)").
    std::string error_text(int code) const;
    // Whether the server is Xwayland (its root grabs show black for native
    // Wayland windows).
    bool xwayland() const;

    struct State;

private:
    explicit Connection(std::unique_ptr<State> s);
    std::unique_ptr<State> st_;
};

// Window properties. Each answers none when the property is missing, has
// another type or format, or the window is gone.
std::optional<std::string> string_property(Connection& c, ::Window w, const char* name, const char* type);
std::optional<std::vector<unsigned long>> cardinal_list(Connection& c, ::Window w, const char* name,
                                                        Atom type = XA_CARDINAL);
std::optional<std::vector<Atom>> atom_list(Connection& c, ::Window w, const char* name);

// A window's title: _NET_WM_NAME (UTF-8) else WM_NAME; empty when neither.
std::string window_title(Connection& c, ::Window w);
// The class part of WM_CLASS ("Firefox", "XTerm"); empty when missing.
std::string window_class(Connection& c, ::Window w);
// _NET_WM_PID; none when missing.
std::optional<int32_t> window_pid(Connection& c, ::Window w);

// The window's client rectangle in root coordinates; none when it is gone.
struct Rect {
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
};
std::optional<Rect> root_rect(Connection& c, ::Window w);

// The top-level client windows, bottom to top: _NET_CLIENT_LIST_STACKING when
// a window manager publishes it, else the root's children.
std::vector<::Window> stacked_clients(Connection& c);

// The pointer's image now (XFixes: premultiplied ARGB, one pixel per
// unsigned long); none when the server cannot say. `x`, `y` get the pointer's
// root position and `serial` the image's serial number when given.
std::optional<CursorImage> cursor_image(Connection& c, int* x = nullptr, int* y = nullptr,
                                        unsigned long* serial = nullptr);

// The window manager's name (_NET_SUPPORTING_WM_CHECK), none without one.
std::optional<std::string> window_manager(Connection& c);

}  // namespace platform::x11
