// Colours of the widget kit. The interface's colours are written as four
// premultiplied bytes (white at 22/255 opacity is 22, 22, 22, 22), while the
// GUI's OpenGL renderer blends straight alpha: every colour goes through
// `to_imgui` on its way to a draw list or the style, and nowhere else is the
// conversion done.
#pragma once

#include <cstdint>

#include <imgui.h>

#include "project/color.h"

namespace app::widgets {

// Four bytes, colour premultiplied by alpha.
struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
};

constexpr Rgba opaque(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b, 255}; }
// White and black at a/255 opacity, premultiplied.
constexpr Rgba white_alpha(uint8_t a) { return {a, a, a, a}; }
constexpr Rgba black_alpha(uint8_t a) { return {0, 0, 0, a}; }

// Straight alpha for the GUI: each channel times 255 / alpha, rounded and
// clamped; alpha 0 is transparent black.
ImU32 to_imgui(Rgba c);
// The premultiplied bytes of a straight-alpha GUI colour.
Rgba from_imgui(ImU32 c);

// Interpolates every stored byte (alpha, red, green, blue) at t, rounds
// halves away from zero and clamps; the result's red, green and blue are
// then taken as straight colour and premultiplied by the result's alpha
// (alpha 0: transparent, alpha 255: the three channels as they are).
Rgba lerp_color(Rgba a, Rgba b, float t);

// A stored document colour (straight bytes) premultiplied for showing.
Rgba premultiply(project::model::Color c);
// Back from a premultiplied colour: for alpha strictly between 0 and 255
// each channel becomes min(255, channel · 255 / alpha + 0.5) truncated;
// otherwise the channels are kept as they are.
project::model::Color unpremultiply(Rgba c);

// The accent (app::theme::ACCENT) with alpha 255, read on every call.
Rgba accent();

// The dark or light variant, by the current GUI context's scheme.
Rgba pick(Rgba dark, Rgba light);

}  // namespace app::widgets
