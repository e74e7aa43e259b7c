/*
 * Turns a display, part of one, or a single window of an X server into a stream of frames, one
 * attempt per tick. Opening places the source rectangle and only then sizes the output and its
 * buffers. Each tick drains X events into flags, decides from damage and pointer movement whether
 * a frame is due, and then grabs. When size and format already match, the server writes straight
 * into a shared-memory slot that travels with the frame; otherwise the grab lands in a staging
 * image and the converter fills a pooled buffer. Because the damage flags are cleared only once a
 * slot or pool room has been found, a busy consumer delays a change on the screen rather than
 * losing it.
 */
#include "platform/screen_grab.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/screen_compose.h"
#include "platform/screen_convert.h"
#include "platform/x11.h"

namespace platform::screen {

namespace {

// One System V shared-memory segment attached to the X server. The mapping
// stays until the last holder (the grabber or a frame) lets go; the segment
// itself is marked for removal at once, so nothing outlives the process.
struct Segment {
    XShmSegmentInfo info{};
    // shmaddr is null if shmat was never reached and (char*)-1 if it failed; neither is a mapping,
    // so neither may go to shmdt.
    ~Segment() {
        if (info.shmaddr && info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
    }
};

// Creates, maps and attaches a segment, removing its id on each path after shmget succeeds. On
// failure the shared_ptr still unmaps whatever was mapped.
util::Result<std::shared_ptr<Segment>> attach_segment(x11::Connection& c, std::size_t bytes) {
    auto seg = std::make_shared<Segment>();
    seg->info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (seg->info.shmid < 0) return util::fail(util::os_error(errno).context("shared memory for the screen"));
    seg->info.shmaddr = static_cast<char*>(shmat(seg->info.shmid, nullptr, 0));
    if (seg->info.shmaddr == reinterpret_cast<char*>(-1)) {
        // Saved first because shmctl may overwrite errno.
        const int err = errno;
        shmctl(seg->info.shmid, IPC_RMID, nullptr);
        return util::fail(util::os_error(err).context("shared memory for the screen"));
    }
    seg->info.readOnly = False;
    XShmAttach(c.dpy(), &seg->info);
    // XShmAttach only queues a request, so a refusal, for example from a server on another
    // machine, shows up only after this sync. The sync also has the server attached before the
    // segment is marked for removal below.
    auto err = c.sync_errors();
    shmctl(seg->info.shmid, IPC_RMID, nullptr);
    if (err) return util::failf("the X server cannot use shared memory ({})", c.error_text(err->code));
    return seg;
}

// Free slots of the shared-memory pool; frames give theirs back when dropped.
struct FreeList {
    // Guards the list because a frame may be dropped on a thread other than the one that grabs.
    std::mutex mu;
    std::vector<int> free;
};

// Owner carried by a frame that was grabbed directly. While it lives, its slot number is absent
// from the free list, so no later grab overwrites the pixels. It cannot be copied, since a second
// destructor would return the same slot twice and let two frames share memory.
struct Lease {
    std::shared_ptr<Segment> segment;
    // Weak, so a frame may outlive the grabber: lock() then fails, the slot is not returned, and
    // the segment pointer alone keeps the pixels mapped.
    std::weak_ptr<FreeList> list;
    int slot = 0;
    Lease(std::shared_ptr<Segment> s, std::weak_ptr<FreeList> l, int i)
        : segment(std::move(s)), list(std::move(l)), slot(i) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
        if (auto l = list.lock()) {
            std::lock_guard lock(l->mu);
            l->free.push_back(slot);
        }
    }
};

// The position in the slots vector is the slot number used by the free list and the leases, so
// entries must not be removed or reordered while the grabber lives.
struct Slot {
    std::shared_ptr<Segment> segment;
    XImage* image = nullptr;
};

StopError x_stop(x11::Connection& c, const char* what, const x11::XErrorInfo& e) {
    return StopError{fmt::format("{}: {}", what, c.error_text(e.code)), "X11", e.code};
}

}  // namespace

struct Grabber::Impl {
    x11::Connection c;
    StreamConfig cfg;
    // Fixed when the buffers are opened. A later resize of the source changes sw and sh only, and
    // the converter fits the new picture into the old output size.
    uint32_t out_w = 0, out_h = 0;
    bool shm = false;

    // The source.
    ::Drawable drawable = None;
    // Origin of the grab inside the drawable: root coordinates for a display, the border width for
    // a window's pixmap.
    int sx = 0, sy = 0;
    unsigned sw = 0, sh = 0;
    int depth = 24;
    Visual* visual = nullptr;
    // A display source.
    uint32_t monitor = 0;
    std::unique_ptr<Composer> composer;  // with windows to leave out, on a server that can
    bool composing = false;              // an excluded window shows in the grabbed rectangle
    double monitors_checked = 0;
    bool monitors_dirty = false;
    int randr_event = -1;
    // A window source.
    ::Window win = None;
    Pixmap pixmap = None;
    // Follows the map and unmap events; without it there is no pixmap, and ticks stay idle.
    bool mapped = false;
    bool awaiting_repaint = false;
    bool repainted = false;  // the window was damaged after its last map or resize
    double await_since = 0;
    bool rename = false;

    // Change tracking.
    int damage_event = -1;
    Damage damage = None;
    XserverRegion parts = None;
    // Pending damage. It survives ticks that end early and is cleared only when a grab is about to
    // be decided.
    bool damaged = false;
    bool window_changed = false;  // a window's own damage while composing
    // Forces one frame even if nothing on the screen ever changes.
    bool first = true;

    // The pointer, when drawn into the frames.
    CursorImage cursor;
    unsigned long cursor_serial = 0;
    int cursor_x = -1, cursor_y = -1;

    // Shared-memory slots at the output size (BGRA frames without a pass).
    std::vector<Slot> slots;
    std::shared_ptr<FreeList> free_list = std::make_shared<FreeList>();
    // The grab at source size before a conversion pass.
    std::shared_ptr<Segment> staging_segment;
    XImage* staging = nullptr;
    unsigned staging_w = 0, staging_h = 0;
    PixelBufferPool pool;
    Converter converter;

    explicit Impl(x11::Connection conn) : c(std::move(conn)) {}

    ~Impl() {
        // The composer was built on this connection, so it goes while the connection is still
        // open.
        composer.reset();
        // A lost connection takes no more requests, and only the local image records are left to
        // free. Detaching here concerns the server's side alone: frames still held keep their own
        // mapping through their lease.
        if (!c.lost()) {
            for (auto& s : slots) XShmDetach(c.dpy(), &s.segment->info);
            if (staging_segment) XShmDetach(c.dpy(), &staging_segment->info);
            if (damage) XDamageDestroy(c.dpy(), damage);
            if (parts) XFixesDestroyRegion(c.dpy(), parts);
            if (pixmap) XFreePixmap(c.dpy(), pixmap);
            if (win) XCompositeUnredirectWindow(c.dpy(), win, CompositeRedirectAutomatic);
            c.sync_errors();
        }
        for (auto& s : slots) destroy_image(s.image);
        destroy_image(staging);
    }

    // Takes the pointer by reference and nulls it, so a repeated call does nothing. It relies on
    // shm keeping the value it had when the image was made, because XDestroyImage would otherwise
    // free the pixel data too.
    void destroy_image(XImage*& img) {
        if (!img) return;
        // Shared-memory images point at the segment; only the record is ours to free.
        if (shm) img->data = nullptr;
        XDestroyImage(img);
        img = nullptr;
    }

    // Whether a grab can be the finished frame without a conversion pass. It is asked on each tick
    // because the source can change: with an 800 × 600 output, a window grown to 801 × 600 goes
    // through staging until it is 800 × 600 again.
    bool direct() const {
        return shm && cfg.pixel_format == kBGRA && sw == out_w && sh == out_h && sx >= 0 && sy >= 0;
    }

    // Accepts only 32-bit pixels that lie in memory as B, G, R, X: the value 0x00112233 is stored
    // as 33 22 11 00. The converter, the pointer drawing and the segment sizes of 4 bytes per
    // pixel depend on this.
    util::Status check_format(XImage* img) {
        if (img->bits_per_pixel != 32 || img->byte_order != LSBFirst || img->red_mask != 0xff0000 ||
            img->green_mask != 0xff00 || img->blue_mask != 0xff)
            return util::failf("unsupported screen format (depth {}, {} bits per pixel)", img->depth,
                               img->bits_per_pixel);
        return {};
    }

    // Makes only the image record; the pixels belong to the segment. The visual and depth must
    // already be those of the source.
    XImage* new_shm_image(Segment* seg, unsigned w, unsigned h) {
        return XShmCreateImage(c.dpy(), visual, unsigned(depth), ZPixmap, seg ? seg->info.shmaddr : nullptr,
                               seg ? &seg->info : nullptr, w, h);
    }

    // --- source set-up -------------------------------------------------

    std::optional<Monitor> find_monitor(uint32_t id) {
        std::vector<Monitor> mons;
        int n = 0;
        // True asks for active monitors only. The monitor's name atom serves as its id.
        XRRMonitorInfo* m = XRRGetMonitors(c.dpy(), c.root(), True, &n);
        for (int i = 0; m && i < n; ++i)
            mons.push_back(Monitor{uint32_t(m[i].name), {},
                                   Rect{double(m[i].x), double(m[i].y), double(m[i].width), double(m[i].height)},
                                   bool(m[i].primary)});
        if (m) XRRFreeMonitors(m);
        c.take_error();
        if (!m) {
            // No RandR monitors: the whole screen is the one display.
            mons.push_back(Monitor{uint32_t(c.atom("screen")), "screen",
                                   Rect{0, 0, double(DisplayWidth(c.dpy(), c.screen())),
                                        double(DisplayHeight(c.dpy(), c.screen()))},
                                   true});
        }
        // Id 0 stands for the main display. The caller stores the id it gets back, so a stream
        // keeps to that display even if another becomes the main one later.
        if (id == 0) return main_monitor(mons);
        for (const auto& mon : mons)
            if (mon.id == id) return mon;
        return std::nullopt;
    }

    // The grab rectangle of the display (and area) in root pixels.
    util::Status place_on_monitor(const Monitor& m) {
        // The area is relative to the display and is clipped to it. For a 1920 × 1080 display at x
        // = 1920, an area with x = -10 and width 110 gives x0 = 0 and x1 = 100, so the grab starts
        // at root x 1920 and is 100 wide.
        double x = m.frame.x, y = m.frame.y, w = m.frame.width, h = m.frame.height;
        if (cfg.source.area) {
            const Rect& a = *cfg.source.area;
            const double x0 = std::max(a.x, 0.0), y0 = std::max(a.y, 0.0);
            const double x1 = std::min(a.x + a.width, w), y1 = std::min(a.y + a.height, h);
            // Written as a negation so that NaN coordinates, for which comparisons are false, are
            // refused too. At least one pixel must remain, so the truncation below cannot give a
            // zero size.
            if (!(x1 - x0 >= 1 && y1 - y0 >= 1)) return util::fail("the area lies outside the display");
            x += x0;
            y += y0;
            w = x1 - x0;
            h = y1 - y0;
        }
        sx = int(x);
        sy = int(y);
        sw = unsigned(w);
        sh = unsigned(h);
        return {};
    }

    util::Status open_display() {
        auto mon = find_monitor(cfg.source.display);
        if (!mon) return util::fail("the display is not connected");
        monitor = mon->id;
        TRY(place_on_monitor(*mon));
        drawable = c.root();
        depth = DefaultDepth(c.dpy(), c.screen());
        visual = DefaultVisual(c.dpy(), c.screen());
        int err = 0;
        if (XRRQueryExtension(c.dpy(), &randr_event, &err))
            XRRSelectInput(c.dpy(), c.root(), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        // Damage on the root window covers the windows inside it as well. NonEmpty sends one event
        // when the region stops being empty and no more until it is subtracted.
        damage = XDamageCreate(c.dpy(), c.root(), XDamageReportNonEmpty);
        parts = XFixesCreateRegion(c.dpy(), nullptr, 0);
        // Needs damage_event, which open() queries before it calls this.
        if (!cfg.exclude.empty() && Composer::available(c))
            composer = std::make_unique<Composer>(c, cfg.exclude, damage_event);
        return {};
    }

    Box area() const { return Box{sx, sy, int(sw), int(sh)}; }

    util::Status open_window() {
        // Naming a window's pixmap came with Composite 0.2, hence the version check.
        int ev = 0, err = 0, major = 0, minor = 2;
        if (!XCompositeQueryExtension(c.dpy(), &ev, &err) || !XCompositeQueryVersion(c.dpy(), &major, &minor) ||
            (major == 0 && minor < 2))
            return util::fail("the X server cannot capture single windows (no Composite extension)");
        win = ::Window(cfg.source.window);
        XWindowAttributes a{};
        if (!XGetWindowAttributes(c.dpy(), win, &a) || c.sync_errors()) return util::fail("the window is not on screen");
        // An InputOnly window has no pixels to grab.
        if (a.c_class != InputOutput) return util::fail("the window is not on screen");
        depth = a.depth;
        visual = a.visual;
        sw = unsigned(a.width);
        sh = unsigned(a.height);
        XSelectInput(c.dpy(), win, StructureNotifyMask);
        damage = XDamageCreate(c.dpy(), win, XDamageReportNonEmpty);
        // Redirection gives the window its own off-screen pixmap, so it can be grabbed while
        // covered by others. Automatic leaves the server to keep painting it on the screen.
        XCompositeRedirectWindow(c.dpy(), win, CompositeRedirectAutomatic);
        if (c.sync_errors()) return util::fail("the window is not on screen");
        mapped = a.map_state == IsViewable;
        // The pixmap is not named here but in the first read_events, by the same path as after a
        // resize.
        rename = true;
        return {};
    }

    // A new pixmap for the window's current contents (after a map or a
    // resize). Its first pixels may be garbage until the client repaints, so
    // the next grab waits for the window's damage (or half a second); damage
    // that came after the change, even in the same batch of events, is that
    // repaint. Either way the new pixmap is grabbed: a resize changes the
    // picture even when the client draws nothing new.
    void name_pixmap(double now) {
        // Cleared before trying, so a failed attempt is not repeated until another map, unmap or
        // resize event.
        rename = false;
        if (pixmap) XFreePixmap(c.dpy(), pixmap);
        pixmap = None;
        if (!mapped) return;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(c.dpy(), win, &a)) return;
        pixmap = XCompositeNameWindowPixmap(c.dpy(), win);
        // The window may vanish or be unmapped between the two requests. With no pixmap the ticks
        // stay idle until an event settles what happened.
        if (c.sync_errors()) {
            pixmap = None;
            return;
        }
        drawable = pixmap;
        // The named pixmap includes the window's border, so the contents begin one border width in
        // from its corner.
        sx = a.border_width;
        sy = a.border_width;
        sw = unsigned(a.width);
        sh = unsigned(a.height);
        damaged = true;
        awaiting_repaint = true;
        await_since = now;
    }

    util::Status open_buffers() {
        shm = XShmQueryExtension(c.dpy());
        // If either side is zero, both are derived from the source size and max_side.
        if (cfg.width == 0 || cfg.height == 0) {
            auto [w, h] = output_size(sw, sh, cfg.max_side, cfg.pixel_format == k420v);
            out_w = w;
            out_h = h;
        } else {
            out_w = cfg.width;
            out_h = cfg.height;
        }
        if (out_w > kMaxPixelSide || out_h > kMaxPixelSide) return util::fail("the output size is too large");
        // Probe the pixel layout once with an image record of our visual.
        XImage* probe = XCreateImage(c.dpy(), visual, unsigned(depth), ZPixmap, 0, nullptr, 1, 1, 32, 0);
        if (!probe) return util::fail("unsupported screen format");
        auto ok = check_format(probe);
        XDestroyImage(probe);
        TRY(std::move(ok));
        // A queue depth of 0 counts as 1, here and for the shared-memory slots.
        pool = TRY(PixelBufferPool::create(out_w, out_h, cfg.pixel_format, std::max<uint32_t>(cfg.queue_depth, 1)));
        return {};
    }

    // --- events --------------------------------------------------------

    std::optional<StopError> read_events(double now) {
        // Empties the queue before anything is decided, so a burst of events leads to at most one
        // new pixmap and one frame.
        while (XPending(c.dpy()) > 0) {
            XEvent ev;
            XNextEvent(c.dpy(), &ev);
            // The composer looks first, because the excluded windows' damage arrives with the same
            // event type; what it claims must not count as damage to the source.
            if (composer && composer->handle(ev)) continue;
            if (ev.type == damage_event + XDamageNotify) {
                damaged = true;
                repainted = true;
            } else if (win && ev.type == DestroyNotify && ev.xdestroywindow.window == win) {
                win = None;  // nothing left to unredirect
                pixmap = None;
                return StopError{"the window was closed", "X11", BadWindow};
            } else if (win && ev.type == UnmapNotify && ev.xunmap.window == win) {
                mapped = false;
                rename = true;
            } else if (win && ev.type == MapNotify && ev.xmap.window == win) {
                mapped = true;
                rename = true;
                // Only damage queued after this event counts as the repaint. Damage then Map in
                // one batch leaves this false and the tick waits; Map then Damage sets it again
                // and the tick can grab at once.
                repainted = false;
            } else if (win && ev.type == ConfigureNotify && ev.xconfigure.window == win) {
                // Moving a window also sends ConfigureNotify, but its pixmap stays valid, so only
                // a new size matters.
                if (unsigned(ev.xconfigure.width) != sw || unsigned(ev.xconfigure.height) != sh) {
                    rename = true;
                    repainted = false;
                }
            } else if (randr_event >= 0 && ev.type >= randr_event && ev.type <= randr_event + RRNotify) {
                // Refreshes the screen size Xlib caches, which find_monitor falls back on when
                // there are no RandR monitors.
                XRRUpdateConfiguration(&ev);
                monitors_dirty = true;
            }
        }
        if (win && rename) name_pixmap(now);
        // The layout is also looked up every half second, so a change is noticed even when no
        // RandR event arrives.
        if (!win && cfg.source.kind == Source::Kind::Display && (monitors_dirty || now - monitors_checked >= 0.5)) {
            monitors_dirty = false;
            monitors_checked = now;
            auto mon = find_monitor(monitor);
            if (!mon) return StopError{"the display was disconnected", "RandR", 0};
            const int ox = sx, oy = sy;
            const unsigned ow = sw, oh = sh;
            if (!place_on_monitor(*mon)) return StopError{"the area no longer lies on the display", "RandR", 0};
            if (ox != sx || oy != sy || ow != sw || oh != sh) damaged = true;
        }
        if (c.lost()) return StopError{"the connection to the X server was lost", "X11", 0};
        return std::nullopt;
    }

    // Whether the damage since the last grab touches the grabbed rectangle;
    // the damage is taken (subtracted) either way.
    bool take_damage() {
        if (win) {
            // The damage object belongs to this one window, so there is no rectangle to test. It
            // must still be emptied, or no further event would come.
            XDamageSubtract(c.dpy(), damage, None, None);
            return true;
        }
        // Moves the collected damage into parts and empties the damage object, so the next change
        // raises a new event. Each rectangle is then tested, since the bounds alone could span the
        // grabbed area without any damage in it.
        XDamageSubtract(c.dpy(), damage, None, parts);
        int n = 0;
        XRectangle bounds{};
        XRectangle* r = XFixesFetchRegionAndBounds(c.dpy(), parts, &n, &bounds);
        bool hit = false;
        for (int i = 0; r && i < n && !hit; ++i) {
            const Box b{r[i].x, r[i].y, r[i].width, r[i].height};
            // A change under an excluded window is not in the picture.
            hit = !b.meet(area()).empty() && !(composing && composer->hidden(b));
        }
        if (r) XFree(r);
        return hit;
    }

    // Reads the pointer's image and place; true when either changed.
    bool read_cursor() {
        int x = 0, y = 0;
        unsigned long serial = 0;
        auto img = x11::cursor_image(c, &x, &y, &serial);
        if (!img) return false;
        const bool changed = serial != cursor_serial || x != cursor_x || y != cursor_y;
        // The serial names the pointer's shape; mere movement leaves the stored image as it is.
        if (serial != cursor_serial) cursor = std::move(*img);
        cursor_serial = serial;
        cursor_x = x;
        cursor_y = y;
        return changed;
    }

    void draw_cursor(XImage* img) {
        // Root position to picture position: with the grab at sx = 1920, a pointer at root x 2000
        // is drawn at 80.
        int px = cursor_x - sx, py = cursor_y - sy;
        if (win) {
            int wx = 0, wy = 0;
            ::Window child = None;
            // Asks for the window's place at each drawing, since moves are not tracked. The origin
            // translated is that of the contents inside the border, which is also where the
            // grabbed picture begins.
            if (!XTranslateCoordinates(c.dpy(), win, c.root(), 0, 0, &wx, &wy, &child)) return;
            px = cursor_x - wx;
            py = cursor_y - wy;
        }
        composite_cursor(cursor, px, py, reinterpret_cast<uint8_t*>(img->data), std::size_t(img->bytes_per_line),
                         unsigned(img->width), unsigned(img->height));
    }

    // --- grabbing ------------------------------------------------------

    // Paints the excluded windows of a display grab over with what lies beneath.
    void repair(XImage* img) {
        composer->repair(reinterpret_cast<uint8_t*>(img->data), std::size_t(img->bytes_per_line), area());
    }

    // Reuses a returned slot if there is one, and otherwise adds one until the queue depth is
    // reached. A new slot goes straight to the caller without entering the free list. No value
    // means that no slot can be had now.
    std::optional<int> free_slot() {
        {
            std::lock_guard lock(free_list->mu);
            if (!free_list->free.empty()) {
                const int i = free_list->free.back();
                free_list->free.pop_back();
                return i;
            }
        }
        if (slots.size() >= std::max<uint32_t>(cfg.queue_depth, 1)) return std::nullopt;
        auto seg = attach_segment(c, std::size_t(out_w) * out_h * 4);
        if (!seg) return std::nullopt;
        Slot s{*seg, new_shm_image(seg->get(), out_w, out_h)};
        if (!s.image) return std::nullopt;
        slots.push_back(std::move(s));
        return int(slots.size() - 1);
    }

    // For a slot that was taken but never got a lease; once a lease exists, its destructor does
    // this instead.
    void give_back(int slot) {
        std::lock_guard lock(free_list->mu);
        free_list->free.push_back(slot);
    }

    // Grabs the source rectangle into the staging image (source size).
    std::optional<StopError> grab_staging() {
        if (shm) {
            // The staging image is kept from grab to grab and remade only when the source size
            // changes. The server detaches first, while the segment's info still exists.
            if (!staging || staging_w != sw || staging_h != sh) {
                if (staging_segment) XShmDetach(c.dpy(), &staging_segment->info);
                destroy_image(staging);
                staging_segment.reset();
                auto seg = attach_segment(c, std::size_t(sw) * sh * 4);
                if (!seg) return StopError{seg.error().joined(), "X11", 0};
                staging_segment = *seg;
                staging = new_shm_image(staging_segment.get(), sw, sh);
                staging_w = sw;
                staging_h = sh;
                if (!staging) return StopError{"out of memory for the screen image", "X11", 0};
            }
            if (!XShmGetImage(c.dpy(), drawable, staging, sx, sy, AllPlanes)) return grab_failed();
            return std::nullopt;
        }
        // Without shared memory, XGetImage allocates a fresh image each time, so the previous one
        // is freed here.
        destroy_image(staging);
        staging = XGetImage(c.dpy(), drawable, sx, sy, sw, sh, AllPlanes, ZPixmap);
        if (!staging) return grab_failed();
        return std::nullopt;
    }

    StopError grab_failed() {
        if (c.lost()) return StopError{"the connection to the X server was lost", "X11", 0};
        // Collects the error of the grab itself before the window query below can raise another.
        // If the window is gone, that is reported rather than the failed grab.
        auto e = c.sync_errors();
        if (win) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(c.dpy(), win, &a) || c.sync_errors())
                return StopError{"the window was closed", "X11", BadWindow};
        }
        if (e) return x_stop(c, "grabbing the screen failed", *e);
        return StopError{"grabbing the screen failed", "X11", 0};
    }

    // The order matters: events come first because they may move the rectangle or replace the
    // pixmap that later steps use. Up to the slot and pool checks, each early return leaves the
    // damage flags set.
    std::variant<Outcome, StopError> tick(double now, Frame& out) {
        if (auto stop = read_events(now)) return *stop;
        composing = composer && composer->needed(area(), now);
        // While composing, a change hidden under an excluded window shows
        // only in its own window's damage.
        if (composing && composer->take_damage(area())) window_changed = true;
        const bool cursor_changed = cfg.shows_cursor && read_cursor();
        const bool wanted = first || damaged || window_changed || cursor_changed;
        if (composing && composer->settling(now)) return Outcome::Idle;  // the change stays pending
        if (win && (!mapped || !pixmap)) return Outcome::Idle;
        // Holds back a newly named pixmap until its repaint, for at most half a second, so that a
        // window that draws nothing new still yields a frame.
        if (win && awaiting_repaint && !repainted && now - await_since < 0.5) return Outcome::Idle;
        if (!wanted) return Outcome::Idle;

        // Decided once, so the buffer reserved and the way of grabbing agree for the whole tick.
        const bool use_direct = direct();
        std::optional<int> slot;
        if (use_direct) {
            slot = free_slot();
            if (!slot) return Outcome::Skipped;  // the damage stays pending for the next tick
        } else if (pool.outstanding() >= pool.limit()) {
            return Outcome::Skipped;
        }

        bool touched = true;
        // Damage is taken before the grab, not after. A change that lands in between raises a new
        // event and costs at most one extra frame; the other order could discard a change the
        // picture lacks.
        if (damaged) touched = take_damage();
        touched = touched || window_changed;
        damaged = false;
        window_changed = false;
        awaiting_repaint = false;
        const bool was_first = first;
        first = false;
        if (!touched && !was_first && !cursor_changed) {
            if (slot) give_back(*slot);
            return Outcome::Idle;  // the change was elsewhere on the screen
        }

        out.time = host_seconds();
        if (use_direct) {
            Slot& s = slots[std::size_t(*slot)];
            if (!XShmGetImage(c.dpy(), drawable, s.image, sx, sy, AllPlanes)) {
                give_back(*slot);
                return grab_failed();
            }
            // Repair comes before the pointer, which it would otherwise paint over where the two
            // overlap.
            if (composing) repair(s.image);
            if (cfg.shows_cursor) draw_cursor(s.image);
            std::array<Plane, 2> planes{};
            planes[0] = Plane{reinterpret_cast<uint8_t*>(s.image->data), std::size_t(s.image->bytes_per_line), out_w,
                              out_h};
            // From here the lease returns the slot, even if wrapping fails, so give_back must not
            // be called as well.
            auto lease = std::make_shared<Lease>(s.segment, free_list, *slot);
            auto buf = PixelBuffer::wrap(out_w, out_h, kBGRA, planes, std::move(lease));
            if (!buf) return StopError{buf.error().joined(), "X11", 0};
            out.buffer = std::move(*buf);
        } else {
            if (auto stop = grab_staging()) return *stop;
            if (composing) repair(staging);
            // Drawn at source size before the conversion, so the pointer is scaled together with
            // the picture.
            if (cfg.shows_cursor) draw_cursor(staging);
            auto buf = pool.buffer();
            if (!buf) return Outcome::Skipped;
            // Only a 32-bit deep visual carries alpha in the fourth byte; at depth 24 that byte is
            // padding.
            const bool alpha = depth == 32;
            converter.convert(reinterpret_cast<const uint8_t*>(staging->data), std::size_t(staging->bytes_per_line),
                              unsigned(staging->width), unsigned(staging->height), alpha, *buf);
            out.buffer = std::move(*buf);
        }
        out.status = FrameStatus::Complete;
        return Outcome::Frame;
    }
};

Grabber::Grabber(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Grabber::~Grabber() = default;

// The extension queries precede the source set-up, which uses damage_event, and the source
// precedes the buffers, which use its size, visual and depth. A failure at any step destroys the
// half-built Impl, whose destructor skips what was not created.
util::Result<std::unique_ptr<Grabber>> Grabber::open(const StreamConfig& config) {
    auto c = TRY(x11::Connection::open());
    if (config.source.kind == Source::Kind::Display && c.xwayland())
        return util::fail(
            "the X server is Xwayland, which shows other applications' windows as black: "
            "log in to an X11 session to record the screen");
    auto impl = std::make_unique<Impl>(std::move(c));
    impl->cfg = config;
    int err = 0;
    if (!XDamageQueryExtension(impl->c.dpy(), &impl->damage_event, &err))
        return util::fail("the X server has no Damage extension");
    int fev = 0, ferr = 0;
    if (!XFixesQueryExtension(impl->c.dpy(), &fev, &ferr)) return util::fail("the X server has no XFixes extension");
    if (config.source.kind == Source::Kind::Display) {
        TRY(impl->open_display());
    } else {
        TRY(impl->open_window());
    }
    TRY(impl->open_buffers());
    impl->converter.configure(impl->out_w, impl->out_h, config.pixel_format);
    if (impl->c.lost()) return util::fail("the connection to the X server was lost");
    return std::unique_ptr<Grabber>(new Grabber(std::move(impl)));
}

uint32_t Grabber::width() const { return impl_->out_w; }
uint32_t Grabber::height() const { return impl_->out_h; }
// True only if windows were to be excluded from a display and the server can compose; otherwise no
// composer was made.
bool Grabber::leaves_windows_out() const { return impl_->composer != nullptr; }
// The state found by the latest tick; false before the first one.
bool Grabber::composed() const { return impl_->composing; }
std::variant<Grabber::Outcome, StopError> Grabber::tick(double now, Frame& out) { return impl_->tick(now, out); }

}  // namespace platform::screen
