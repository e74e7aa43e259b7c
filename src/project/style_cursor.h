// How the mouse cursor and motion look in the output: the cursor's size,
// skin, smoothing spring, tilt, idle hiding, end-of-video behaviour, lead-in
// to clicks and click decoration, and the motion-blur strengths.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>
#include <variant>

#include "util/spring_config.h"
#include "util/json.h"
#include "util/json_tagged.h"

namespace project::model {

// Each skin is stored in JSON by its name in the Enum specialization below, which lists the names
// in this same order; a new skin needs an entry at the same position there.
enum class CursorSkin : uint8_t { System, Vector, Touch };

struct ClickEffect {
    struct None {
        bool operator==(const None&) const = default;
    };
    struct Circle {
        bool operator==(const Circle&) const = default;
    };
    struct Ripple {
        double strength = 0;
        bool operator==(const Ripple&) const = default;
    };

    // The first alternative is what a default-constructed ClickEffect holds, so a new CursorStyle
    // has no click decoration. Putting another type first would change that default.
    std::variant<None, Circle, Ripple> v;

    // The alternative held is compared before its fields: a Ripple of strength 0 is not equal to
    // None.
    bool operator==(const ClickEffect&) const = default;
};

struct CursorStyle {
    double size = 1.5;  // multiplier
    bool hide = false;
    CursorSkin skin = CursorSkin::System;
    // None: the cursor is drawn where it was recorded. A missing key gives
    // this default spring; an explicit null gives none.
    std::optional<util::spring::SpringConfig> smoothing = util::spring::SpringConfig{470.0, 70.0, 3.0};
    double tilt = 0.5;
    double base_rotation = 0.0;  // degrees
    // Empty is a state of its own, distinct from a stored 0. Since the default is already empty, a
    // missing key and an explicit null read the same here, unlike `smoothing`.
    std::optional<double> hide_idle_ms;
    std::optional<double> loop_ms;
    double freeze_ms = 0.0;
    double click_snap_ms = 500.0;
    ClickEffect click_effect;
    bool operator==(const CursorStyle&) const = default;
};

// Strengths from 0 (none) to 1 (full).
struct MotionBlur {
    double amount = 1.0;
    double cursor = 1.0;
    double screen_move = 1.0;
    double screen_zoom = 1.0;
    bool operator==(const MotionBlur&) const = default;
};

}  // namespace project::model

template <>
struct util::json::Enum<project::model::CursorSkin> {
    static constexpr std::array<std::string_view, 3> names = {"system", "vector", "touch"};
};

template <>
struct util::json::Variant<project::model::ClickEffect::None> {
    static constexpr std::string_view tag = "none", name = "None";
    static constexpr auto fields = std::make_tuple();
};
template <>
struct util::json::Variant<project::model::ClickEffect::Circle> {
    static constexpr std::string_view tag = "circle", name = "Circle";
    static constexpr auto fields = std::make_tuple();
};
template <>
struct util::json::Variant<project::model::ClickEffect::Ripple> {
    using T = project::model::ClickEffect::Ripple;
    // In JSON: {"type": "ripple", "strength": 0.5}. Fields of a tagged variant are required, so
    // the member's initial 0 does not stand in for a missing "strength".
    static constexpr std::string_view tag = "ripple", name = "Ripple";
    static constexpr auto fields = std::make_tuple(field("strength", &T::strength));
};
template <>
struct util::json::Tagged<project::model::ClickEffect> {
    static constexpr std::string_view name = "ClickEffect";
    // The list of alternatives comes from the variant's own type, so a type added to `v` also
    // needs a Variant specialization with its tag.
    static constexpr auto alternatives = &project::model::ClickEffect::v;
};

template <>
struct util::json::Record<project::model::CursorStyle> {
    using T = project::model::CursorStyle;
    static constexpr std::string_view name = "CursorStyle";
    // A missing key keeps the member's initial value: {"size": 2} still gives a tilt of 0.5 and a
    // click snap of 500 ms.
    static constexpr bool defaults = true;
    // A member missing from this list would be neither saved nor read, yet would still count in
    // operator==, so a style could differ from its own reloaded copy.
    static constexpr auto fields = std::make_tuple(
        field("size", &T::size), field("hide", &T::hide), field("skin", &T::skin), field("smoothing", &T::smoothing),
        field("tilt", &T::tilt), field("base_rotation", &T::base_rotation), field("hide_idle_ms", &T::hide_idle_ms),
        field("loop_ms", &T::loop_ms), field("freeze_ms", &T::freeze_ms), field("click_snap_ms", &T::click_snap_ms),
        field("click_effect", &T::click_effect));
};

template <>
struct util::json::Record<project::model::MotionBlur> {
    using T = project::model::MotionBlur;
    static constexpr std::string_view name = "MotionBlur";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(field("amount", &T::amount), field("cursor", &T::cursor),
                                                   field("screen_move", &T::screen_move),
                                                   field("screen_zoom", &T::screen_zoom));
};
