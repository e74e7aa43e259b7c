#include "platform/screen_compose.h"

#include <algorithm>
#include <cstring>

namespace platform::screen {

namespace {

// After the windows are redirected the server asks their clients to paint
// again what lay hidden; until they have, a pixmap may still hold what the
// screen showed there (the excluded window itself).
constexpr double kSettle = 0.15;

// How deep below a frame the window manager may have put the client.
constexpr int kClientDepth = 3;

}  // namespace

Box Box::meet(const Box& o) const {
    const int x0 = std::max(x, o.x), y0 = std::max(y, o.y);
    const int x1 = std::min(x + w, o.x + o.w), y1 = std::min(y + h, o.y + o.h);
    return Box{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

bool Box::contains(const Box& o) const {
    return o.x >= x && o.y >= y && o.x + o.w <= x + w && o.y + o.h <= y + h;
}

struct Composer::Impl {
    // A child of the root, as the composer sees it.
    struct Top {
        ::Window id = None;
        Box box;  // the outer rectangle (border included) in root pixels
        bool mapped = false;
        bool known = false;       // attributes and rules read since it was last mapped
        bool excluded = false;
        bool input_only = false;
        int depth = 0;
        Visual* visual = nullptr;
        Pixmap pixmap = None;     // named while it is drawn from
        Damage damage = None;     // while the picture is composed
        bool damaged = false;
    };

    x11::Connection& c;
    Exclusion rules;
    int damage_event = 0;
    std::vector<Top> tops;  // bottom to top
    bool redirected = false;
    bool refused = false;  // the server would not redirect: nothing can be left out
    double redirected_at = 0;

    Impl(x11::Connection& conn, Exclusion r, int ev) : c(conn), rules(std::move(r)), damage_event(ev) {}

    Top* find(::Window w) {
        for (auto& t : tops)
            if (t.id == w) return &t;
        return nullptr;
    }
    std::size_t index(::Window w) const {
        for (std::size_t i = 0; i < tops.size(); ++i)
            if (tops[i].id == w) return i;
        return tops.size();
    }

    void release(Top& t, bool window_gone) {
        if (t.pixmap) XFreePixmap(c.dpy(), t.pixmap);
        t.pixmap = None;
        // The server destroys a window's damage objects with the window.
        if (t.damage && !window_gone) XDamageDestroy(c.dpy(), t.damage);
        t.damage = None;
        t.damaged = false;
    }

    void remove(::Window w, bool window_gone) {
        const std::size_t i = index(w);
        if (i == tops.size()) return;
        release(tops[i], window_gone);
        tops.erase(tops.begin() + std::ptrdiff_t(i));
    }

    // Reads what the events do not carry; false when the window is gone.
    bool read_attributes(Top& t) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(c.dpy(), t.id, &a)) {
            c.take_error();
            return false;
        }
        t.box = Box{a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
        t.mapped = a.map_state != IsUnmapped;
        t.input_only = a.c_class == InputOnly;
        t.depth = a.depth;
        t.visual = a.visual;
        return true;
    }

    void add_on_top(::Window w) {
        if (find(w)) return;
        Top t;
        t.id = w;
        if (read_attributes(t)) tops.push_back(t);
    }

    bool has_state(::Window w) {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        const int r = XGetWindowProperty(c.dpy(), w, c.atom("WM_STATE"), 0, 0, False, AnyPropertyType, &type, &format,
                                         &n, &after, &data);
        c.take_error();
        if (data) XFree(data);
        return r == Success && type != None;
    }

    // The client window inside a frame: the first (topmost) descendant with
    // WM_STATE; the window itself when it has it or none has.
    ::Window client_of(::Window w, int depth) {
        if (has_state(w) || depth == 0) return None;
        ::Window root = None, parent = None, *children = nullptr;
        unsigned n = 0;
        ::Window found = None;
        if (XQueryTree(c.dpy(), w, &root, &parent, &children, &n)) {
            for (unsigned i = n; i-- > 0 && !found;)
                if (has_state(children[i])) found = children[i];
            for (unsigned i = n; i-- > 0 && !found;) found = client_of(children[i], depth - 1);
        }
        c.take_error();
        if (children) XFree(children);
        return found;
    }

    bool picked(::Window w) {
        if (std::find(rules.windows.begin(), rules.windows.end(), uint32_t(w)) != rules.windows.end()) return true;
        if (rules.pid != 0 && x11::window_pid(c, w) == rules.pid) return true;
        if (rules.desktop || rules.docks) {
            auto types = x11::atom_list(c, w, "_NET_WM_WINDOW_TYPE");
            if (types && !types->empty()) {
                const Atom t = (*types)[0];
                if (rules.desktop && t == c.atom("_NET_WM_WINDOW_TYPE_DESKTOP")) return true;
                if (rules.docks && t == c.atom("_NET_WM_WINDOW_TYPE_DOCK")) return true;
            }
        }
        return false;
    }

    void classify(Top& t) {
        t.known = true;
        if (!read_attributes(t)) {
            t.mapped = false;
            return;
        }
        ::Window client = client_of(t.id, kClientDepth);
        t.excluded = picked(t.id) || (client && picked(client));
    }

    void restack(::Window w, ::Window above) {
        const std::size_t i = index(w);
        if (i == tops.size()) return;
        Top t = tops[i];
        tops.erase(tops.begin() + std::ptrdiff_t(i));
        const std::size_t j = above == None ? 0 : std::min(index(above) + 1, tops.size());
        tops.insert(tops.begin() + std::ptrdiff_t(j), t);
    }

    void redirect(double now) {
        XCompositeRedirectSubwindows(c.dpy(), c.root(), CompositeRedirectAutomatic);
        if (c.sync_errors()) {
            refused = true;
            return;
        }
        redirected = true;
        redirected_at = now;
    }

    // Damage objects on the windows that may lie under an excluded one,
    // while the picture is composed: their changes there do not reach the
    // screen, so the root's damage does not tell of them.
    void watch(bool on) {
        bool changed = false;
        for (auto& t : tops) {
            const bool want = on && t.known && t.mapped && !t.input_only && !t.excluded;
            if (want && !t.damage) {
                t.damage = XDamageCreate(c.dpy(), t.id, XDamageReportNonEmpty);
                changed = true;
            } else if (!want && t.damage) {
                XDamageDestroy(c.dpy(), t.damage);
                t.damage = None;
                t.damaged = false;
                changed = true;
            }
        }
        if (changed) c.sync_errors();  // a window that went meanwhile: its event follows
    }

    // One window's pixels of a root rectangle, as the server holds them.
    XImage* read(Top& t, const Box& r) {
        if (!t.pixmap) {
            t.pixmap = XCompositeNameWindowPixmap(c.dpy(), t.id);
            if (c.sync_errors()) {
                t.pixmap = None;
                return nullptr;
            }
        }
        XImage* img = XGetImage(c.dpy(), t.pixmap, r.x - t.box.x, r.y - t.box.y, unsigned(r.w), unsigned(r.h),
                                AllPlanes, ZPixmap);
        if (!img) {
            c.take_error();
            return nullptr;
        }
        if (img->bits_per_pixel != 32) {
            XDestroyImage(img);
            return nullptr;
        }
        return img;
    }

    // Paints `img` (from a window with alpha when `blend`) at `r` of the frame.
    static void paint(const XImage* img, bool blend, uint8_t* pixels, std::size_t stride, const Box& r,
                      const Box& area) {
        for (int y = 0; y < r.h; ++y) {
            const auto* s = reinterpret_cast<const uint8_t*>(img->data) + std::size_t(y) * img->bytes_per_line;
            uint8_t* d = pixels + std::size_t(r.y - area.y + y) * stride + std::size_t(r.x - area.x) * 4;
            if (!blend) {
                std::memcpy(d, s, std::size_t(r.w) * 4);
                continue;
            }
            // Premultiplied alpha over what lies beneath.
            for (int x = 0; x < r.w; ++x, s += 4, d += 4) {
                const unsigned inv = 255u - s[3];
                for (int k = 0; k < 3; ++k) d[k] = uint8_t(std::min(255u, s[k] + (d[k] * inv + 127) / 255));
            }
        }
    }

    // The desktop's own picture under everything: the root's background
    // pixmap as wallpaper setters publish it, else black.
    void background(uint8_t* pixels, std::size_t stride, const Box& r, const Box& area) {
        XImage* img = nullptr;
        for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
            auto id = x11::cardinal_list(c, c.root(), name, XA_PIXMAP);
            if (!id || id->empty() || (*id)[0] == 0) continue;
            img = XGetImage(c.dpy(), Pixmap((*id)[0]), r.x, r.y, unsigned(r.w), unsigned(r.h), AllPlanes, ZPixmap);
            c.take_error();
            if (img && img->bits_per_pixel == 32) break;
            if (img) XDestroyImage(img);
            img = nullptr;
        }
        if (img) {
            paint(img, false, pixels, stride, r, area);
            XDestroyImage(img);
            return;
        }
        for (int y = 0; y < r.h; ++y)
            std::memset(pixels + std::size_t(r.y - area.y + y) * stride + std::size_t(r.x - area.x) * 4, 0,
                        std::size_t(r.w) * 4);
    }
};

bool Composer::available(x11::Connection& c) {
    int ev = 0, err = 0, major = 0, minor = 2;
    return XCompositeQueryExtension(c.dpy(), &ev, &err) && XCompositeQueryVersion(c.dpy(), &major, &minor) &&
           (major > 0 || minor >= 2);
}

Composer::Composer(x11::Connection& c, Exclusion rules, int damage_event)
    : impl_(std::make_unique<Impl>(c, std::move(rules), damage_event)) {
    // Events first, then the tree: nothing that happens in between is lost.
    XSelectInput(c.dpy(), c.root(), SubstructureNotifyMask);
    ::Window root = None, parent = None, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(c.dpy(), c.root(), &root, &parent, &children, &n))
        for (unsigned i = 0; i < n; ++i) impl_->add_on_top(children[i]);
    if (children) XFree(children);
    c.take_error();
}

Composer::~Composer() {
    auto& c = impl_->c;
    if (c.lost()) return;
    for (auto& t : impl_->tops) impl_->release(t, false);
    if (impl_->redirected) XCompositeUnredirectSubwindows(c.dpy(), c.root(), CompositeRedirectAutomatic);
    XSelectInput(c.dpy(), c.root(), NoEventMask);
    c.sync_errors();
}

bool Composer::handle(const XEvent& ev) {
    auto& m = *impl_;
    const ::Window root = m.c.root();
    if (ev.type == m.damage_event + XDamageNotify) {
        const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(ev);
        for (auto& t : m.tops)
            if (t.damage && t.damage == d.damage) {
                t.damaged = true;
                return true;
            }
        return false;
    }
    switch (ev.type) {
        case CreateNotify:
            if (ev.xcreatewindow.parent != root) return false;
            m.add_on_top(ev.xcreatewindow.window);
            return true;
        case DestroyNotify:
            if (ev.xdestroywindow.event != root) return false;
            m.remove(ev.xdestroywindow.window, true);
            return true;
        case ReparentNotify:
            if (ev.xreparent.event != root) return false;
            if (ev.xreparent.parent == root) {
                m.add_on_top(ev.xreparent.window);
            } else {
                m.remove(ev.xreparent.window, false);
                if (auto* t = m.find(ev.xreparent.parent)) t->known = false;  // a client came into a frame
            }
            return true;
        case MapNotify:
            if (ev.xmap.event != root) return false;
            if (auto* t = m.find(ev.xmap.window)) {
                m.release(*t, false);
                t->mapped = true;
                t->known = false;
            }
            return true;
        case UnmapNotify:
            if (ev.xunmap.event != root) return false;
            if (auto* t = m.find(ev.xunmap.window)) {
                m.release(*t, false);
                t->mapped = false;
            }
            return true;
        case ConfigureNotify: {
            const auto& e = ev.xconfigure;
            if (e.event != root) return false;
            if (auto* t = m.find(e.window)) {
                const Box box{e.x, e.y, e.width + 2 * e.border_width, e.height + 2 * e.border_width};
                if (box.w != t->box.w || box.h != t->box.h) {
                    // A new size is a new pixmap.
                    if (t->pixmap) XFreePixmap(m.c.dpy(), t->pixmap);
                    t->pixmap = None;
                }
                t->box = box;
                m.restack(e.window, e.above);
            }
            return true;
        }
        case CirculateNotify:
            if (ev.xcirculate.event != root) return false;
            if (m.find(ev.xcirculate.window)) {
                const ::Window top = m.tops.back().id;
                m.restack(ev.xcirculate.window, ev.xcirculate.place == PlaceOnTop ? top : None);
            }
            return true;
        case GravityNotify:
            if (ev.xgravity.event != root) return false;
            if (auto* t = m.find(ev.xgravity.window)) {
                t->box.x = ev.xgravity.x;
                t->box.y = ev.xgravity.y;
            }
            return true;
        default: return false;
    }
}

bool Composer::needed(const Box& area, double now) {
    auto& m = *impl_;
    bool any_mapped = false, shows = false;
    for (auto& t : m.tops) {
        if (!t.mapped) continue;
        if (!t.known) m.classify(t);
        if (!t.mapped || t.input_only || !t.excluded) continue;
        any_mapped = true;
        if (!t.box.meet(area).empty()) shows = true;
    }
    // Redirected as soon as an excluded window is up anywhere, so that the
    // windows beneath have their whole pictures by the time it moves into
    // the grabbed rectangle.
    if (any_mapped && !m.redirected && !m.refused) m.redirect(now);
    m.watch(shows && m.redirected);
    return shows && m.redirected;
}

bool Composer::settling(double now) const { return impl_->redirected && now - impl_->redirected_at < kSettle; }

bool Composer::repair(uint8_t* pixels, std::size_t stride, const Box& area) {
    auto& m = *impl_;
    bool ok = true;
    for (const auto& ex : m.tops) {
        if (!ex.mapped || !ex.excluded || ex.input_only) continue;
        const Box r = ex.box.meet(area);
        if (r.empty()) continue;
        m.background(pixels, stride, r, area);
        for (auto& t : m.tops) {
            if (!t.mapped || t.excluded || t.input_only) continue;
            const Box part = t.box.meet(r);
            if (part.empty()) continue;
            XImage* img = m.read(t, part);
            if (!img) {
                ok = false;
                continue;
            }
            Impl::paint(img, t.depth == 32, pixels, stride, part, area);
            XDestroyImage(img);
        }
    }
    return ok;
}

bool Composer::hidden(const Box& r) const {
    for (const auto& t : impl_->tops)
        if (t.mapped && t.excluded && !t.input_only && t.box.contains(r)) return true;
    return false;
}

bool Composer::take_damage(const Box& area) {
    bool hit = false;
    for (auto& t : impl_->tops) {
        if (!t.damaged) continue;
        t.damaged = false;
        if (t.damage) XDamageSubtract(impl_->c.dpy(), t.damage, None, None);
        if (t.mapped && !t.box.meet(area).empty()) hit = true;
    }
    return hit;
}

}  // namespace platform::screen
