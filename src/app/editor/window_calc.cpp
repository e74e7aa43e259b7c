/*
 * Works out the editor window's behaviour as plain functions of their arguments, with no shared
 * state. Key presses become commands, and the window area becomes the preview rectangle, from
 * which the pixel size, the zoom target of a click and the banner's place are derived. Callers
 * therefore compute the preview box first and pass the same box on, so that drawing and clicks
 * agree.
 */
#include "app/editor/window_calc.h"

#include <algorithm>
#include <cmath>

#include "util/num.h"

namespace app::editor::window {

// Each press is mapped by itself and gives at most one command. A press that means nothing here,
// such as E without Ctrl or C with it, adds nothing; handle_keys relies on that empty result to
// leave the key to others.
std::vector<Command> shortcuts(std::span<const Press> presses) {
    using K = Command::Kind;
    // One frame at 60 frames per second, whatever the project's rate.
    constexpr double kFrame = 1000.0 / 60.0;
    std::vector<Command> out;
    for (const Press& p : presses) {
        switch (p.key) {
            case keys::Space: out.push_back({K::TogglePlay}); break;
            case keys::Z:
                if (p.ctrl) out.push_back({p.shift ? K::Redo : K::Undo});
                else out.push_back({K::AddZoom});
                break;
            case keys::E:
                if (p.ctrl) out.push_back({K::OpenSheet});
                break;
            case keys::S: out.push_back({p.ctrl ? K::Save : K::Split}); break;
            case keys::M:
                if (!p.ctrl) out.push_back({K::AddMask});
                break;
            case keys::C:
                if (!p.ctrl) out.push_back({K::AddCallout});
                break;
            case keys::L:
                if (!p.ctrl) out.push_back({K::ToggleLoop});
                break;
            case keys::Delete:
            case keys::Backspace: out.push_back({K::Delete}); break;
            // The sign carries the direction: Left gives about -16.7 ms, or -1000 with Shift.
            case keys::Left: out.push_back({K::Seek, -(p.shift ? 1000.0 : kFrame)}); break;
            case keys::Right: out.push_back({K::Seek, p.shift ? 1000.0 : kFrame}); break;
            case keys::Escape: out.push_back({K::Escape}); break;
            default: break;
        }
    }
    return out;
}

Box preview_box(Box area, double aspect) {
    // Rounds to the nearest 1/32, so 10.01 becomes 10.0 and tiny layout differences do not shift
    // the preview.
    auto snap = [](double v) { return std::round(v * 32) / 32; };
    Box a{{snap(area.min.x) + 24, snap(area.min.y) + 24}, {snap(area.max.x) - 24, snap(area.max.y) - 24}};
    const double w = std::max(a.width(), 0.0), h = std::max(a.height(), 0.0);
    double pw = w, ph = aspect > 0 ? w / aspect : h;
    // The width is tried first. A 1000 x 500 area leaves 952 x 452; at 16:9 the full width would
    // need a height of 535.5, so the height wins and the width becomes about 803.6. Written as a
    // negation, the test also sends a NaN height down this path.
    if (!(ph <= h)) {
        ph = h;
        pw = h * aspect;
    }
    if (!std::isfinite(pw) || !std::isfinite(ph)) pw = w, ph = h;
    const Vec2 c{(a.min.x + a.max.x) / 2, (a.min.y + a.max.y) / 2};
    return {{c.x - pw / 2, c.y - ph / 2}, {c.x + pw / 2, c.y + ph / 2}};
}

Pixels preview_pixels(const Box& preview, double ppp, bool light) {
    uint32_t w = util::sat_cast<uint32_t>(preview.width() * ppp);
    uint32_t h = util::sat_cast<uint32_t>(preview.height() * ppp);
    if (light && w > 1920) {
        // The height is scaled while w still holds the old width: 2560 x 1440 becomes 1920 x 1080.
        h = util::sat_cast<uint32_t>(double(h) * 1920 / double(w));
        w = 1920;
    }
    return {w, h};
}

Vec2 zoom_target(Vec2 p, const Box& preview, const engine::sizes::Sizes& s) {
    auto axis = [](double v, double lo, double size, double canvas, double pad, double origin, double framed) {
        // Goes from preview points to canvas pixels, then to a fraction of the framed window.
        // Halfway across a 1920 canvas is 960; less padding 60 and origin 0, over a framed width
        // of 1800, that is 0.5.
        const double t = ((v - lo) / size * canvas - pad - origin) / framed;
        // A preview of zero size can give 0/0, and clamp would let NaN through, so the middle is
        // used.
        return std::isnan(t) ? 0.5 : std::clamp(t, 0.0, 1.0);
    };
    return {axis(p.x, preview.min.x, preview.width(), s.canvas_w, s.padding_px, s.window_x, s.window_w),
            axis(p.y, preview.min.y, preview.height(), s.canvas_h, s.padding_px, s.window_y, s.window_h)};
}

Box banner_box(const Box& preview) {
    const double c = (preview.min.x + preview.max.x) / 2;
    // 420 x 40 points, reaching 26 above the preview's top. preview_box leaves 24 there, so over a
    // full-height preview the banner pokes 2 points out of the area.
    return {{c - 210, preview.min.y - 26}, {c + 210, preview.min.y + 14}};
}

}  // namespace app::editor::window
