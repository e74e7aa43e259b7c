/*
 * Turns mouse presses into zoom ranges and, for one moment in time, works out where the scaled
 * screen window sits on the canvas. auto_zooms builds the ranges from the whole press list. For a
 * single time, focus_at picks the zoom in force and its centre, asking auto_focus when the zoom is
 * neither fixed nor following the mouse, and place turns that Focus into a scale and two offsets.
 * The timeline is changed only by auto_zooms, through its id counter.
 */
#include "engine/zoom.h"

#include <algorithm>
#include <cmath>

#include "engine/lookup.h"

namespace engine::zoom {

using events::MouseEvent;
using project::model::Zoom;

std::vector<Zoom> auto_zooms(const std::vector<MouseEvent>& presses, double duration, double scale,
                             project::model::Timeline& timeline) {
    struct Range {
        double start, end;
    };
    std::vector<Range> pairs;
    const double last_end = duration - 800.0;
    for (const MouseEvent& p : presses) {
        // Presses in the last second get no zoom. Written as a negation so that a NaN time or
        // duration skips the press too.
        if (!(p.t < duration - 1000.0)) continue;
        const double f = std::floor(p.t);
        const double start = std::max(f - 300.0, 1.0);
        const double end = std::isnan(last_end) ? f + 2500.0 : std::min(f + 2500.0, last_end);
        if (end > start) pairs.push_back({start, end});
    }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Range& a, const Range& b) { return total_less(a.start, b.start); });

    std::vector<Range> merged;
    for (const Range& r : pairs) {
        // Presses at 1000 and 5000 ms give 700–3500 and 4700–7500; the gap of 1200 ms is within
        // 2500, so they become one zoom from 700 to 7500. This needs the sort above, since only
        // the newest range is compared.
        if (!merged.empty() && r.start <= merged.back().end + 2500.0)
            merged.back().end = std::max(merged.back().end, r.end);
        else
            merged.push_back(r);
    }

    std::vector<Zoom> zooms;
    zooms.reserve(merged.size());
    for (const Range& r : merged) {
        Zoom z;
        z.id = timeline.take_id();
        z.mode = project::model::ZoomMode::automatic();
        z.start = std::floor(r.start);
        z.end = std::floor(r.end);
        z.scale = scale;
        z.snap_edges = 0.25;
        z.instant = false;
        z.disabled = false;
        zooms.push_back(z);
    }
    return zooms;
}

Focus focus_at(const project::model::Timeline& timeline, const events::Events& events, const sizes::Sizes& s,
               std::optional<util::geom::Vec2> cursor, double t) {
    const util::geom::Vec2 c0{s.crop_x + s.crop_w / 2, s.crop_y + s.crop_h / 2};
    const Zoom* z = in_force(timeline.zooms, t, [](const Zoom& z) { return !z.disabled; });
    if (!z) return Focus{cursor.value_or(c0), 1.0, 0.5};

    Focus f;
    f.scale = z->scale >= 1.0 ? z->scale : 1.0;  // NaN gives 1
    // A fixed target is a fraction of the crop, so 0.5, 0.5 means its middle. Snapping is off
    // here, which lets the target's position decide the placement over its full range.
    if (const util::geom::Vec2* target = z->mode.target()) {
        f.center = {s.crop_x + s.crop_w * target->x, s.crop_y + s.crop_h * target->y};
        f.snap_edges = 0;
    } else if (z->mode.is_follow_mouse()) {
        f.center = cursor.value_or(c0);
        f.snap_edges = z->snap_edges;
    } else {
        f.center = auto_focus(*z, events, s, t).value_or(c0);
        f.snap_edges = z->snap_edges;
    }
    return f;
}

namespace {

// The smaller / larger of two numbers, passing over a NaN.
double min_num(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
double max_num(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

}  // namespace

std::optional<util::geom::Vec2> auto_focus(const Zoom& zoom, const events::Events& events, const sizes::Sizes& s,
                                     double t) {
    const std::vector<MouseEvent>& all = events.all;
    if (all.empty()) return std::nullopt;

    // Events from lo up to but not including hi lie inside the zoom, both of its ends counted.
    size_t lo = events::Events::first_at_or_after(all, zoom.start);
    size_t hi = lo;
    while (hi < all.size() && all[hi].t <= zoom.end) ++hi;
    size_t first = lo, last = hi;
    if (first == last) {
        // No event inside the zoom: the last one before it, else the first.
        const MouseEvent* before = events.last_at_or_before(zoom.start);
        first = before ? static_cast<size_t>(before - all.data()) : 0;
        last = first + 1;
    }

    // The floor keeps the divisions below away from zero; a NaN scale also ends up at 0.01.
    const double f = zoom.scale >= 0.01 ? zoom.scale : 0.01;
    // The largest box a cluster may fill shrinks as the zoom grows. With a crop 1920 wide,
    // window_h equal to inner_h and scale 2, lim_x is 0.5 × 1920 / 2 = 480 pixels.
    const double lim_x = 0.5 * s.crop_w * s.window_h / (s.inner_h * f);
    const double lim_y = 0.7 * s.crop_h * s.window_w / (s.inner_w * f);

    std::vector<Cluster> clusters;
    for (size_t i = first; i < last; ++i) {
        const util::geom::Vec2 p{all[i].x, all[i].y};
        // Only the newest cluster can grow, so a mouse that returns to an earlier spot opens a new
        // cluster and the list stays in time order.
        if (!clusters.empty()) {
            const Cluster& c = clusters.back();
            const util::geom::Vec2 mn{min_num(c.min.x, p.x), min_num(c.min.y, p.y)};
            const util::geom::Vec2 mx{max_num(c.max.x, p.x), max_num(c.max.y, p.y)};
            if (mx.x - mn.x <= lim_x && mx.y - mn.y <= lim_y) {
                clusters.back().min = mn;
                clusters.back().max = mx;
                continue;
            }
        }
        clusters.push_back(Cluster{p, p, all[i].t});
    }

    // The last cluster opened by time t wins; before the first one opens, the first is used. Its
    // box covers later events as well, so the centre holds still until the next cluster starts.
    const Cluster* chosen = &clusters.front();
    for (const Cluster& c : clusters)
        if (c.start <= t) chosen = &c;
    return util::geom::Vec2{(chosen->min.x + chosen->max.x) / 2, (chosen->min.y + chosen->max.y) / 2};
}

namespace {

double place_axis(double center, double crop_pos, double crop_len, double inner, double canvas, double window,
                  double window_pos, double fill, double scale_eff, double snap) {
    const double u = limit((center - crop_pos) / crop_len, 0, 1);
    double k = canvas / (fill * scale_eff * inner);
    if (!(k >= 0)) k = 0;
    const double m = limit(snap, 0, k);
    // With m = 0.25, a centre a quarter into the crop gives q = 0 and one at three quarters gives
    // almost 1. The added 0.0001 keeps d above zero when m is exactly 0.5.
    const double d = ((1 - m) + 0.0001) - m;
    const double q = std::fabs(d) < 1e-12 ? 0.0 : limit((u - m) / d, 0, 1);
    const double sw = scale_eff * window;
    // A window smaller than the inner area is centred whatever q says, since vw equals sw. With
    // inner 1000 and sw 1600, q = 0 gives 0 and shows the left edge, while q = 1 gives -600 and
    // shows the right edge. window_pos comes off because the caller of the placement adds it back.
    const double vw = std::isnan(inner) ? sw : std::min(sw, inner);
    const double c = (inner - vw) / 2;
    return c + q * (vw - sw) - window_pos;
}

}  // namespace

Placement place(const sizes::Sizes& s, const Focus& focus) {
    const double eff = focus.scale * s.fill;
    return Placement{
        eff,
        place_axis(focus.center.x, s.crop_x, s.crop_w, s.inner_w, s.canvas_w, s.window_w, s.window_x, s.fill, eff,
                   focus.snap_edges),
        place_axis(focus.center.y, s.crop_y, s.crop_h, s.inner_h, s.canvas_h, s.window_h, s.window_y, s.fill, eff,
                   focus.snap_edges),
    };
}

}  // namespace engine::zoom
