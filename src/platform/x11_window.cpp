/*
 * Reads and changes X11 windows and the root through display and window handles passed as plain
 * types. Functions that build a Conn accept a null display and open a connection for the call; the
 * others use the given one as it is. Requests that may fail mostly run inside a CatchErrors scope,
 * which swaps the process-wide Xlib error handler and records into one shared variable. Pictures
 * pass from the server through an XImage to to_rgba, and wishes to the window manager travel as
 * client messages to the root window. The display SDL uses is remembered so that it is adopted
 * once and released later.
 */
#include "platform/x11_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include "platform/x11.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <chrono>

namespace platform::x11win {

namespace {

// Xlib's default error handler ends the process; requests that may fail
// (a pixmap that vanished, a window being destroyed) run under this one,
// which only notes the failure.
int g_x_error = 0;
// Holds the latest error code, whichever display raised it; returning lets Xlib carry on.
int note_error(Display*, XErrorEvent* e) {
    g_x_error = e->error_code;
    return 0;
}

// Collects the protocol errors raised between its construction and destruction. Scopes must follow
// one another, not nest: the constructor zeroes the shared code, so an inner scope would wipe what
// an outer one had noted. That is why grab closes its scope before it calls read_drawable.
class CatchErrors {
public:
    explicit CatchErrors(Display* d) : d_(d) {
        // Errors of requests sent earlier arrive during this sync and still go to the previous
        // handler.
        XSync(d_, False);
        g_x_error = 0;
        old_ = XSetErrorHandler(note_error);
    }
    ~CatchErrors() {
        // Late errors must arrive while note_error is in place; without this sync they would reach
        // the restored handler.
        XSync(d_, False);
        XSetErrorHandler(old_);
    }
    // Makes a round trip first, since requests without a reply report their errors only later.
    bool failed() {
        XSync(d_, False);
        return g_x_error != 0;
    }

private:
    Display* d_;
    int (*old_)(Display*, XErrorEvent*) = nullptr;
};

// The given connection, or a private one for the call (headless commands),
// under the program's X handlers like every connection.
class Conn {
public:
    // A given display is used as it is and stays the caller's. A private one closes with this
    // object, so nothing got from it may be used afterwards. When opening fails, get() gives null
    // and the callers must test for that.
    explicit Conn(void* given) : d_(static_cast<Display*>(given)) {
        if (d_) return;
        if (auto c = x11::Connection::open()) {
            own_ = std::move(*c);
            d_ = own_->dpy();
        }
    }
    Display* get() const { return d_; }

private:
    Display* d_ = nullptr;
    std::optional<x11::Connection> own_;
};

// Reads up to 1024 atoms. A missing property, one of another type and a failed request all give an
// empty list.
std::vector<Atom> atom_list(Display* d, Window w, const char* property) {
    std::vector<Atom> out;
    Atom prop = XInternAtom(d, property, False);
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, 1024, False, XA_ATOM, &type, &format, &n, &after, &data) == Success && data) {
        if (type == XA_ATOM && format == 32) {
            // Xlib hands over 32-bit items as longs, also where a long has 64 bits, so the data is
            // not read as uint32_t.
            auto* atoms = reinterpret_cast<unsigned long*>(data);
            out.assign(atoms, atoms + n);
        }
        XFree(data);
    }
    return out;
}

bool has_atom(Display* d, Window w, const char* property, const char* value) {
    Atom want = XInternAtom(d, value, False);
    for (Atom a : atom_list(d, w, property))
        if (a == want) return true;
    return false;
}

// Position of the lowest set bit: 0xff00 gives 8. Zero must return early, because the loop would
// never find a bit to stop at.
int shift_of(unsigned long mask) {
    int s = 0;
    if (!mask) return 0;
    while (!(mask & 1)) mask >>= 1, ++s;
    return s;
}

// Counts the set bits, which for a colour mask is the channel's width: 0xf800 gives 5.
int bits_of(unsigned long mask) {
    int n = 0;
    for (; mask; mask >>= 1) n += int(mask & 1);
    return n;
}

// An XImage as opaque RGBA bytes.
Pixels to_rgba(XImage* img) {
    Pixels p;
    p.width = uint32_t(img->width);
    p.height = uint32_t(img->height);
    p.rgba.resize(size_t(p.width) * p.height * 4);
    unsigned long rm = img->red_mask, gm = img->green_mask, bm = img->blue_mask;
    // An image read from a pixmap has no masks, as a pixmap has no visual; the usual 8-bit red,
    // green, blue layout is assumed then.
    if (!rm || !gm || !bm) rm = 0xff0000, gm = 0xff00, bm = 0xff;
    const int rs = shift_of(rm), gs = shift_of(gm), bs = shift_of(bm);
    const int rb = bits_of(rm), gb = bits_of(gm), bb = bits_of(bm);
    // Brings a channel to 8 bits. Wider ones lose their low bits (10-bit 1023 >> 2 = 255);
    // narrower ones are stretched with rounding, so that full stays full: for 5 bits, 31 gives 255
    // and 16 gives (4080 + 15) / 31 = 132.
    auto scale = [](unsigned long v, int bits) -> uint8_t {
        if (bits >= 8) return uint8_t(v >> (bits - 8));
        const unsigned long max = (1ul << bits) - 1;
        return uint8_t((v * 255 + max / 2) / max);
    };
    // With this layout the bytes lie in memory as blue, green, red and one spare, so a row can be
    // reordered without an XGetPixel call per pixel.
    const bool fast = img->bits_per_pixel == 32 && img->byte_order == LSBFirst && rm == 0xff0000 && gm == 0xff00 &&
                      bm == 0xff;
    for (uint32_t y = 0; y < p.height; ++y) {
        uint8_t* out = p.rgba.data() + size_t(y) * p.width * 4;
        if (fast) {
            // Rows are stepped by bytes_per_line, as the server may pad them beyond width * 4.
            const auto* row = reinterpret_cast<const uint8_t*>(img->data) + size_t(y) * size_t(img->bytes_per_line);
            for (uint32_t x = 0; x < p.width; ++x) {
                out[x * 4 + 0] = row[x * 4 + 2];
                out[x * 4 + 1] = row[x * 4 + 1];
                out[x * 4 + 2] = row[x * 4 + 0];
                out[x * 4 + 3] = 255;
            }
            continue;
        }
        for (uint32_t x = 0; x < p.width; ++x) {
            // The general path works for other depths and byte orders. In a 5-6-5 image, pixel
            // 0xf800 masked with 0xf800 and shifted by 11 is 31, which scale turns into red 255.
            const unsigned long px = XGetPixel(img, int(x), int(y));
            out[x * 4 + 0] = scale((px & rm) >> rs, rb);
            out[x * 4 + 1] = scale((px & gm) >> gs, gb);
            out[x * 4 + 2] = scale((px & bm) >> bs, bb);
            out[x * 4 + 3] = 255;
        }
    }
    return p;
}

// Copies the w by h area from the drawable's top left corner. The drawable can vanish or shrink
// after the caller measured it; the guard turns the resulting error into a failure, with `name`
// completing the message. The XImage is freed on both paths.
util::Result<Pixels> read_drawable(Display* d, Drawable what, uint32_t w, uint32_t h, const char* name) {
    CatchErrors guard(d);
    XImage* img = XGetImage(d, what, 0, 0, w, h, AllPlanes, ZPixmap);
    if (!img || guard.failed()) {
        if (img) XDestroyImage(img);
        return util::failf("couldn't read the {}", name);
    }
    Pixels p = to_rgba(img);
    XDestroyImage(img);
    return p;
}

}  // namespace

namespace {
// SDL's one connection, once adopted.
std::atomic<Display*> windows_display{nullptr};
}  // namespace

std::optional<Native> native_of(void* sdl_window) {
    SDL_SysWMinfo info;
    // SDL reads this version to know the struct's layout, so it must be filled in before the
    // query.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(sdl_window), &info) || info.subsystem != SDL_SYSWM_X11)
        return std::nullopt;
    // The exchange stores the display and tells whether it is new, so repeated calls for windows
    // on the same connection do not adopt it again.
    if (info.info.x11.display != windows_display.exchange(info.info.x11.display)) x11::adopt(info.info.x11.display);
    return Native{info.info.x11.display, info.info.x11.window};
}

void release_windows_display() {
    // Swapping in null makes a second call do nothing and lets a later native_of adopt the display
    // anew.
    if (Display* d = windows_display.exchange(nullptr)) x11::release(d);
}

// Returns 0 when the window is gone or its attributes cannot be read. The display must not be
// null, as no private connection is opened here.
unsigned long visual_of(void* display, unsigned long window) {
    auto* d = static_cast<Display*>(display);
    XWindowAttributes wa{};
    CatchErrors guard(d);
    if (!XGetWindowAttributes(d, window, &wa) || guard.failed() || !wa.visual) return 0;
    return XVisualIDFromVisual(wa.visual);
}

// Picks the first 32-bit TrueColor visual of the default screen, the kind that leaves room for
// alpha beside three 8-bit channels. None means that there is no such visual or no display.
std::optional<unsigned long> argb_visual(void* display) {
    Conn c(display);
    Display* d = c.get();
    if (!d) return std::nullopt;
    XVisualInfo want{};
    want.screen = DefaultScreen(d);
    want.depth = 32;
    want.c_class = TrueColor;
    int n = 0;
    XVisualInfo* list = XGetVisualInfo(d, VisualScreenMask | VisualDepthMask | VisualClassMask, &want, &n);
    std::optional<unsigned long> out;
    if (list && n > 0) out = list[0].visualid;
    if (list) XFree(list);
    return out;
}

std::optional<double> xft_dpi(void* display) {
    auto* d = static_cast<Display*>(display);
    const char* rms = XResourceManagerString(d);
    if (!rms) return std::nullopt;
    // The database as it was when the connection opened, as toolkits read it.
    std::string_view all(rms);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        // The last line may lack its newline; it then runs to the end of the text.
        if (end == std::string_view::npos) end = all.size();
        std::string_view line = all.substr(pos, end - pos);
        pos = end + 1;
        constexpr std::string_view key = "Xft.dpi:";
        if (line.substr(0, key.size()) != key) continue;
        std::string value(line.substr(key.size()));
        char* stop = nullptr;
        const double v = std::strtod(value.c_str(), &stop);
        // strtod skips the blanks after the colon, so "Xft.dpi:", a tab and "96" give 96. Text
        // without a number, or a value outside 0 to 10000, ends the search with none; later lines
        // are not tried.
        if (stop != value.c_str() && v > 0 && v < 10000) return v;
        return std::nullopt;
    }
    return std::nullopt;
}

// Asks the window manager to carry on a drag from the given pointer position in root coordinates.
// False means that no _NET_SUPPORTED list was found; true says that the request was sent, not that
// the manager acted on it.
bool start_move(void* display, unsigned long window, int root_x, int root_y) {
    auto* d = static_cast<Display*>(display);
    Window root = DefaultRootWindow(d);
    if (atom_list(d, root, "_NET_SUPPORTED").empty()) return false;
    // The pointer grab that the button press gave us must end first, or the
    // window manager cannot take the pointer.
    XUngrabPointer(d, CurrentTime);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "_NET_WM_MOVERESIZE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = root_x;
    e.xclient.data.l[1] = root_y;
    e.xclient.data.l[2] = 8;  // _NET_WM_MOVERESIZE_MOVE
    e.xclient.data.l[3] = 1;  // button 1
    e.xclient.data.l[4] = 1;  // a normal application
    XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    // No reply is awaited, so the message could otherwise sit in Xlib's output buffer.
    XFlush(d);
    return true;
}

// Relies on the state property that the window manager keeps up to date; a missing property or a
// vanished window gives false.
bool is_fullscreen(void* display, unsigned long window) {
    auto* d = static_cast<Display*>(display);
    CatchErrors guard(d);
    return has_atom(d, window, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN");
}

bool on_screen(void* display, unsigned long window) {
    auto* d = static_cast<Display*>(display);
    CatchErrors guard(d);
    XWindowAttributes wa{};
    if (!XGetWindowAttributes(d, window, &wa) || guard.failed()) return false;
    // IsViewable also requires the ancestors to be mapped, so a window inside an unmapped frame is
    // ruled out here.
    if (wa.map_state != IsViewable) return false;
    // Some managers keep a minimized window mapped and only mark it hidden, which the map state
    // cannot show.
    return !has_atom(d, window, "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN");
}

util::Result<Pixels> grab(void* display, unsigned long window) {
    Conn c(display);
    if (!c.get()) return util::fail("no X11 display");
    XWindowAttributes wa{};
    {
        CatchErrors guard(c.get());
        if (!XGetWindowAttributes(c.get(), window, &wa) || guard.failed()) return util::fail("the window is gone");
    }
    // XGetImage raises BadMatch for a window that is not viewable; testing first gives the caller
    // a clearer reason.
    if (wa.map_state != IsViewable) return util::fail("the window is not on screen");
    return read_drawable(c.get(), window, uint32_t(wa.width), uint32_t(wa.height), "window");
}

util::Result<Pixels> root_background(void* display) {
    Conn c(display);
    if (!c.get()) return util::fail("no X11 display");
    Display* d = c.get();
    Window root = DefaultRootWindow(d);
    Pixmap pixmap = None;
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
        // Looks the atom up without creating it: if the name is unknown to the server, no property
        // can carry it.
        Atom prop = XInternAtom(d, name, True);
        if (prop == None) continue;
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, root, prop, 0, 1, False, XA_PIXMAP, &type, &format, &n, &after, &data) == Success &&
            data) {
            if (type == XA_PIXMAP && format == 32 && n == 1) pixmap = *reinterpret_cast<unsigned long*>(data);
            XFree(data);
        }
        if (pixmap != None) break;
    }
    if (pixmap == None) return util::fail("no desktop picture is set");
    Window r = None;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    {
        // The property can outlive the pixmap it names, so the id is tried out before use. The
        // same request supplies the size to read.
        CatchErrors guard(d);
        if (!XGetGeometry(d, pixmap, &r, &x, &y, &w, &h, &border, &depth) || guard.failed() || w == 0 || h == 0)
            return util::fail("the desktop picture is gone");
    }
    return read_drawable(d, pixmap, w, h, "desktop picture");
}

}  // namespace platform::x11win

namespace platform::x11win {

namespace {

// Action 1 adds the states and 0 removes them. One message carries up to two, and a null `b`
// leaves the second word 0. Nothing is flushed here; the caller does that.
void send_state(Display* d, Window w, long action, const char* a, const char* b) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = action;
    e.xclient.data.l[1] = long(XInternAtom(d, a, False));
    e.xclient.data.l[2] = b ? long(XInternAtom(d, b, False)) : 0;
    e.xclient.data.l[3] = 1;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

}  // namespace

bool compositing(void* display) {
    Conn c(display);
    Display* d = c.get();
    if (!d) return false;
    // A compositing manager owns one selection per screen, _NET_WM_CM_S0 for screen 0; the
    // presence of an owner is the answer.
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
    return XGetSelectionOwner(d, XInternAtom(d, name.c_str(), False)) != None;
}

// The flag matters when the window is mapped: from then on the server maps it without asking the
// manager. Set it before showing the window.
void set_override_redirect(void* display, unsigned long window) {
    auto* d = static_cast<Display*>(display);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    XChangeWindowAttributes(d, window, CWOverrideRedirect, &a);
    XFlush(d);
}

// Keeps a window above others, on all desktops, out of taskbar and pager, and without keyboard
// focus. `mapped` must match the window's real state: a manager reads the properties when the
// window is first shown, but afterwards owns them and expects to be asked by message.
void set_floating(void* display, unsigned long window, bool mapped) {
    auto* d = static_cast<Display*>(display);
    CatchErrors guard(d);
    XWMHints* hints = XAllocWMHints();
    if (hints) {
        // XSetWMHints replaces the whole property, so hints set earlier on this window are lost.
        hints->flags = InputHint;
        hints->input = False;
        XSetWMHints(d, window, hints);
        XFree(hints);
    }
    const char* states[] = {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                            "_NET_WM_STATE_SKIP_PAGER"};
    const Atom desktop = XInternAtom(d, "_NET_WM_DESKTOP", False);
    // This desktop number stands for all desktops. It is a long because XChangeProperty takes
    // format 32 data as longs.
    const unsigned long all = 0xFFFFFFFFul;
    if (!mapped) {
        Atom atoms[4];
        for (int i = 0; i < 4; ++i) atoms[i] = XInternAtom(d, states[i], False);
        // Replaces the whole state list, so other states set before mapping do not survive.
        XChangeProperty(d, window, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(atoms), 4);
        XChangeProperty(d, window, desktop, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&all), 1);
        Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE_UTILITY", False);
        XChangeProperty(d, window, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&type), 1);
    } else {
        send_state(d, window, 1, states[0], states[1]);
        send_state(d, window, 1, states[2], states[3]);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = desktop;
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(all);
        e.xclient.data.l[1] = 1;
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    }
    XFlush(d);
}

// Cuts the window's outline with a one-bit mask: set pixels belong to the window, clear ones do
// not. The shape stays as set when the window is resized, so it has to be made again for the new
// size. False means no shape extension, an empty size or a failed request.
bool shape_rounded(void* display, unsigned long window, int width, int height, int radius) {
    auto* d = static_cast<Display*>(display);
    int ev = 0, er = 0;
    if (!XShapeQueryExtension(d, &ev, &er) || width <= 0 || height <= 0) return false;
    CatchErrors guard(d);
    Pixmap mask = XCreatePixmap(d, window, unsigned(width), unsigned(height), 1);
    GC gc = XCreateGC(d, mask, 0, nullptr);
    // A new pixmap's contents are undefined, so it is cleared before the shape is drawn.
    XSetForeground(d, gc, 0);
    XFillRectangle(d, mask, gc, 0, 0, unsigned(width), unsigned(height));
    XSetForeground(d, gc, 1);
    // The radius is limited to half the shorter side, or the corner circles would overlap. For 200
    // by 100 and radius 80, r is 50 and dia 100: the upright bar covers x from 50 to 150, the
    // level one has no height, and the circles form round ends.
    const int r = std::max(0, std::min(radius, std::min(width, height) / 2));
    const int dia = 2 * r;
    XFillRectangle(d, mask, gc, r, 0, unsigned(std::max(0, width - dia)), unsigned(height));
    XFillRectangle(d, mask, gc, 0, r, unsigned(width), unsigned(std::max(0, height - dia)));
    if (r > 0) {
        // Angles count in 64ths of a degree, so each arc is a full circle placed in its corner.
        // With r = 0 the bars already cover the whole window.
        XFillArc(d, mask, gc, 0, 0, unsigned(dia), unsigned(dia), 0, 360 * 64);
        XFillArc(d, mask, gc, width - dia, 0, unsigned(dia), unsigned(dia), 0, 360 * 64);
        XFillArc(d, mask, gc, 0, height - dia, unsigned(dia), unsigned(dia), 0, 360 * 64);
        XFillArc(d, mask, gc, width - dia, height - dia, unsigned(dia), unsigned(dia), 0, 360 * 64);
    }
    // The server takes its own copy of the region, so the mask can be freed right after.
    XShapeCombineMask(d, window, ShapeBounding, 0, 0, mask, ShapeSet);
    XFreeGC(d, gc);
    XFreePixmap(d, mask);
    return !guard.failed();
}

// Takes the part of the desktop that panels leave free, as the window manager publishes it. None
// without a display or when the property holds fewer than four numbers.
std::optional<Box> workarea(void* display) {
    Conn c(display);
    Display* d = c.get();
    if (!d) return std::nullopt;
    Window root = DefaultRootWindow(d);
    auto cardinals = [&](const char* name) {
        std::vector<long> out;
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, root, XInternAtom(d, name, False), 0, 4096, False, XA_CARDINAL, &type, &format, &n,
                               &after, &data) == Success &&
            data) {
            if (format == 32) {
                auto* v = reinterpret_cast<long*>(data);
                out.assign(v, v + n);
            }
            XFree(data);
        }
        return out;
    };
    const auto area = cardinals("_NET_WORKAREA");
    if (area.size() < 4) return std::nullopt;
    const auto current = cardinals("_NET_CURRENT_DESKTOP");
    size_t i = current.empty() ? 0 : size_t(current[0]);
    // The list has four numbers per desktop: desktop 2 uses items 8 to 11 and needs 12 in all. If
    // the manager published fewer, the first desktop's area is used.
    if (i * 4 + 4 > area.size()) i = 0;
    return Box{int(area[i * 4]), int(area[i * 4 + 1]), int(area[i * 4 + 2]), int(area[i * 4 + 3])};
}

// Sizes of the manager's frame around the window in the property's order: left, right, top,
// bottom. None until a manager has set all four.
std::optional<Extents> frame_extents(void* display, unsigned long window) {
    auto* d = static_cast<Display*>(display);
    CatchErrors guard(d);
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<Extents> out;
    if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL, &type,
                           &format, &n, &after, &data) == Success &&
        data) {
        if (format == 32 && n == 4) {
            auto* v = reinterpret_cast<long*>(data);
            out = Extents{int(v[0]), int(v[1]), int(v[2]), int(v[3])};
        }
        XFree(data);
    }
    if (guard.failed()) return std::nullopt;
    return out;
}

std::optional<Extents> request_frame_extents(void* display, unsigned long window, int wait_ms) {
    auto* d = static_cast<Display*>(display);
    if (auto known = frame_extents(display, window)) return known;
    const Atom request = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    const auto supported = atom_list(d, DefaultRootWindow(d), "_NET_SUPPORTED");
    // A manager that does not list the request would leave the loop below to run its full time for
    // nothing.
    if (std::find(supported.begin(), supported.end(), request) == supported.end()) return std::nullopt;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = request;
    e.xclient.format = 32;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
    // The answer is a property change on the window; a manager that does not
    // know the request never sets it.
    for (int waited = 0; waited <= wait_ms; waited += 10) {
        // Looks before each pause, so a quick manager costs little. With wait_ms = 50 it looks six
        // times, at 0 to 50 ms, and gives up after about 60. The calling thread is blocked
        // meanwhile.
        if (auto got = frame_extents(display, window)) return got;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

// The window's inner top left corner in root coordinates. Translating works at any depth, whereas
// the window's own x and y are relative to its parent, often the manager's frame.
std::optional<std::pair<int, int>> origin(void* display, unsigned long window) {
    auto* d = static_cast<Display*>(display);
    CatchErrors guard(d);
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child) || guard.failed())
        return std::nullopt;
    return std::make_pair(x, y);
}

void move(void* display, unsigned long window, int x, int y) {
    auto* d = static_cast<Display*>(display);
    XMoveWindow(d, window, x, y);
    XFlush(d);
}

// Position in root coordinates. XQueryPointer answers false when the pointer is on another X
// screen, which gives none here.
std::optional<std::pair<int, int>> pointer(void* display) {
    Conn c(display);
    Display* d = c.get();
    if (!d) return std::nullopt;
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
    return std::make_pair(rx, ry);
}

// Tries several times because another client may hold the keyboard for a moment, or the window may
// not be viewable yet. Five attempts sleep 40 ms at most, and zero attempts give false. After
// success, ungrab_keyboard ends the grab.
bool grab_keyboard(void* display, unsigned long window, int attempts) {
    auto* d = static_cast<Display*>(display);
    for (int i = 0; i < attempts; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        CatchErrors guard(d);
        XSetInputFocus(d, window, RevertToParent, CurrentTime);
        const int r = XGrabKeyboard(d, window, True, GrabModeAsync, GrabModeAsync, CurrentTime);
        // The focus request has no reply, so its error shows only through failed(); the attempt
        // counts when both requests went through.
        if (r == GrabSuccess && !guard.failed()) return true;
    }
    return false;
}

void ungrab_keyboard(void* display) {
    auto* d = static_cast<Display*>(display);
    XUngrabKeyboard(d, CurrentTime);
    XFlush(d);
}

util::Result<Pixels> grab_root(void* display, Box area) {
    Conn c(display);
    Display* d = c.get();
    if (!d) return util::fail("no X11 display");
    // Negative sides would turn into huge numbers in the unsigned casts below.
    if (area.width <= 0 || area.height <= 0) return util::fail("an empty part of the screen");
    CatchErrors guard(d);
    // The area must lie inside the root window; otherwise the server answers BadMatch and the call
    // fails instead of returning a cropped picture.
    XImage* img = XGetImage(d, DefaultRootWindow(d), area.x, area.y, unsigned(area.width), unsigned(area.height),
                            AllPlanes, ZPixmap);
    if (!img || guard.failed()) {
        if (img) XDestroyImage(img);
        return util::fail("couldn't read the screen");
    }
    Pixels p = to_rgba(img);
    XDestroyImage(img);
    return p;
}

}  // namespace platform::x11win
