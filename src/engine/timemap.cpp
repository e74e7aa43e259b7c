/*
 * Builds the list of links that ties output time to source time, and answers lookups in both
 * directions. from_slices() sorts, clips and chains the slices from output time 0; for_project()
 * then adds the card and credit lengths and shifts the links behind the intro. The lookups rely on
 * the links staying contiguous and in output order.
 */
#include "engine/timemap.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "project/project.h"

namespace engine::timemap {

namespace {

// IEEE total order, so that -0 sorts before +0 and NaNs have a place.
int64_t total_key(double v) {
    int64_t bits;
    static_assert(sizeof bits == sizeof v);
    __builtin_memcpy(&bits, &v, sizeof v);
    // For negative numbers this flips every bit but the sign, so that larger magnitudes sort lower
    // as integers.
    return bits ^ int64_t(uint64_t(bits >> 63) >> 1);
}

// smoothstep((2k + 1) / 16) for k = 0..7: the ramp weights of eased slices.
constexpr double kRamp[8] = {23.0 / 2048, 189.0 / 2048, 475.0 / 2048, 833.0 / 2048,
                             1215.0 / 2048, 1573.0 / 2048, 1859.0 / 2048, 2025.0 / 2048};

}  // namespace

TimeMap TimeMap::from_slices(const std::vector<project::model::Slice>& slices, double duration) {
    TimeMap map;
    std::vector<std::size_t> order(slices.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorts indices rather than slices, so each link can record the slice's stored position;
    // stability keeps slices with equal starts in stored order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return total_key(slices[a].start) < total_key(slices[b].start);
    });

    double running = 0;
    auto add = [&](double src_start, double src_end, double speed, std::size_t slice) {
        Link l{running, running + (src_end - src_start) / speed, src_start, src_end, speed, slice};
        running = l.out_end;
        map.links.push_back(l);
    };
    for (std::size_t idx : order) {
        const auto& sl = slices[idx];
        const double s = std::isnan(sl.start) ? 0.0 : std::max(sl.start, 0.0);
        double e;
        if (std::isnan(duration)) e = sl.end;
        else if (std::isnan(sl.end)) e = duration;
        else e = std::min(sl.end, duration);
        if (!(s < e)) continue;
        const double v = sl.speed > 0 ? sl.speed : 1.0;
        // Each ramp takes a third of the slice, up to 800 ms, leaving at least a third at full
        // speed. Slices whose ramp would be under 50 ms are not eased.
        const double r = std::min((e - s) / 3.0, 800.0);
        if (!(sl.ease && std::abs(v - 1.0) > 0.001 && r >= 50.0)) {
            add(s, e, v, idx);
            continue;
        }
        const double d = v - 1.0;
        // Eight equal source stretches climb from near 1 to near v; for v = 2 the speeds run from
        // about 1.011 to 1.989. The closing ramp mirrors this.
        for (int k = 0; k < 8; ++k) add(s + r * k / 8.0, s + r * (k + 1) / 8.0, 1.0 + d * kRamp[k], idx);
        add(s + r, e - r, v, idx);
        for (int k = 0; k < 8; ++k)
            add((e - r) + r * k / 8.0, (e - r) + r * (k + 1) / 8.0, v + (1.0 - v) * kRamp[k], idx);
    }
    if (map.links.empty() && duration > 0) map.links.push_back({0, duration, 0, duration, 1, Link::kNoSlice});
    return map;
}

TimeMap for_project(const project::model::Project& project, double duration) {
    const auto& style = project.style;
    TimeMap map = TimeMap::from_slices(project.timeline.slices, duration);
    map.credit_ms = style.credit ? std::clamp(style.credit_ms, 2000.0, 6000.0) : 0.0;
    map.intro_ms = style.intro ? std::clamp(style.intro->ms, 0.0, 10000.0) : 0.0;
    map.outro_ms = style.outro ? std::clamp(style.outro->ms, 0.0, 10000.0) : 0.0;
    if (map.intro_ms > 0)
        for (Link& l : map.links) {
            l.out_start += map.intro_ms;
            l.out_end += map.intro_ms;
        }
    return map;
}

double TimeMap::to_source(double t) const {
    if (links.empty()) return t;
    // The search needs links ordered by out_end. A time exactly on a boundary belongs to the later
    // link.
    auto it = std::partition_point(links.begin(), links.end(), [t](const Link& l) { return l.out_end <= t; });
    const Link& l = it == links.end() ? links.back() : *it;
    // During the intro the max holds the first source moment; after the last link the min holds
    // its end.
    return std::min(l.src_start + std::max(t - l.out_start, 0.0) * l.speed, l.src_end);
}

double TimeMap::to_playback_nearest(double x) const {
    if (links.empty()) return outro_ms + credit_ms;
    for (const Link& l : links)
        if (l.src_start <= x && x <= l.src_end) return l.out_start + (x - l.src_start) / l.speed;
    // x falls in no kept piece, so take the first link in output order that starts after it.
    for (const Link& l : links)
        if (l.src_start > x) return l.out_start;
    return playback_len();
}

bool TimeMap::plays(double x) const {
    if (links.empty()) return true;
    return std::ranges::any_of(links, [x](const Link& l) { return l.src_start <= x && x <= l.src_end; });
}

double TimeMap::playback_len() const { return (links.empty() ? 0.0 : links.back().out_end) + outro_ms + credit_ms; }

}  // namespace engine::timemap
