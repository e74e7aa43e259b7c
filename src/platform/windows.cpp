/*
 * Drives other applications' windows over one X11 connection held by X11System. Listing calls take
 * a new snapshot from screen::content() each time, while frame and the changing calls send
 * requests on c_. Protocol errors gather on that connection, so set_frame empties the record first
 * and syncs afterwards to learn the fate of its own request. A move goes to the window manager
 * when it lists the request, else straight to the window; the call then waits on window events
 * where a manager may still answer.
 */
#include "platform/windows.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/x11.h"

namespace platform::windows {

namespace {

using Clock = std::chrono::steady_clock;

// How long a window manager gets to answer a move or resize, and how long
// the window must then stay still before its frame is read back (a manager
// may configure it in more than one step).
constexpr auto kAnswerLimit = std::chrono::seconds(3);
constexpr auto kSettle = std::chrono::milliseconds(150);

// _NET_MOVERESIZE_WINDOW's first word: gravity, which fields are given, and
// who asks (2: a pager or other tool acting for the user).
constexpr long kStaticGravity = 10;
constexpr long kHasX = 1L << 8, kHasY = 1L << 9, kHasWidth = 1L << 10, kHasHeight = 1L << 11;
constexpr long kSourceTool = 2L << 12;

// Rounds to the nearest integer, then limits the result to the signed 16 bits X11 has for a
// position: 100.5 becomes 101 and 40000 becomes 32767.
int clamp_coord(double v) { return int(std::clamp(std::lround(v), -32768L, 32767L)); }
// The lower bound is 1 because X answers a zero width or height with BadValue; 0.3 rounds to 0 and
// is raised to 1.
unsigned clamp_side(double v) { return unsigned(std::clamp(std::lround(v), 1L, 32767L)); }

// A process id of 0 counts as unknown, so pid stays empty both for that and for a window without
// an app.
Entry entry_of(const screen::Window& w) {
    Entry e;
    e.id = w.id;
    if (w.app && w.app->pid != 0) e.pid = w.app->pid;
    e.bounds = w.frame;
    e.layer = w.level;
    return e;
}

class X11System final : public System {
public:
    explicit X11System(x11::Connection c) : c_(std::move(c)) {}

    bool trusted(bool) override { return !c_.lost(); }

    // Gives one entry at most. A snapshot that cannot be had looks the same to the caller as a
    // window that is gone.
    std::vector<Entry> window(uint32_t id) override {
        auto content = screen::content();
        if (!content) return {};
        for (const auto& w : content->windows)
            if (w.id == id) return {entry_of(w)};
        return {};
    }

    std::optional<std::vector<Entry>> on_screen() override {
        auto content = screen::content();
        if (!content) return std::nullopt;
        std::vector<Entry> out;
        for (const auto& w : content->windows)
            if (w.on_screen) out.push_back(entry_of(w));
        return out;
    }

    // Keeps the snapshot's order. Pid 0 matches nothing, in line with entry_of, which treats it as
    // unknown.
    std::optional<std::vector<uint32_t>> app_windows(int32_t pid) override {
        auto content = screen::content();
        if (!content) return std::nullopt;
        std::vector<uint32_t> out;
        for (const auto& w : content->windows)
            if (w.app && w.app->pid == pid && pid != 0) out.push_back(w.id);
        return out;
    }

    std::optional<Rect> frame(uint32_t window) override {
        auto r = x11::root_rect(c_, window);
        if (!r) return std::nullopt;
        return Rect{double(r->x), double(r->y), double(r->width), double(r->height)};
    }

    int set_frame(uint32_t window, std::optional<Point> origin, double width, double height) override {
        Display* d = c_.dpy();
        const ::Window w = window;
        // Throws away errors left by earlier calls, so that the code returned below belongs to
        // this one.
        c_.sync_errors();
        // Events are selected before the request goes out, or a quick answer could be missed. The
        // sync after it also shows whether the window still exists.
        XSelectInput(d, w, StructureNotifyMask);
        if (auto e = c_.sync_errors()) return e->code;

        const bool managed = manager_moves_windows();
        if (managed) {
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = w;
            ev.xclient.message_type = c_.atom("_NET_MOVERESIZE_WINDOW");
            ev.xclient.format = 32;
            // The flags tell the manager which words count: without an origin the x and y bits
            // stay clear and the zeros below are ignored. With an origin the word is 10 + 256 +
            // 512 + 1024 + 2048 + 8192 = 12042, without one 11274.
            long flags = kStaticGravity | kHasWidth | kHasHeight | kSourceTool;
            if (origin) flags |= kHasX | kHasY;
            ev.xclient.data.l[0] = flags;
            ev.xclient.data.l[1] = origin ? clamp_coord(origin->x) : 0;
            ev.xclient.data.l[2] = origin ? clamp_coord(origin->y) : 0;
            ev.xclient.data.l[3] = long(clamp_side(width));
            ev.xclient.data.l[4] = long(clamp_side(height));
            XSendEvent(d, c_.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        } else if (origin) {
            XMoveResizeWindow(d, w, clamp_coord(origin->x), clamp_coord(origin->y), clamp_side(width),
                              clamp_side(height));
        } else {
            XResizeWindow(d, w, clamp_side(width), clamp_side(height));
        }
        if (auto e = c_.sync_errors()) return e->code;
        // Without a manager the server has configured the window already; a
        // manager (also one without the EWMH request, which gets ours as a
        // configure request) answers in its own time.
        if (managed || reparented(w)) wait_configured(w);
        // The window may have been destroyed during the wait; the sync that follows takes up such
        // an error, and the call still returns 0.
        XSelectInput(d, w, NoEventMask);
        c_.sync_errors();
        return 0;
    }

    void raise(uint32_t window) override {
        XRaiseWindow(c_.dpy(), window);
        c_.sync_errors();
    }

    // The process id is not used, since the window alone names the target. Without a manager that
    // lists the request, the window is raised and given the input focus directly. An error, such
    // as BadMatch for focusing a window that is not viewable, is dropped by the closing sync.
    void activate(int32_t, uint32_t window) override {
        if (supported("_NET_ACTIVE_WINDOW")) {
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = window;
            ev.xclient.message_type = c_.atom("_NET_ACTIVE_WINDOW");
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = 2;  // a tool acting for the user
            ev.xclient.data.l[1] = CurrentTime;
            XSendEvent(c_.dpy(), c_.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        } else {
            XRaiseWindow(c_.dpy(), window);
            XSetInputFocus(c_.dpy(), window, RevertToParent, CurrentTime);
        }
        c_.sync_errors();
    }

    std::optional<std::vector<Rect>> displays() override {
        auto content = screen::content();
        if (!content) return std::nullopt;
        std::vector<Rect> out;
        for (const auto& m : content->monitors)
            if (out.size() < 16) out.push_back(m.frame);
        return out;
    }

private:
    // Needs both the manager's check property and the name in its _NET_SUPPORTED list; a missing
    // list counts as no support.
    bool supported(const char* name) {
        if (!x11::window_manager(c_)) return false;
        auto list = x11::atom_list(c_, c_.root(), "_NET_SUPPORTED");
        return list && std::find(list->begin(), list->end(), c_.atom(name)) != list->end();
    }
    bool manager_moves_windows() { return supported("_NET_MOVERESIZE_WINDOW"); }

    // A manager that frames its clients gives them a parent other than the root. set_frame uses
    // this to know that a direct configure request may be answered late. A failed query counts as
    // not reparented.
    bool reparented(::Window w) {
        ::Window root = None, parent = None, *children = nullptr;
        unsigned n = 0;
        const bool ok = XQueryTree(c_.dpy(), w, &root, &parent, &children, &n);
        if (children) XFree(children);
        c_.take_error();
        return ok && parent != root;
    }

    // Waits for the window's first ConfigureNotify (real, or the synthetic one
    // a manager sends when nothing changed), then until it stays still.
    void wait_configured(::Window w) {
        Display* d = c_.dpy();
        // This limit holds until the first ConfigureNotify, after which `still` takes its place
        // and moves on with each later one. Events at 40 ms and 100 ms end the wait at about 250
        // ms; silence ends it at 3 s.
        const auto limit = Clock::now() + kAnswerLimit;
        std::optional<Clock::time_point> still;
        for (;;) {
            // The queue is drained before polling, because events Xlib has already read no longer
            // make the socket readable.
            while (!c_.lost() && XPending(d) > 0) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type == ConfigureNotify && e.xconfigure.window == w) still = Clock::now() + kSettle;
                if (e.type == DestroyNotify && e.xdestroywindow.window == w) return;
            }
            if (c_.lost()) return;
            const auto until = still ? *still : limit;
            const auto now = Clock::now();
            if (now >= until) return;
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
            // A remainder below one millisecond is cut to 0 above; asking for at least 1 keeps the
            // loop from spinning until the deadline.
            poll(&p, 1, int(std::max<long long>(1, ms)));
        }
    }

    x11::Connection c_;
};

}  // namespace

util::Result<std::unique_ptr<System>> open() {
    auto c = TRY(x11::Connection::open());
    return std::unique_ptr<System>(new X11System(std::move(c)));
}

}  // namespace platform::windows
