/*
 * Finds, moves, resizes and raises windows through a System, and maps windows to displays. A plain
 * function such as resize opens a System for one call and passes it to its `_with` form, which
 * holds the logic. resize_with and raise_with share a path: owner and frame from the window list,
 * then the matching window among that application's own, then the change itself. The geometry sits
 * in display_of and fitted_origin, which need no System.
 */
#include "capture/winsize.h"

#include <cmath>
#include <limits>

namespace capture::winsize {

namespace {

// Near edges belong to the display and far edges do not, so with two displays side by side at 0
// and 1920, x = 1920 lies on the second alone.
bool holds(const Rect& d, double x, double y) {
    return d.x <= x && x < d.x + d.width && d.y <= y && y < d.y + d.height;
}

// min(v, bound) and max(v, bound) that keep v when the bound is not a number.
double at_most(double v, double bound) { return std::isnan(bound) ? v : (bound < v ? bound : v); }
double at_least(double v, double bound) { return std::isnan(bound) ? v : (bound > v ? bound : v); }

}  // namespace

std::optional<Rect> display_of(const std::vector<Rect>& displays, const Rect& r) {
    if (displays.empty()) return std::nullopt;
    const double cx = r.x + r.width * 0.5, cy = r.y + r.height * 0.5;
    for (const auto& d : displays)
        if (holds(d, cx, cy)) return d;
    return displays.front();
}

platform::windows::Point fitted_origin(const Rect& d, double x, double y, double width, double height) {
    // The near limit is applied last, so a window larger than the display keeps its top left
    // corner in view. On a 1920 x 1080 display at (0, 0), a 1000 x 800 window at (1500, 500) goes
    // to (920, 280); with height 1200 the far limit for y is -120 and 25 wins.
    const double nx = at_least(at_most(x, d.x + d.width - width), d.x);
    const double ny = at_least(at_most(y, d.y + d.height - height), d.y + 25);
    return {nx, ny};
}

util::Result<OwnerAndFrame> owner_and_frame_with(System& sys, uint32_t id) {
    const auto entries = sys.window(id);
    if (entries.empty()) return util::fail(std::string(kGone));
    const auto& e = entries.front();
    if (!e.pid) return util::fail(std::string(kNoOwner));
    if (!e.bounds) return util::fail(std::string(kNoFrame));
    return OwnerAndFrame{*e.pid, *e.bounds};
}

util::Result<OwnerAndFrame> owner_and_frame(uint32_t id) {
    auto sys = TRY(platform::windows::open());
    return owner_and_frame_with(*sys, id);
}

std::optional<Rect> get_rect_with(System& sys, uint32_t window) { return sys.frame(window); }

std::optional<AxWindow> find_ax_window_with(System& sys, int32_t pid, uint32_t id, const Rect& frame) {
    const auto windows = sys.app_windows(pid);
    if (!windows) return std::nullopt;
    std::optional<AxWindow> fallback;
    for (uint32_t w : *windows) {
        if (w == id) return AxWindow{pid, w};
        // The first near match is kept, but the loop goes on, since an exact id later in the list
        // still wins.
        if (fallback) continue;
        if (auto r = sys.frame(w)) {
            if (std::abs(r->x - frame.x) < 2 && std::abs(r->y - frame.y) < 2 && std::abs(r->width - frame.width) < 2 &&
                std::abs(r->height - frame.height) < 2)
                fallback = AxWindow{pid, w};
        }
    }
    return fallback;
}

util::Result<Size> resize_with(System& sys, uint32_t id, double width, double height) {
    if (!sys.trusted(true)) return util::fail(std::string(kNoAccessResize));
    const auto of = TRY(owner_and_frame_with(sys, id));
    const auto ax = find_ax_window_with(sys, of.pid, id, of.frame);
    if (!ax) return util::fail(std::string(kNotFound));
    // Read afresh from the window that was found, which through the fallback may have another id
    // than the one asked for; the list's frame serves when that read fails.
    const Rect cur = sys.frame(ax->window).value_or(of.frame);

    std::optional<platform::windows::Point> origin;
    if (auto displays = sys.displays(); displays && !displays->empty()) {
        // The dereference holds because display_of returns none only for an empty list, which is
        // ruled out above.
        const Rect d = *display_of(*displays, cur);
        const auto p = fitted_origin(d, cur.x, cur.y, width, height);
        // A window that already fits leaves the origin unset, so set_frame is given only a size.
        if (p.x != cur.x || p.y != cur.y) origin = p;
    }
    if (const int e = sys.set_frame(ax->window, origin, width, height); e != 0)
        return util::failf("the app refused the new size (X error {})", e);

    sys.raise(ax->window);
    // The size is read back because the application may settle on another one; the request is
    // returned only when the frame cannot be read.
    if (auto r = sys.frame(ax->window)) return Size{r->width, r->height};
    return Size{width, height};
}

util::Result<Size> resize(uint32_t id, double width, double height) {
    auto sys = platform::windows::open();
    if (!sys) return util::fail(std::string(kNoAccessResize));
    return resize_with(**sys, id, width, height);
}

util::Status raise_with(System& sys, uint32_t id) {
    if (!sys.trusted(true)) return util::fail(std::string(kNoAccessRaise));
    const auto of = TRY(owner_and_frame_with(sys, id));
    const auto ax = find_ax_window_with(sys, of.pid, id, of.frame);
    if (!ax) return util::fail(std::string(kNotFound));
    sys.raise(ax->window);
    sys.activate(ax->pid, ax->window);
    return {};
}

util::Status raise(uint32_t id) {
    auto sys = platform::windows::open();
    if (!sys) return util::fail(std::string(kNoAccessRaise));
    return raise_with(**sys, id);
}

std::optional<uint32_t> window_of_pid_with(System& sys, int32_t pid) {
    const auto list = sys.on_screen();
    if (!list) return std::nullopt;
    // The first match is returned, so among several normal windows of the process the list's order
    // decides.
    for (const auto& e : *list)
        if (e.pid && *e.pid == pid && e.layer == platform::screen::kLevelNormal) return e.id;
    return std::nullopt;
}

std::optional<uint32_t> window_of_pid(int32_t pid) {
    auto sys = platform::windows::open();
    if (!sys) return std::nullopt;
    return window_of_pid_with(**sys, pid);
}

std::vector<uint32_t> front_to_back_with(System& sys) {
    std::vector<uint32_t> out;
    if (auto list = sys.on_screen())
        for (const auto& e : *list) out.push_back(e.id);
    return out;
}

std::vector<uint32_t> front_to_back() {
    auto sys = platform::windows::open();
    if (!sys) return {};
    return front_to_back_with(**sys);
}

std::vector<Size> display_sizes_of(const std::vector<Rect>& displays, const std::vector<screen::WindowInfo>& windows) {
    std::vector<Size> out;
    constexpr double kMax = std::numeric_limits<double>::max();
    for (const auto& w : windows) {
        if (auto d = display_of(displays, w.window.frame)) out.push_back(Size{d->width, d->height});
        else out.push_back(Size{kMax, kMax});
    }
    return out;
}

std::vector<Size> display_sizes(const std::vector<screen::WindowInfo>& windows) {
    std::vector<Rect> bounds;
    // When the displays cannot be read the bounds stay empty, and each window then gets the
    // largest double as its size.
    if (auto displays = screen::displays())
        for (const auto& d : *displays) bounds.push_back(d.display.frame);
    return display_sizes_of(bounds, windows);
}

}  // namespace capture::winsize
