// The complete description of one output frame: every layer the renderer
// draws, in output pixels (origin top-left, y down), with opacity, blur and
// geometry already worked out. A self-contained value: it owns its strings
// and lists and may move freely between threads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/device_part.h"

namespace engine::scene {

using Rgba8 = std::array<uint8_t, 4>;     // r, g, b, a bytes, straight alpha
using RgbaF = std::array<float, 4>;       // r, g, b, a in 0..1

struct CursorLayer {
    double x = 0, y = 0;            // pointer position (hot spot goes here)
    double blur_x = 0, blur_y = 0;  // motion-blur vector
    double size = 0;                // px
    double angle = 0;               // degrees
    double opacity = 0;
    double scale = 1;
    double blur = 0;
    uint32_t image = 0;             // cursor image id
};

struct MarkLayer {
    double x = 0, y = 0;  // centre
    double blur_x = 0, blur_y = 0;
    double size = 0;      // height px
    double angle = 0;     // radians
    double opacity = 0;
};

// Outer body of the device mock-up.
struct DeviceBody {
    double x = 0, y = 0, w = 0, h = 0;
    double radius = 0;
};

struct CircleFx {
    double x = 0, y = 0;
    double radius = 0;
    double opacity = 0;
    double softness = 0;
};

struct RippleFx {
    double x = 0, y = 0;
    double progress = 0;
    double strength = 0;
    double radius = 0;
};

struct TextLayer {
    std::optional<double> reveal;  // left-to-right wipe 0..1
    std::string text;
    double size = 0;
    double x = 0, y = 0;  // y: vertical centre; x: centre, or left anchor with `left`
    double opacity = 0;
    double blur = 0;
    double radius = 0;
    RgbaF color{1, 1, 1, 1};
    bool keycap = false;
    bool backdrop = false;
    bool left = false;
};

struct MaskLayer {
    double x = 0, y = 0, w = 0, h = 0;
    double u = 0, v = 0, uw = 0, vh = 0;
    double radius = 0;
    double amount = 0;
    double opacity = 0;
    double clip_x = 0, clip_y = 0, clip_w = 0, clip_h = 0;
    double clip_radius = 0;
    uint8_t kind = 0;  // 0 blur, 1 pixelate, 2 highlight
};

struct CalloutLayer {
    double x = 0, y = 0, w = 0, h = 0;
    double x0 = 0, y0 = 0;
    double x1 = 0, y1 = 0;
    double width = 0;
    double opacity = 0;
    Rgba8 color{};
    uint8_t kind = 0;  // 0 arrow, 1 box, 2 step
};

struct CameraLayer {
    double x = 0, y = 0, w = 0, h = 0;
    double u = 0, v = 0, uw = 1, vh = 1;
    RgbaF border_color{};
    double radius = 0;
    double squircle = 0;
    double border = 0;
    double opacity = 0;
    double blur = 0;
    bool shadow = false;
    bool mirror = false;
};

struct ScreenLayer {
    double x = 0, y = 0, w = 0, h = 0;
    double u = 0, v = 0, uw = 1, vh = 1;
    double shadow_intensity = 0, shadow_angle = 0, shadow_distance = 0, shadow_blur = 0;
    double radius = 0;
    double border = 0;
    double border_alpha = 0;
    double inner_radius = 0;
    double shadow_scale = 1;
    double blur_x = 0, blur_y = 0;
    double zoom_x = 0, zoom_y = 0;
    double zoom_blur = 0;
    Rgba8 border_color{};
};

struct Frame {
    std::optional<CursorLayer> cursor;
    std::optional<MarkLayer> credit_mark;
    std::optional<DeviceBody> device_body;
    std::vector<CircleFx> circles;
    std::vector<RippleFx> ripples;
    std::vector<TextLayer> texts;
    std::vector<MaskLayer> masks;
    std::vector<CalloutLayer> callouts;
    std::vector<device::Part> device_parts;
    std::optional<CameraLayer> bubble;
    std::optional<CameraLayer> camera;
    double width = 0;
    double height = 0;
    double time_ms = 0;
    double source_ms = 0;
    double screen_blur = 0;
    ScreenLayer screen;
    double cut_fade = 1;
    double mark_spin = 0;
    bool screen_hidden = false;
    bool card_background = false;
};

}  // namespace engine::scene
