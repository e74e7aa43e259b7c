#include "platform/x11.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <unordered_map>

namespace platform::x11 {

struct Connection::State {
    Display* dpy = nullptr;
    bool adopted = false;  // a library's connection: its protocol errors go to the library's handler
    std::atomic<bool> lost{false};
    std::mutex mu;  // guards `error`: the handler may run on any thread that reads replies
    std::optional<XErrorInfo> error;
};

namespace {

// Displays under the program's handlers (opened through Connection, or
// adopted), so the process-wide handlers can tell them from those of other
// code and pass those on.
std::mutex registry_mu;
std::unordered_map<Display*, Connection::State*>& registry() {
    static std::unordered_map<Display*, Connection::State*> r;
    return r;
}
// The states of adopted displays, which no Connection owns.
std::unordered_map<Display*, std::unique_ptr<Connection::State>>& adopted() {
    static std::unordered_map<Display*, std::unique_ptr<Connection::State>> r;
    return r;
}

std::atomic<XErrorHandler> previous_error_handler{nullptr};
std::atomic<XIOErrorHandler> previous_io_handler{nullptr};

Connection::State* find(Display* d) {
    std::lock_guard lock(registry_mu);
    auto it = registry().find(d);
    return it == registry().end() ? nullptr : it->second;
}

int on_error(Display* d, XErrorEvent* e) {
    auto* s = find(d);
    if (s && !s->adopted) {
        std::lock_guard lock(s->mu);
        if (!s->error) s->error = XErrorInfo{e->error_code, e->request_code, e->minor_code, e->resourceid};
        return 0;
    }
    const XErrorHandler previous = previous_error_handler.load();
    return previous ? previous(d, e) : 0;
}

// Xlib calls this first on a lost connection; for ours it returns quietly and
// the per-display exit handler below keeps the process alive.
int on_io_error(Display* d) {
    if (find(d)) return 0;
    const XIOErrorHandler previous = previous_io_handler.load();
    return previous ? previous(d) : 0;
}

void on_io_exit(Display*, void* user) { static_cast<Connection::State*>(user)->lost = true; }

// A library's connection: the library would carry on into Xlib's crash.
void on_adopted_io_exit(Display*, void*) {
    static const char text[] = "vellamor: the connection to the X display was lost\n";
    (void)!::write(2, text, sizeof text - 1);
    ::_exit(1);
}

void install_handlers() {
    const XErrorHandler e = XSetErrorHandler(on_error);
    if (e != on_error) previous_error_handler = e;
    const XIOErrorHandler io = XSetIOErrorHandler(on_io_error);
    if (io != on_io_error) previous_io_handler = io;
}

}  // namespace

void init() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        install_handlers();
    });
}

void reclaim_handlers() {
    init();
    install_handlers();
}

// Xlib's display lock is taken outside the registry's: an error handler
// holds the first while it looks up the second.
void adopt(Display* d) {
    if (!d) return;
    init();
    if (find(d)) return;
    auto s = std::make_unique<Connection::State>();
    s->dpy = d;
    s->adopted = true;
    XSetIOErrorExitHandler(d, on_adopted_io_exit, nullptr);
    std::lock_guard lock(registry_mu);
    registry()[d] = s.get();
    adopted()[d] = std::move(s);
}

void release(Display* d) {
    if (!d) return;
    {
        std::lock_guard lock(registry_mu);
        if (!adopted().contains(d)) return;
        registry().erase(d);
    }
    // Xlib's own exit handler again before the state goes.
    XSetIOErrorExitHandler(d, nullptr, nullptr);
    std::lock_guard lock(registry_mu);
    adopted().erase(d);
}

util::Error no_display_error() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland)
        return util::Error(
            "no X11 display: this is a Wayland session without Xwayland (DISPLAY is not set); "
            "screen capture needs an X11 session");
    return util::Error("no X11 display (DISPLAY is not set)");
}

Connection::Connection(std::unique_ptr<State> s) : st_(std::move(s)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        Connection gone(std::move(*this));
        st_ = std::move(o.st_);
    }
    return *this;
}

Connection::~Connection() {
    if (!st_ || !st_->dpy) return;
    // Closing sends requests: a server that died unnoticed is found out here,
    // so the connection stays under the handlers until it is closed.
    XCloseDisplay(st_->dpy);
    // Another thread may have opened a display at the freed address meanwhile.
    std::lock_guard lock(registry_mu);
    if (auto it = registry().find(st_->dpy); it != registry().end() && it->second == st_.get()) registry().erase(it);
}

util::Result<Connection> Connection::open() {
    init();
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return util::fail(no_display_error());
    Display* d = XOpenDisplay(name);
    if (!d) return util::failf("cannot open X11 display {}", name);
    auto s = std::make_unique<State>();
    s->dpy = d;
    {
        std::lock_guard lock(registry_mu);
        registry()[d] = s.get();
    }
    XSetIOErrorExitHandler(d, on_io_exit, s.get());
    return Connection(std::move(s));
}

Display* Connection::dpy() const { return st_->dpy; }
::Window Connection::root() const { return DefaultRootWindow(st_->dpy); }
int Connection::screen() const { return DefaultScreen(st_->dpy); }
bool Connection::lost() const { return st_->lost.load(); }
Atom Connection::atom(const char* name) const { return XInternAtom(st_->dpy, name, False); }

std::optional<XErrorInfo> Connection::take_error() {
    std::lock_guard lock(st_->mu);
    return std::exchange(st_->error, std::nullopt);
}

std::optional<XErrorInfo> Connection::sync_errors() {
    XSync(st_->dpy, False);
    return take_error();
}

std::string Connection::error_text(int code) const {
    char buf[256] = {};
    XGetErrorText(st_->dpy, code, buf, sizeof buf - 1);
    return buf;
}

bool Connection::xwayland() const {
    int op = 0, ev = 0, err = 0;
    return XQueryExtension(st_->dpy, "XWAYLAND", &op, &ev, &err);
}

namespace {

// Reads a whole property; the returned bytes hold `count` items of `format` bits.
struct Prop {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned char* data = nullptr;
    ~Prop() {
        if (data) XFree(data);
    }
};

bool read_prop(Connection& c, ::Window w, Atom name, Atom type, Prop& p) {
    unsigned long after = 0;
    const int r = XGetWindowProperty(c.dpy(), w, name, 0, 1 << 20, False, type, &p.type, &p.format, &p.count,
                                     &after, &p.data);
    c.take_error();  // a vanished window answers BadWindow: no property
    return r == Success && p.data && (type == AnyPropertyType || p.type == type);
}

}  // namespace

std::optional<std::string> string_property(Connection& c, ::Window w, const char* name, const char* type) {
    Prop p;
    if (!read_prop(c, w, c.atom(name), c.atom(type), p) || p.format != 8) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(p.data), p.count);
}

std::optional<std::vector<unsigned long>> cardinal_list(Connection& c, ::Window w, const char* name, Atom type) {
    Prop p;
    if (!read_prop(c, w, c.atom(name), type, p) || p.format != 32) return std::nullopt;
    // Xlib hands 32-bit items over as longs.
    const auto* v = reinterpret_cast<const unsigned long*>(p.data);
    return std::vector<unsigned long>(v, v + p.count);
}

std::optional<std::vector<Atom>> atom_list(Connection& c, ::Window w, const char* name) {
    auto v = cardinal_list(c, w, name, XA_ATOM);
    if (!v) return std::nullopt;
    return std::vector<Atom>(v->begin(), v->end());
}

std::string window_title(Connection& c, ::Window w) {
    if (auto t = string_property(c, w, "_NET_WM_NAME", "UTF8_STRING")) return *t;
    Prop p;
    if (read_prop(c, w, XA_WM_NAME, AnyPropertyType, p) && p.format == 8) {
        // WM_NAME may be Latin-1 or compound text; convert through Xlib.
        XTextProperty tp{p.data, p.type, p.format, p.count};
        char** list = nullptr;
        int n = 0;
        std::string out;
        if (Xutf8TextPropertyToTextList(c.dpy(), &tp, &list, &n) >= Success && list && n > 0) out = list[0];
        if (list) XFreeStringList(list);
        return out;
    }
    return {};
}

std::string window_class(Connection& c, ::Window w) {
    XClassHint hint{};
    std::string out;
    if (XGetClassHint(c.dpy(), w, &hint)) {
        if (hint.res_class) out = hint.res_class;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    c.take_error();
    return out;
}

std::optional<int32_t> window_pid(Connection& c, ::Window w) {
    auto v = cardinal_list(c, w, "_NET_WM_PID");
    if (!v || v->empty() || (*v)[0] == 0 || (*v)[0] > 0x7fffffff) return std::nullopt;
    return int32_t((*v)[0]);
}

std::optional<Rect> root_rect(Connection& c, ::Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(c.dpy(), w, &a)) {
        c.take_error();
        return std::nullopt;
    }
    int x = 0, y = 0;
    ::Window child = None;
    if (!XTranslateCoordinates(c.dpy(), w, c.root(), 0, 0, &x, &y, &child)) {
        c.take_error();
        return std::nullopt;
    }
    return Rect{x, y, unsigned(a.width), unsigned(a.height)};
}

std::vector<::Window> stacked_clients(Connection& c) {
    if (auto v = cardinal_list(c, c.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW))
        return std::vector<::Window>(v->begin(), v->end());
    ::Window root = None, parent = None, *children = nullptr;
    unsigned n = 0;
    std::vector<::Window> out;
    if (XQueryTree(c.dpy(), c.root(), &root, &parent, &children, &n)) out.assign(children, children + n);
    if (children) XFree(children);
    return out;
}

std::optional<CursorImage> cursor_image(Connection& c, int* x, int* y, unsigned long* serial) {
    XFixesCursorImage* img = XFixesGetCursorImage(c.dpy());
    c.take_error();
    if (!img) return std::nullopt;
    CursorImage out;
    out.width = img->width;
    out.height = img->height;
    out.xhot = img->xhot;
    out.yhot = img->yhot;
    out.argb.resize(std::size_t(img->width) * img->height);
    for (std::size_t i = 0; i < out.argb.size(); ++i) out.argb[i] = uint32_t(img->pixels[i] & 0xffffffffu);
    if (img->name) out.name = img->name;
    if (x) *x = img->x;
    if (y) *y = img->y;
    if (serial) *serial = img->cursor_serial;
    XFree(img);
    return out;
}

std::optional<std::string> window_manager(Connection& c) {
    auto check = cardinal_list(c, c.root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (!check || check->empty()) return std::nullopt;
    auto name = string_property(c, ::Window((*check)[0]), "_NET_WM_NAME", "UTF8_STRING");
    return name ? *name : std::string();
}

}  // namespace platform::x11
