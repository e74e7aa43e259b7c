/*
 * Takes a snapshot of the X server's monitors, windows and the applications behind them, and tests
 * whether the screen can be read. Both content and screen_access open their own connection for
 * each call, so no state is kept between calls. Windows that vanish during the walk are skipped,
 * while a lost connection fails the whole snapshot.
 */
#include "platform/screen.h"

#include <algorithm>
#include <fstream>

#include "platform/x11.h"

namespace platform::screen {

namespace {

std::vector<Monitor> read_monitors(x11::Connection& c) {
    std::vector<Monitor> out;
    int ev = 0, err = 0, major = 0, minor = 0;
    // XRRGetMonitors needs RandR 1.5, so 1.4 takes the whole-screen path below while 1.5 and 2.0
    // pass.
    const bool has_monitors = XRRQueryExtension(c.dpy(), &ev, &err) &&
                              XRRQueryVersion(c.dpy(), &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
    if (has_monitors) {
        int n = 0;
        XRRMonitorInfo* m = XRRGetMonitors(c.dpy(), c.root(), True, &n);
        for (int i = 0; m && i < n; ++i) {
            Monitor mon;
            mon.id = uint32_t(m[i].name);
            if (char* name = XGetAtomName(c.dpy(), m[i].name)) {
                mon.name = name;
                XFree(name);
            }
            mon.frame = Rect{double(m[i].x), double(m[i].y), double(m[i].width), double(m[i].height)};
            mon.primary = m[i].primary;
            out.push_back(std::move(mon));
        }
        if (m) XRRFreeMonitors(m);
        c.take_error();
    }
    // With RandR 1.5 an empty list stays empty; the whole screen is not put in its place.
    if (out.empty() && !has_monitors) {
        // A server without RandR 1.5 has one monitor: the whole screen.
        Monitor mon;
        // An atom serves as the id here too, as the RandR monitors' names are atoms.
        mon.id = uint32_t(c.atom("screen"));
        mon.name = "screen";
        mon.frame = Rect{0, 0, double(DisplayWidth(c.dpy(), c.screen())), double(DisplayHeight(c.dpy(), c.screen()))};
        mon.primary = true;
        out.push_back(std::move(mon));
    }
    return out;
}

std::string process_name(int32_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    // Drops the trailing newline; if the process has already exited, the name stays empty.
    std::getline(f, name);
    return name;
}

int32_t level_of(x11::Connection& c, ::Window w, bool override_redirect) {
    if (override_redirect) return kLevelOverlay;
    auto types = x11::atom_list(c, w, "_NET_WM_WINDOW_TYPE");
    if (!types || types->empty()) return kLevelNormal;
    // Only the first listed type decides. Types not named here, such as a utility window, count as
    // floating, whereas a window with no type at all is normal.
    const Atom t = (*types)[0];
    if (t == c.atom("_NET_WM_WINDOW_TYPE_NORMAL") || t == c.atom("_NET_WM_WINDOW_TYPE_DIALOG")) return kLevelNormal;
    if (t == c.atom("_NET_WM_WINDOW_TYPE_DESKTOP")) return kLevelDesktop;
    if (t == c.atom("_NET_WM_WINDOW_TYPE_DOCK")) return kLevelDock;
    return kLevelFloating;
}

bool hidden(x11::Connection& c, ::Window w) {
    auto states = x11::atom_list(c, w, "_NET_WM_STATE");
    // A window without the property counts as not hidden.
    if (!states) return false;
    const Atom h = c.atom("_NET_WM_STATE_HIDDEN");
    return std::find(states->begin(), states->end(), h) != states->end();
}

}  // namespace

util::Result<Content> content() {
    auto c = TRY(x11::Connection::open());
    Content out;
    out.monitors = read_monitors(c);

    auto stack = x11::stacked_clients(c);
    // Walks the list backwards, so windows come out in the reverse of the order stacked_clients
    // gives.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        const ::Window w = *it;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(c.dpy(), w, &a)) {
            c.take_error();  // closed while we looked
            continue;
        }
        auto rect = x11::root_rect(c, w);
        if (!rect) continue;
        Window win;
        win.id = uint32_t(w);
        win.title = x11::window_title(c, w);
        win.frame = Rect{double(rect->x), double(rect->y), double(rect->width), double(rect->height)};
        // A window can be mapped and still be marked hidden by the window manager, so both are
        // checked.
        win.on_screen = a.map_state == IsViewable && !hidden(c, w);
        win.level = level_of(c, w, a.override_redirect);
        std::string cls = x11::window_class(c, w);
        auto pid = x11::window_pid(c, w);
        if (!cls.empty() || pid) {
            // Dereferencing pid is valid because an empty class gets here only when pid is set. A
            // window with a class but no pid gets pid 0.
            App app{pid.value_or(0), cls.empty() ? process_name(*pid) : cls};
            win.app = app;
            // Both pid and name must match, so one process with two window classes is listed as
            // two apps.
            const bool known = std::any_of(out.apps.begin(), out.apps.end(), [&](const App& o) {
                return o.pid == app.pid && o.name == app.name;
            });
            if (!known) out.apps.push_back(app);
        }
        out.windows.push_back(std::move(win));
    }
    // Checked after the walk, so a list cut short by a dropped connection is not returned as
    // complete.
    if (c.lost()) return util::fail("the connection to the X server was lost");
    return out;
}

std::optional<Monitor> main_monitor(const std::vector<Monitor>& monitors) {
    for (const auto& m : monitors)
        if (m.primary) return m;
    if (monitors.empty()) return std::nullopt;
    return monitors.front();
}

util::Status screen_access() {
    auto c = TRY(x11::Connection::open());
    // Comes before the pixel read, which looks only at whether reading succeeds and would accept a
    // black picture.
    if (c.xwayland())
        return util::fail(
            "the X server is Xwayland, which shows other applications' windows as black: "
            "log in to an X11 session to record the screen");
    // One pixel of the root window is enough to learn whether the server permits reading.
    XImage* img = XGetImage(c.dpy(), c.root(), 0, 0, 1, 1, AllPlanes, ZPixmap);
    auto err = c.sync_errors();
    if (img) XDestroyImage(img);
    if (!img || err) return util::fail("the X server refuses to show its screen contents to this program");
    return {};
}

}  // namespace platform::screen
