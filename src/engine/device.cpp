/*
 * Lays out a device mock-up as rounded rectangles around the screen rectangle, with sizes taken
 * largely as fractions of its shorter side so that the look scales with it. The order of the list
 * is the drawing order, and overlapping parts depend on it. body() runs the same layout and picks
 * the outer shell from it.
 */
#include "engine/device.h"

#include <algorithm>
#include <cmath>

namespace engine::device {

using project::model::DeviceFrame;

namespace {

constexpr std::array<uint8_t, 4> hex(uint32_t rgb) {
    return {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb), 255};
}

Part part(double x, double y, double w, double h, double radius, double rim, uint32_t top, uint32_t bottom,
          uint32_t rim_color, bool front = false) {
    return Part{x, y, w, h, radius, rim, hex(top), hex(bottom), hex(rim_color), front};
}

}  // namespace

std::vector<Part> parts(DeviceFrame device, const util::geom::Rect& r) {
    const double x = r.x, y = r.y, w = r.w, h = r.h;
    const double m = std::isnan(h) ? w : std::min(w, h);
    // Unit of the rim widths: one pixel per 1000 of the shorter side, but at least half a pixel.
    const double e = std::max(m / 1000.0, 0.5);
    switch (device) {
        case DeviceFrame::None: return {};
        case DeviceFrame::Laptop: {
            const double b = 0.035 * m, c = 0.007 * m;
            // The base starts 0.15 * b above the lower edge of the first part and, coming later in
            // the list, covers that edge: for m = 1000 the first part ends at y + h + 45 and the
            // base starts at y + h + 39.75.
            const double base_y = y + h + 0.045 * m - 0.15 * b;
            return {
                part(x - b, y - b, w + 2 * b, h + b + 0.045 * m, 0.045 * m, 2.5 * e, 0x2c2c30, 0x1a1a1d, 0x77787d),
                part(x - b - 0.06 * w, base_y, 1.12 * w + 2 * b, b, 0.45 * b, e, 0xe6e7ea, 0x9a9ca2, 0x7d7f85),
                part(x + 0.42 * w, base_y, 0.16 * w, 0.32 * b, 0.16 * b, 0, 0xa3a5ab, 0xc4c6cb, 0x8b8d93),
                part(x + 0.5 * w - c, y - 0.5 * b - c, 2 * c, 2 * c, c, 0, 0x0c0c0e, 0x18181c, 0x2d2d33),
            };
        }
        case DeviceFrame::Phone: {
            const double a = 0.05 * m, o = 0.012 * m, bw = w + 2 * a, bh = h + 2 * a;
            // The side buttons come first and reach 2 * e inside the body, which then hides their
            // inner ends. Only the last part sets front, as it lies over the screen.
            return {
                part(x - a - o, y - a + 0.18 * bh, o + 2 * e, 0.1 * bh, 0.5 * o, 0, 0x55565b, 0x3a3b3f, 0x55565b),
                part(x - a - o, y - a + 0.3 * bh, o + 2 * e, 0.1 * bh, 0.5 * o, 0, 0x55565b, 0x3a3b3f, 0x55565b),
                part(x - a + bw - 2 * e, y - a + 0.24 * bh, o + 2 * e, 0.14 * bh, 0.5 * o, 0, 0x55565b, 0x3a3b3f,
                     0x55565b),
                part(x - a, y - a, bw, bh, 0.2 * m, 4 * e, 0x2e2e32, 0x19191c, 0x86878c),
                part(x + 0.5 * w - 0.15 * m, y + 0.03 * m, 0.3 * m, 0.085 * m, 0.0425 * m, 0, 0x050506, 0x050506,
                     0x050506, true),
            };
        }
        case DeviceFrame::Tablet: {
            const double a = 0.06 * m, c = 0.008 * m;
            return {
                part(x - a, y - a, w + 2 * a, h + 2 * a, 0.075 * m, 3 * e, 0x2e2e32, 0x1b1b1e, 0x8a8b90),
                part(x + 0.5 * w - c, y - 0.5 * a - c, 2 * c, 2 * c, c, 0, 0x0c0c0e, 0x18181c, 0x2d2d33),
            };
        }
    }
    return {};
}

std::optional<std::pair<util::geom::Rect, double>> body(DeviceFrame device, const util::geom::Rect& screen) {
    const Part* best = nullptr;
    const std::vector<Part> list = parts(device, screen);
    // best points into list, so the result is copied out while list still lives.
    for (const Part& p : list)
        if (!p.front && (!best || p.w * p.h >= best->w * best->h)) best = &p;
    if (!best) return std::nullopt;
    return std::pair{util::geom::Rect{best->x, best->y, best->w, best->h}, best->radius};
}

}  // namespace engine::device
