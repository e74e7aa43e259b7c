/*
 * Works out where the drawn cursor heads, how it moves and fades, and how click effects look at a
 * given time. Answers are computed afresh from the sorted mouse events, the style and the slices,
 * with nothing remembered between calls, so times may be asked for in any order. held() sits
 * beneath target() and fade(), which both let it override the recorded motion near the end of the
 * kept range.
 */
#include "engine/cursor.h"

#include <algorithm>
#include <cmath>

#include "engine/lookup.h"
#include "engine/spring.h"
#include "engine/timemap.h"

namespace engine::cursor {

using events::MouseEvent;
using project::recording::MouseKind;

namespace {

constexpr std::array<double, 3> kHidden{0, 0.8, 5};
constexpr util::spring::SpringConfig kJump{1, 1, 0};

}  // namespace

// The links need not end in ascending order, so the largest end is searched for: ends of 9000 and
// 4000 with a duration of 8000 give 8000.
std::pair<double, double> CursorModel::kept_range(const timemap::TimeMap& map, double duration_ms) {
    if (map.links.empty()) return {0, 0};
    double end = map.links.front().src_end;
    for (const timemap::Link& l : map.links) end = std::max(end, l.src_end);
    if (duration_ms < end) end = duration_ms;
    return {map.links.front().src_start, end};
}

const project::model::Slice* CursorModel::slice_at(double t) const {
    for (const auto& s : slices)
        if (s.start <= t && t <= s.end) return &s;
    return nullptr;
}

std::optional<util::geom::Vec2> CursorModel::position_at(double r) const {
    if (events.all.empty()) return std::nullopt;
    const auto* sl = slice_at(r);
    // Shortly before a button event the target is already that event's place, which gives the
    // spring time to get there. spring() tests the same window, so the two conditions must change
    // together.
    if (style.smoothing && !(sl && sl->no_smoothing)) {
        if (const MouseEvent* b = events.next_button(r); b && style.click_snap_ms >= b->t - r)
            return util::geom::Vec2{b->x, b->y};
    }
    const MouseEvent* e = events.last_at_or_before(r);
    if (!e) e = &events.all.front();
    return util::geom::Vec2{e->x, e->y};
}

std::optional<Hold> CursorModel::held() const {
    if (events.all.empty()) return std::nullopt;
    if (style.loop_ms && *style.loop_ms > 0) {
        const double from = std::max(range_end - *style.loop_ms, range_start);
        // A loop holds the position from the start of the range, so the end leads back into the
        // beginning. position_at is used because target() itself calls held() and would recurse.
        return Hold{from, *position_at(range_start)};
    }
    if (style.freeze_ms > 0) {
        const double from = std::max(range_end - style.freeze_ms, range_start);
        return Hold{from, *position_at(from)};
    }
    return std::nullopt;
}

std::optional<util::geom::Vec2> CursorModel::target(double t) const {
    if (const auto h = held(); h && t > h->from) return h->position;
    return position_at(t);
}

util::spring::SpringConfig CursorModel::spring(double t) const {
    if (!style.smoothing) return kJump;
    if (const auto* sl = slice_at(t); sl && sl->no_smoothing) return kJump;
    if (const MouseEvent* b = events.next_button(t); b && style.click_snap_ms >= b->t - t) return {530, 40, 1};
    if (const MouseEvent* e = events.last_at_or_before(t); e && e->kind == MouseKind::Drag) return {1000, 40, 1};
    return *style.smoothing;
}

std::array<double, 3> CursorModel::fade(double t) const {
    if (const auto* sl = slice_at(t); sl && sl->hide_cursor) return kHidden;
    if (const auto h = held(); h && t > h->from) return {1, 1, 0};

    double scale = 1;
    // An Up as the next button event means the button is held now. For a Down at 1000 and an Up at
    // 1200 the scale is 0.8 from 870 through 1200.
    if (const MouseEvent* b = events.next_button(t);
        b && (b->kind == MouseKind::Up || (b->kind == MouseKind::Down && b->t - t <= 130)))
        scale = 0.8;

    if (style.hide_idle_ms && *style.hide_idle_ms > 0 && !events.all.empty()) {
        const double idle = *style.hide_idle_ms;
        const double first = events.all.front().t;
        if (first > idle && first > t) return kHidden;
        const size_t i = events::Events::first_at_or_after(events.all, t);
        // The cursor returns just under 250 ms ahead of the next event: with an idle limit of 2000
        // and events at 1000 and 8000, it is hidden after 3000 and back after 7750.
        const bool coming = i < events.all.size() && events.all[i].t - t < 250;
        const MouseEvent* last = events.last_at_or_before(t);
        if (!coming && last && t - last->t > idle) return kHidden;
    }
    return {1, scale, 0};
}

namespace {

// Targets of the circle's opacity, scale and blur at phase g in [0, 1].
std::array<double, 3> circle_targets(double g) {
    double opacity;
    if (g <= 0.05) opacity = g / 0.05;
    else if (g <= 0.8) opacity = 1 - (g - 0.05) / 0.75;
    else opacity = 0;
    const double blur = g <= 0.8 ? 0.0 : (g - 0.8) / 0.2 * 20;
    return {opacity, 0.2 + 3.3 * g, blur};
}

}  // namespace

std::vector<ClickFx> circle_effects(const events::Events& events, double t) {
    constexpr double kStep = 8.333333333333334;
    const util::spring::SpringConfig cfg{500, 30, 0.3};
    std::vector<ClickFx> out;
    for (const MouseEvent& p : events.presses_in(t - 450, t)) {
        std::array<spring::NumberSpring, 3> s{spring::NumberSpring::at_rest(0, cfg),
                                              spring::NumberSpring::at_rest(0.2, cfg),
                                              spring::NumberSpring::at_rest(0, cfg)};
        double c = p.t;
        // Replays the springs from the press in fixed steps with a shorter last one; 20 ms take
        // 8.33, 8.33 and 3.33. A new target acts from the following step, since advance comes
        // first.
        while (t > c) {
            const double step = std::min(t - c, kStep);
            c += step;
            const auto targets = circle_targets(limit((c - p.t) / 150, 0, 1));
            for (size_t j = 0; j < 3; ++j) {
                s[j].advance(step);
                s[j].retarget(targets[j]);
            }
        }
        const double opacity = limit(s[0].position, 0, 1);
        if (opacity > 0.002)
            out.push_back(ClickFx{p.x, p.y, limit((t - p.t) / 450, 0, 1), opacity, std::max(s[1].position, 0.0),
                                  std::max(s[2].position, 0.0)});
    }
    return out;
}

std::vector<ClickFx> ripple_effects(const events::Events& events, double t) {
    std::vector<ClickFx> out;
    for (const MouseEvent& p : events.presses_in(t - 250, t)) {
        // At 100 ms after the press q is 0.4 and the opacity 0.6.
        const double q = limit((t - p.t) / 250, 0, 1);
        out.push_back(ClickFx{p.x, p.y, q, 1 - q, q, 0});
    }
    return out;
}

}  // namespace engine::cursor
