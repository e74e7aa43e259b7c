/*
 * Checks that a project never shows more masks and callouts at one moment than the given limits
 * allow. Each item becomes a start and an end event carrying its load; a sweep over the sorted
 * events keeps running sums and notes the peak of each kind, which may fall at different times.
 * The peaks are then compared in a fixed order, and the first one over its limit supplies the
 * error.
 */
#include "project/draw_limits.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace project {

namespace {

using model::MaskKind;

// A brush dab's radius is a fraction of the screen's width; its area as a
// fraction of the screen is taken for a 16:9 screen.
constexpr double kAspect = 16.0 / 9.0;

// What one item adds while it shows.
struct Load {
    // Also serves for the running sums, the peaks and the times of the peaks.
    double pieces = 0, area = 0, highlights = 0, callouts = 0;
};

struct Event {
    double time;
    bool start;  // starts come before ends at the same time: both show then
    Load load;
};

// Length of the span from `at` to `at + size` that lies within 0..1. A negative size runs
// backwards: 0.9 with -0.3 covers 0.6 to 0.9, giving 0.3.
double clipped(double at, double size) {
    const double a = std::clamp(std::min(at, at + size), 0.0, 1.0);
    const double b = std::clamp(std::max(at, at + size), 0.0, 1.0);
    return b - a;
}

// 12345 → "12,345".
std::string grouped(double n) {
    const std::string digits = fmt::format("{:.0f}", n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Minutes and zero-padded seconds: 75300 ms gives "1:15.3". Negative times read as zero.
std::string clock(double ms) {
    const double s = std::max(ms, 0.0) / 1000.0;
    const double minutes = std::floor(s / 60.0);
    return fmt::format("{:.0f}:{:04.1f}", minutes, s - minutes * 60.0);
}

}  // namespace

util::Status check_draw_limits(const model::Project& project, const DrawLimits& limits) {
    std::vector<Event> events;
    auto add = [&](double start, double end, Load load) {
        // An item with equal start and end still counts. Keeping NaN out also matters to the sort
        // below, whose comparison needs ordered times.
        if (!(start <= end)) return;  // never shows (NaN included)
        events.push_back({start, true, load});
        events.push_back({end, false, load});
    };
    for (const auto& m : project.timeline.masks) {
        Load load;
        switch (m.kind) {
            case MaskKind::Blur:
            case MaskKind::Pixelate:
                load.pieces = 1;
                load.area = clipped(m.rect.x, m.rect.w) * clipped(m.rect.y, m.rect.h);
                break;
            case MaskKind::Highlight: load.highlights = 1; break;
            case MaskKind::Brush:
                load.pieces = double(m.dabs.size());
                for (const auto& dab : m.dabs) {
                    // A non-finite radius adds no area, so it cannot spoil the sum, though its dab
                    // still counts as a piece.
                    const double r = std::isfinite(dab[2]) ? std::max(double(dab[2]), 0.004) : 0.0;
                    // The square around the dab: radius 0.1 is 0.2 of the width by about 0.356 of
                    // the height, so about 0.071 of the screen.
                    load.area += std::min(4 * r * r * kAspect, 1.0);
                }
                break;
        }
        add(m.start, m.end, load);
    }
    for (const auto& c : project.timeline.callouts) add(c.start, c.end, Load{0, 0, 0, 1});
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.time != b.time ? a.time < b.time : a.start > b.start;
    });

    // The busiest moment of each kind: its amount and when it comes first.
    Load now, peak;
    Load peak_at;
    for (const auto& e : events) {
        const double sign = e.start ? 1 : -1;
        now.pieces += sign * e.load.pieces;
        now.area += sign * e.load.area;
        now.highlights += sign * e.load.highlights;
        now.callouts += sign * e.load.callouts;
        // Ends only lower the sums, so a new peak can appear only at a start.
        if (!e.start) continue;
        auto note = [&](double value, double& most, double& at) {
            // Strictly greater, so a later tie keeps the earlier time.
            if (value > most) most = value, at = e.time;
        };
        note(now.pieces, peak.pieces, peak_at.pieces);
        note(now.area, peak.area, peak_at.area);
        note(now.highlights, peak.highlights, peak_at.highlights);
        note(now.callouts, peak.callouts, peak_at.callouts);
    }
    if (peak.pieces > double(limits.mask_pieces))
        return util::failf("{} blur and pixelate mask pieces show at once at {}; at most {} can be drawn in time",
                           grouped(peak.pieces), clock(peak_at.pieces), grouped(double(limits.mask_pieces)));
    // The slack absorbs rounding left by adding and subtracting fractions. The message rounds up
    // with the same slack, so 4.2 is reported as 5.
    if (peak.area > limits.mask_frames + 1e-9)
        return util::failf("the blur and pixelate masks showing at {} cover the frame {} times over; at most {} can "
                           "be drawn in time",
                           clock(peak_at.area), grouped(std::ceil(peak.area - 1e-9)), grouped(limits.mask_frames));
    if (peak.highlights > double(limits.highlights))
        return util::failf("{} highlight masks show at once at {}; at most {} can be drawn in time",
                           grouped(peak.highlights), clock(peak_at.highlights), grouped(double(limits.highlights)));
    if (peak.callouts > double(limits.callouts))
        return util::failf("{} callouts show at once at {}; at most {} can be drawn in time", grouped(peak.callouts),
                           clock(peak_at.callouts), grouped(double(limits.callouts)));
    return {};
}

}  // namespace project
