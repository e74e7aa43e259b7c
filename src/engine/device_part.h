// One rounded rectangle of the device mock-up drawn around the screen window.
// Plain value; the device layout code fills it, the renderer draws it.
#pragma once

#include <array>
#include <cstdint>

namespace engine::device {

struct Part {
    double x = 0, y = 0, w = 0, h = 0;  // output pixels
    double radius = 0;                  // corner radius, pixels
    double rim = 0;                     // width of the rim band inside the edge, pixels (0 = none)
    std::array<uint8_t, 4> top_color{};     // r, g, b, a at the top edge
    std::array<uint8_t, 4> bottom_color{};  // r, g, b, a at the bottom edge
    std::array<uint8_t, 4> rim_color{};     // r, g, b, a of the rim band
    bool front = false;                     // drawn above the screen window
};

}  // namespace engine::device
