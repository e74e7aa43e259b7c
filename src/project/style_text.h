// Text and brand elements laid over the video: keystroke badges, the caption
// line, the brand kit (logo and colours of the end credit and corner mark)
// and the optional intro and outro cards.
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "project/color.h"
#include "util/json.h"

namespace project::model {

struct ShortcutStyle {
    bool show = false;
    bool single_keys = false;  // every press becomes a badge, not mainly shortcuts
    double size = 1.0;
    bool operator==(const ShortcutStyle&) const = default;
};

struct CaptionStyle {
    bool show = true;
    double size = 1.0;
    double place = 0.0;  // 0 low .. 1 high
    bool backdrop = true;
    Color color = Color::rgba(255, 255, 255);
    bool uppercase = false;
    double radius = 0.0;  // box corner radius, pixels
    bool operator==(const CaptionStyle&) const = default;
};

struct Brand {
    // Relative to the package folder, or absolute when it begins with "/";
    // none: the program's own mark is drawn.
    std::optional<std::string> logo;
    Color color = Color::rgba(0xff, 0xc8, 0x6b);
    Color background = Color::rgba(0x0b, 0x0b, 0x0f);
    bool operator==(const Brand&) const = default;
};

struct Card {
    std::string title;
    std::string subtitle;
    double ms = 2500.0;  // time held on screen
    bool operator==(const Card&) const = default;
};

}  // namespace project::model

template <>
struct util::json::Record<project::model::ShortcutStyle> {
    using T = project::model::ShortcutStyle;
    static constexpr std::string_view name = "ShortcutStyle";
    static constexpr bool defaults = true;
    static constexpr auto fields =
        std::make_tuple(field("show", &T::show), field("single_keys", &T::single_keys), field("size", &T::size));
};

template <>
struct util::json::Record<project::model::CaptionStyle> {
    using T = project::model::CaptionStyle;
    static constexpr std::string_view name = "CaptionStyle";
    static constexpr bool defaults = true;
    static constexpr auto fields =
        std::make_tuple(field("show", &T::show), field("size", &T::size), field("place", &T::place),
                        field("backdrop", &T::backdrop), field("color", &T::color), field("uppercase", &T::uppercase),
                        field("radius", &T::radius));
};

template <>
struct util::json::Record<project::model::Brand> {
    using T = project::model::Brand;
    static constexpr std::string_view name = "Brand";
    static constexpr bool defaults = true;
    static constexpr auto fields =
        std::make_tuple(field("logo", &T::logo), field("color", &T::color), field("background", &T::background));
};

template <>
struct util::json::Record<project::model::Card> {
    using T = project::model::Card;
    static constexpr std::string_view name = "Card";
    static constexpr bool defaults = true;
    static constexpr auto fields =
        std::make_tuple(field("title", &T::title), field("subtitle", &T::subtitle), field("ms", &T::ms));
};
