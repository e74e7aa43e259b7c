/*
 * Converts colours between the kit's premultiplied bytes, the GUI's packed straight-alpha value
 * and the document's straight bytes. The channels are scaled by alpha/255 or 255/alpha while alpha
 * itself is kept, and zero alpha is handled apart wherever it would be a divisor. The accent and
 * the dark or light variant are looked up in the theme on each call.
 */
#include "app/kit/color.h"

#include <algorithm>
#include <cmath>

#include "app/shell/theme.h"

namespace app::widgets {

namespace {

uint8_t round_byte(double v) { return uint8_t(std::clamp(std::round(v), 0.0, 255.0)); }

}  // namespace

ImU32 to_imgui(Rgba c) {
    if (c.a == 0) return IM_COL32(0, 0, 0, 0);
    if (c.a == 255) return IM_COL32(c.r, c.g, c.b, 255);
    // White at 22/255 is stored as 22, and 22 · 255 / 22 gives 255 back. A channel larger than its
    // alpha would pass 255, which round_byte clamps.
    auto un = [a = double(c.a)](uint8_t v) { return round_byte(double(v) * 255.0 / a); };
    return IM_COL32(un(c.r), un(c.g), un(c.b), c.a);
}

Rgba from_imgui(ImU32 c) {
    const uint8_t r = (c >> IM_COL32_R_SHIFT) & 0xFF, g = (c >> IM_COL32_G_SHIFT) & 0xFF,
                  b = (c >> IM_COL32_B_SHIFT) & 0xFF, a = (c >> IM_COL32_A_SHIFT) & 0xFF;
    if (a == 255) return {r, g, b, 255};
    auto pre = [a = double(a)](uint8_t v) { return round_byte(double(v) * a / 255.0); };
    return {pre(r), pre(g), pre(b), a};
}

Rgba lerp_color(Rgba a, Rgba b, float t) {
    auto mix = [t](uint8_t x, uint8_t y) { return round_byte(double(x) + (double(y) - double(x)) * double(t)); };
    // Halfway from transparent to opaque white each byte mixes to 127.5 and rounds to 128; 128 ·
    // 128 / 255 then gives 64, so the result is {64, 64, 64, 128}.
    const uint8_t alpha = mix(a.a, b.a), r = mix(a.r, b.r), g = mix(a.g, b.g), bl = mix(a.b, b.b);
    if (alpha == 0) return {0, 0, 0, 0};
    if (alpha == 255) return {r, g, bl, 255};
    auto pre = [alpha](uint8_t v) { return round_byte(double(v) * double(alpha) / 255.0); };
    return {pre(r), pre(g), pre(bl), alpha};
}

Rgba premultiply(project::model::Color c) {
    if (c.a() == 255) return {c.r(), c.g(), c.b(), 255};
    auto pre = [a = double(c.a())](uint8_t v) { return round_byte(double(v) * a / 255.0); };
    return {pre(c.r()), pre(c.g()), pre(c.b()), c.a()};
}

project::model::Color unpremultiply(Rgba c) {
    if (c.a == 0 || c.a == 255) return project::model::Color::rgba(c.r, c.g, c.b, c.a);
    auto un = [a = double(c.a)](uint8_t v) {
        return uint8_t(std::min(255.0, std::max(0.0, double(v) * 255.0 / a + 0.5)));
    };
    return project::model::Color::rgba(un(c.r), un(c.g), un(c.b), c.a);
}

Rgba accent() {
    // Red sits in the top byte, then green, then blue; the lowest byte is ignored.
    const uint32_t a = theme::ACCENT.load(std::memory_order_relaxed);
    return {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), 255};
}

Rgba pick(Rgba dark, Rgba light) { return theme::dark() ? dark : light; }

}  // namespace app::widgets
