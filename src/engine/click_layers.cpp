/*
 * Turns the click effects alive at a time into drawable layers, moving each from recording pixels
 * into the screen window's output pixels. Only the list matching the style's effect is filled; for
 * any other effect both stay empty.
 */
#include "engine/click_layers.h"

#include <variant>

#include "engine/cursor.h"

namespace engine::cursor {

ClickLayers click_layers(const project::model::CursorStyle& style, const events::Events& events, double t,
                         const sizes::Sizes& s, const util::geom::Rect& r, double k, double zoom) {
    using project::model::ClickEffect;
    // With a crop of 100, no inset, window_w 1000 and r 500 wide at x 20, a click at 300 lands at
    // 200 * 500 / 1000 + 20 = 120.
    const auto to_x = [&](double x) { return (x - s.crop_x + s.inset_width) * r.w / s.window_w + r.x; };
    const auto to_y = [&](double y) { return (y - s.crop_y + s.inset_width) * r.h / s.window_h + r.y; };
    ClickLayers out;
    if (std::holds_alternative<ClickEffect::Circle>(style.click_effect.v)) {
        for (const ClickFx& fx : circle_effects(events, t))
            out.circles.push_back(
                scene::CircleFx{to_x(fx.x), to_y(fx.y), fx.scale * 16 * style.size * k * zoom, fx.opacity * 0.6,
                                fx.blur * k});
    } else if (const auto* ripple = std::get_if<ClickEffect::Ripple>(&style.click_effect.v)) {
        for (const ClickFx& fx : ripple_effects(events, t))
            out.ripples.push_back(
                scene::RippleFx{to_x(fx.x), to_y(fx.y), fx.progress, ripple->strength, 400 * k * zoom});
    }
    return out;
}

}  // namespace engine::cursor
