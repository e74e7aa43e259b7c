// The canvas behind the recording: what fills it, the shadow under the
// recording, the border band around it, the output frame's shape and the
// device mock-up. Plain values: nothing is validated here; the scene engine
// and the renderer decide what an unusual value does.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "project/color.h"
#include "util/json.h"
#include "util/json_tagged.h"

namespace project::model {

// One colour stop of a gradient: the colour and its place along the
// gradient (0 at the start, 1 at the end). In JSON: ["#rrggbb", position].
struct GradientStop {
    Color color;
    double position = 0;
    bool operator==(const GradientStop&) const = default;
};

struct Background {
    // A built-in generated wallpaper, by id.
    struct Wallpaper {
        std::string id;
        bool operator==(const Wallpaper&) const = default;
    };
    // A linear gradient; `angle` in degrees, the stops in list order.
    struct Gradient {
        double angle = 0;
        std::vector<GradientStop> stops;
        bool operator==(const Gradient&) const = default;
    };
    // One flat colour.
    struct Color {
        model::Color color;
        bool operator==(const Color&) const = default;
    };
    // A picture file, relative to the package folder unless absolute.
    struct Image {
        std::string path;
        bool operator==(const Image&) const = default;
    };

    std::variant<Wallpaper, Gradient, Color, Image> v{Wallpaper{"aurora"}};

    bool operator==(const Background&) const = default;
};

struct Shadow {
    double intensity = 0.75;  // 0 none .. 1 full
    double angle = 90.0;      // direction of the offset, degrees
    double distance = 25.0;   // offset, pixels
    double blur = 20.0;       // blur radius, pixels
    bool operator==(const Shadow&) const = default;
};

struct Inset {
    double padding = 0.0;  // width of the band in pixels; 0 or less: none
    Color color = Color::rgba(0, 0, 0);
    double alpha = 0.5;
    bool operator==(const Inset&) const = default;
};

struct Aspect {
    // The output takes the canvas's own shape.
    struct Auto {
        bool operator==(const Auto&) const = default;
    };
    // A fixed w:h output shape.
    struct Ratio {
        uint32_t w = 0;
        uint32_t h = 0;
        bool operator==(const Ratio&) const = default;
    };

    std::variant<Auto, Ratio> v;

    bool operator==(const Aspect&) const = default;
};

enum class DeviceFrame : uint8_t { None, Laptop, Phone, Tablet };

}  // namespace project::model

template <>
struct util::json::Serde<project::model::GradientStop> {
    using T = project::model::GradientStop;
    static constexpr std::string_view expecting = "a tuple of size 2";
    static DeStatus read(Parser& p, T& out);
    static void write(Writer& w, const T& v);
    static DeStatus from_value(const Value& v, T& out, TreeMode mode);
    static Value to_value(const T& v);
};

template <>
struct util::json::Variant<project::model::Background::Wallpaper> {
    using T = project::model::Background::Wallpaper;
    static constexpr std::string_view tag = "wallpaper", name = "Wallpaper";
    static constexpr auto fields = std::make_tuple(field("id", &T::id));
};
template <>
struct util::json::Variant<project::model::Background::Gradient> {
    using T = project::model::Background::Gradient;
    static constexpr std::string_view tag = "gradient", name = "Gradient";
    static constexpr auto fields = std::make_tuple(field("angle", &T::angle), field("stops", &T::stops));
};
template <>
struct util::json::Variant<project::model::Background::Color> {
    using T = project::model::Background::Color;
    static constexpr std::string_view tag = "color", name = "Color";
    static constexpr auto fields = std::make_tuple(field("color", &T::color));
};
template <>
struct util::json::Variant<project::model::Background::Image> {
    using T = project::model::Background::Image;
    static constexpr std::string_view tag = "image", name = "Image";
    static constexpr auto fields = std::make_tuple(field("path", &T::path));
};
template <>
struct util::json::Tagged<project::model::Background> {
    static constexpr std::string_view name = "Background";
    static constexpr auto alternatives = &project::model::Background::v;
};

template <>
struct util::json::Record<project::model::Shadow> {
    using T = project::model::Shadow;
    static constexpr std::string_view name = "Shadow";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(field("intensity", &T::intensity), field("angle", &T::angle),
                                                   field("distance", &T::distance), field("blur", &T::blur));
};

template <>
struct util::json::Record<project::model::Inset> {
    using T = project::model::Inset;
    static constexpr std::string_view name = "Inset";
    static constexpr bool defaults = true;
    static constexpr auto fields =
        std::make_tuple(field("padding", &T::padding), field("color", &T::color), field("alpha", &T::alpha));
};

template <>
struct util::json::Variant<project::model::Aspect::Auto> {
    static constexpr std::string_view tag = "auto", name = "Auto";
    static constexpr auto fields = std::make_tuple();
};
template <>
struct util::json::Variant<project::model::Aspect::Ratio> {
    using T = project::model::Aspect::Ratio;
    static constexpr std::string_view tag = "ratio", name = "Ratio";
    static constexpr auto fields = std::make_tuple(field("w", &T::w), field("h", &T::h));
};
template <>
struct util::json::Tagged<project::model::Aspect> {
    static constexpr std::string_view name = "Aspect";
    static constexpr auto alternatives = &project::model::Aspect::v;
};

template <>
struct util::json::Enum<project::model::DeviceFrame> {
    static constexpr std::array<std::string_view, 4> names = {"none", "laptop", "phone", "tablet"};
};
