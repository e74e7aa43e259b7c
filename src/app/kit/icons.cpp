/*
 * Builds each icon as point lists from a centre and fixed offsets, without drawing anything.
 * icon_shape chooses by number and returns fresh geometry on every call; the curved icons take
 * their arcs from arc_points and join two short strokes to one end as an arrow head.
 */
#include "app/kit/icons.h"

#include <cmath>
#include <numbers>

namespace app::widgets {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

ImVec2 add(ImVec2 a, ImVec2 b) { return {a.x + b.x, a.y + b.y}; }

// The undo arrow: a hook over the top, its head pointing down at the left end.
IconShape undo(ImVec2 c, float mirror) {
    IconShape s;
    // Unmirrored, the stroke rises from (5.5, 5) to (5.5, 1.5), runs over the top and ends at
    // (−5.5, 1.5), where the head goes. A mirror of −1 flips the x offsets around c and gives the
    // redo arrow.
    std::vector<ImVec2> line{add(c, {mirror * 5.5f, 5.0f})};
    for (ImVec2 p : arc_points(add(c, {0, 1.5f}), 5.5f, 0, kPi)) line.push_back({c.x + mirror * (p.x - c.x), p.y});
    // Copied first, because the move below leaves the line's contents unusable.
    const ImVec2 tip = line.back();
    s.lines.push_back(std::move(line));
    s.lines.push_back({tip, add(tip, {-3.0f * mirror, -3.0f})});
    s.lines.push_back({tip, add(tip, {3.0f * mirror, -3.0f})});
    return s;
}

}  // namespace

std::vector<ImVec2> arc_points(ImVec2 centre, float radius, float a0, float a1) {
    std::vector<ImVec2> out;
    out.reserve(17);
    for (int i = 0; i <= 16; ++i) {
        const float a = a0 + (a1 - a0) * float(i) / 16.0f;
        out.push_back({centre.x + radius * std::cos(a), centre.y - radius * std::sin(a)});
    }
    return out;
}

IconShape icon_shape(int kind, ImVec2 c) {
    switch (kind) {
        case 0: return undo(c, 1.0f);
        case 1: return undo(c, -1.0f);
        case 2: {
            IconShape s;
            // The arc covers 1.8π, or 324°, leaving a gap of 36°; the head sits at the arc's
            // start.
            auto arc = arc_points(c, 6.0f, 0.35f * kPi, 2.15f * kPi);
            const ImVec2 head = arc.front();
            s.lines.push_back(std::move(arc));
            s.lines.push_back({head, add(head, {-3.5f, -0.5f})});
            s.lines.push_back({head, add(head, {0.5f, 3.5f})});
            return s;
        }
        case 3: {
            IconShape s;
            s.lines.push_back({add(c, {-4.5f, -4.5f}), add(c, {4.5f, 4.5f})});
            s.lines.push_back({add(c, {-4.5f, 4.5f}), add(c, {4.5f, -4.5f})});
            return s;
        }
        case 4: {
            IconShape s;
            // The bars span −4.5..−1.5 and 1.5..4.5 across, so each is 3 wide with a gap of 3
            // between them.
            for (float dx : {-3.0f, 3.0f}) s.bars.push_back({add(c, {dx - 1.5f, -5.5f}), add(c, {dx + 1.5f, 5.5f})});
            return s;
        }
        case 5: {
            IconShape s;
            s.triangles.push_back({add(c, {-4, -6}), add(c, {6, 0}), add(c, {-4, 6})});
            return s;
        }
        default: return {};
    }
}

}  // namespace app::widgets
