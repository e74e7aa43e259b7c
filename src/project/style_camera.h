// The camera bubble's look: visibility, mirroring, outline, border, shadow,
// size, rounding, resting place, box ratio and how much it shrinks in a zoom.
// The settings file keeps one of these too, in the same JSON form.
#pragma once

#include <cstdint>
#include <tuple>

#include "util/geom.h"
#include "project/color.h"
#include "util/json.h"

namespace project::model {

enum class CameraShape : uint8_t { Rounded, Circle, Square, Pill, Squircle };

// Width to height of "rounded" and "pill" bubbles; the other shapes are 1:1.
enum class CameraAspect : uint8_t { Original, Square, Vertical, Horizontal };

struct CameraStyle {
    bool hide = false;
    bool mirror = false;
    CameraShape shape = CameraShape::Rounded;
    double border = 0.0;  // outline width in pixels; 0 draws none
    Color border_color = Color::rgba(255, 255, 255);
    bool shadow = true;
    double size = 0.35;       // fraction of the largest fitting box
    double roundness = 0.25;  // 0 sharp .. 0.5 fully round
    util::geom::Vec2 position{1.0, 1.0};  // fractions of the free space; (1, 1) bottom right
    CameraAspect aspect = CameraAspect::Original;
    double zoom_scale = 0.7;  // size multiplier while a zoom is active
    bool operator==(const CameraStyle&) const = default;
};

}  // namespace project::model

template <>
struct util::json::Enum<project::model::CameraShape> {
    static constexpr std::array<std::string_view, 5> names = {"rounded", "circle", "square", "pill", "squircle"};
};

template <>
struct util::json::Enum<project::model::CameraAspect> {
    static constexpr std::array<std::string_view, 4> names = {"original", "square", "vertical", "horizontal"};
};

template <>
struct util::json::Record<project::model::CameraStyle> {
    using T = project::model::CameraStyle;
    static constexpr std::string_view name = "CameraStyle";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(
        field("hide", &T::hide), field("mirror", &T::mirror), field("shape", &T::shape), field("border", &T::border),
        field("border_color", &T::border_color), field("shadow", &T::shadow), field("size", &T::size),
        field("roundness", &T::roundness), field("position", &T::position), field("aspect", &T::aspect),
        field("zoom_scale", &T::zoom_scale));
};
