// Points, sizes and rectangles shared by the document and the scene engine.
// Plain values: no invariant is enforced, each user clamps what it needs.
#pragma once

#include <tuple>

#include "util/json.h"

namespace util::geom {

struct Vec2 {
    double x = 0;
    double y = 0;
    bool operator==(const Vec2&) const = default;
};

// Left, top, width, height.
struct Rect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    bool operator==(const Rect&) const = default;
};

}  // namespace util::geom

template <>
struct util::json::Record<util::geom::Vec2> {
    using T = util::geom::Vec2;
    static constexpr std::string_view name = "Vec2";
    static constexpr bool defaults = false;
    static constexpr auto fields = std::make_tuple(field("x", &T::x), field("y", &T::y));
};

template <>
struct util::json::Record<util::geom::Rect> {
    using T = util::geom::Rect;
    static constexpr std::string_view name = "Rect";
    static constexpr bool defaults = false;
    static constexpr auto fields =
        std::make_tuple(field("x", &T::x), field("y", &T::y), field("w", &T::w), field("h", &T::h));
};
