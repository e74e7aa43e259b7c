#include "platform/input.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <thread>

#include <xkbcommon/xkbcommon.h>

#include "platform/clock.h"
#include "platform/x11.h"

namespace platform::input {

namespace {

// XInput2's opcode on this connection, or none without XInput 2.0.
std::optional<int> xi2_opcode(x11::Connection& c) {
    int op = 0, ev = 0, err = 0;
    if (!XQueryExtension(c.dpy(), "XInputExtension", &op, &ev, &err)) return std::nullopt;
    int major = 2, minor = 0;
    if (XIQueryVersion(c.dpy(), &major, &minor) != Success) return std::nullopt;
    return op;
}

void select_raw(x11::Connection& c, std::initializer_list<int> types) {
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    for (int t : types) XISetMask(bits.data(), t);
    XIEventMask mask{XIAllMasterDevices, int(bits.size()), bits.data()};
    XISelectEvents(c.dpy(), c.root(), &mask, 1);
    XSync(c.dpy(), False);
    c.take_error();
}

}  // namespace

struct Session::Impl {
    x11::Connection c;
    std::optional<int> xi;
    std::array<unsigned char, 256> button_map{};  // physical button - 1 → logical button
    int button_count = 0;

    explicit Impl(x11::Connection conn) : c(std::move(conn)) {}
};

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

util::Result<Session> Session::open() {
    auto impl = std::make_unique<Impl>(TRY(x11::Connection::open()));
    impl->xi = xi2_opcode(impl->c);
    if (impl->xi) select_raw(impl->c, {XI_RawButtonPress, XI_RawButtonRelease});
    impl->button_count = XGetPointerMapping(impl->c.dpy(), impl->button_map.data(), int(impl->button_map.size()));
    return Session(std::move(impl));
}

bool Session::lost() const { return impl_->c.lost(); }

std::optional<Pointer> Session::pointer() {
    auto& c = impl_->c;
    ::Window root = None, child = None;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(c.dpy(), c.root(), &root, &child, &rx, &ry, &wx, &wy, &mask) || c.lost()) return std::nullopt;
    return Pointer{double(rx), double(ry), (mask & Button1Mask) != 0, (mask & Button3Mask) != 0};
}

std::vector<ButtonEvent> Session::buttons() {
    std::vector<ButtonEvent> out;
    auto& c = impl_->c;
    if (!impl_->xi) return out;
    while (!c.lost() && XPending(c.dpy()) > 0) {
        XEvent ev;
        XNextEvent(c.dpy(), &ev);
        XGenericEventCookie* cookie = &ev.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != *impl_->xi || !XGetEventData(c.dpy(), cookie))
            continue;
        if (cookie->evtype == XI_RawButtonPress || cookie->evtype == XI_RawButtonRelease) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            int logical = raw->detail;
            if (raw->detail >= 1 && raw->detail <= impl_->button_count) logical = impl_->button_map[raw->detail - 1];
            if (logical == 1 || logical == 3)
                out.push_back(ButtonEvent{uint8_t(logical == 1 ? 0 : 1), cookie->evtype == XI_RawButtonPress});
        }
        XFreeEventData(c.dpy(), cookie);
    }
    return out;
}

void Session::sync() {
    XSync(impl_->c.dpy(), False);
    impl_->c.take_error();
}

std::optional<CursorImage> Session::cursor() { return x11::cursor_image(impl_->c); }

std::optional<CursorImage> Session::theme_cursor(const std::string& name) {
    auto& c = impl_->c;
    XcursorImage* img = XcursorLibraryLoadImage(name.c_str(), XcursorGetTheme(c.dpy()), XcursorGetDefaultSize(c.dpy()));
    if (!img) return std::nullopt;
    CursorImage out;
    out.width = img->width;
    out.height = img->height;
    out.xhot = int(img->xhot);
    out.yhot = int(img->yhot);
    out.argb.assign(img->pixels, img->pixels + std::size_t(img->width) * img->height);
    out.name = name;
    XcursorImageDestroy(img);
    return out;
}

std::optional<screen::Rect> Session::window_frame(uint32_t window) {
    auto r = x11::root_rect(impl_->c, ::Window(window));
    if (!r) return std::nullopt;
    return screen::Rect{double(r->x), double(r->y), double(r->width), double(r->height)};
}

// --- the key tap -------------------------------------------------------

namespace {

// The modifiers held, followed through the key events themselves: the
// server's state is read later than the event and may already have moved on
// (shift released right after the key it changed).
class Modifiers {
public:
    explicit Modifiers(unsigned x_state) {
        const unsigned masks[4] = {Mod4Mask, ShiftMask, Mod1Mask, ControlMask};
        for (int i = 0; i < 4; ++i) down_[i] = (x_state & masks[i]) ? 1 : 0;
    }
    // Updates the state with a key event; true when the key is a modifier.
    bool apply(KeySym base, bool press) {
        const int i = index(base);
        if (i < 0) return IsModifierKey(base);
        if (press) ++down_[i];
        else if (down_[i] > 0) --down_[i];
        return true;
    }
    uint8_t bits() const {
        uint8_t m = 0;
        if (down_[0]) m |= kModCommand;
        if (down_[1]) m |= kModShift;
        if (down_[2]) m |= kModOption;
        if (down_[3]) m |= kModControl;
        return m;
    }
    unsigned x_mask() const {
        return (down_[0] ? Mod4Mask : 0u) | (down_[1] ? ShiftMask : 0u) | (down_[2] ? Mod1Mask : 0u) |
               (down_[3] ? ControlMask : 0u);
    }

private:
    static int index(KeySym k) {
        switch (k) {
            case XK_Super_L: case XK_Super_R: case XK_Hyper_L: case XK_Hyper_R: return 0;
            case XK_Shift_L: case XK_Shift_R: return 1;
            case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R: case XK_ISO_Level3_Shift: return 2;
            case XK_Control_L: case XK_Control_R: return 3;
            default: return -1;
        }
    }
    int down_[4] = {};
};

// The key's own character: what it types at the level that Shift and Caps
// Lock select. Control, Alt and Super change nothing, so Ctrl+Alt+C is
// labelled "C" like C (a control character would leave no label at all).
std::string key_text(x11::Connection& c, unsigned keycode, unsigned mods, unsigned group) {
    KeySym sym = NoSymbol;
    unsigned consumed = 0;
    if (!XkbLookupKeySym(c.dpy(), KeyCode(keycode), XkbBuildCoreState(mods & (ShiftMask | LockMask), group),
                         &consumed, &sym) ||
        sym == NoSymbol)
        return {};
    char buf[64] = {};
    const int n = xkb_keysym_to_utf8(xkb_keysym_t(sym), buf, sizeof buf);
    if (n <= 1) return {};
    return std::string(buf, std::size_t(n - 1));
}

}  // namespace

struct KeyTap::Impl {
    std::thread thread;
    int wake = -1;  // an eventfd that ends the thread's wait
    std::atomic<bool> stop{false};

    ~Impl() {
        stop = true;
        if (wake >= 0) {
            const uint64_t one = 1;
            (void)!write(wake, &one, sizeof one);
        }
        if (thread.joinable()) thread.join();
        if (wake >= 0) close(wake);
    }
};

KeyTap::KeyTap(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
KeyTap::~KeyTap() = default;

util::Result<std::unique_ptr<KeyTap>> KeyTap::start(std::function<void(const KeyEvent&)> on_key) {
    auto c = TRY(x11::Connection::open());
    auto xi = xi2_opcode(c);
    if (!xi) return util::fail("the X server has no XInput2 extension");
    int major = XkbMajorVersion, minor = XkbMinorVersion, op = 0, ev = 0, err = 0;
    if (!XkbQueryExtension(c.dpy(), &op, &ev, &err, &major, &minor))
        return util::fail("the X server has no keyboard extension");
    select_raw(c, {XI_RawKeyPress, XI_RawKeyRelease});
    auto impl = std::make_unique<Impl>();
    impl->wake = eventfd(0, EFD_CLOEXEC);
    if (impl->wake < 0) return util::fail(util::os_error(errno).context("starting the key tap"));
    Impl* self = impl.get();
    impl->thread = std::thread([self, conn = std::move(c), opcode = *xi, on_key = std::move(on_key)]() mutable {
        try {
            pthread_setname_np(pthread_self(), "rec.keys");
            pollfd fds[2] = {{ConnectionNumber(conn.dpy()), POLLIN, 0}, {self->wake, POLLIN, 0}};
            XkbStateRec start{};
            XkbGetState(conn.dpy(), XkbUseCoreKbd, &start);
            Modifiers held(start.mods);
            auto drain = [&] {
                while (!conn.lost() && XPending(conn.dpy()) > 0) {
                    XEvent e;
                    XNextEvent(conn.dpy(), &e);
                    XGenericEventCookie* cookie = &e.xcookie;
                    if (cookie->type != GenericEvent || cookie->extension != opcode ||
                        !XGetEventData(conn.dpy(), cookie))
                        continue;
                    if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
                        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                        const unsigned keycode = unsigned(raw->detail);
                        const bool press = cookie->evtype == XI_RawKeyPress;
                        const KeySym base = XkbKeycodeToKeysym(conn.dpy(), KeyCode(keycode), 0, 0);
                        // Modifier keys alone are not key presses of their own.
                        if (!held.apply(base, press)) {
                            XkbStateRec st{};
                            XkbGetState(conn.dpy(), XkbUseCoreKbd, &st);
                            KeyEvent k;
                            k.t = host_seconds();
                            k.code = key_code_of_evdev(keycode >= 8 ? keycode - 8 : 0);
                            k.text = key_text(conn, keycode, held.x_mask() | (st.locked_mods & LockMask),
                                              st.group);
                            k.down = press;
                            k.mods = held.bits();
                            if (on_key) on_key(k);
                        }
                    }
                    XFreeEventData(conn.dpy(), cookie);
                }
            };
            while (!self->stop && !conn.lost()) {
                drain();
                if (poll(fds, 2, 200) < 0 && errno != EINTR) break;
            }
            // Keys pressed before the stop still count: one round trip brings
            // every event the server sent until then.
            if (!conn.lost()) {
                XSync(conn.dpy(), False);
                drain();
            }
        } catch (...) {
            // The recording goes on without keys.
        }
    });
    return std::unique_ptr<KeyTap>(new KeyTap(std::move(impl)));
}

}  // namespace platform::input
