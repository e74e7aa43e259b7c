/*
 * Turns a computed Frame into indented JSON text for inspection. Each Record specialisation ties
 * JSON names to the members of one layer struct through member pointers, and debug_json hands the
 * Frame to the JSON writer, which looks these records up by type. The Frame's record refers to the
 * layer types, so each of them has its own record here. The specialisations must stay above
 * debug_json, because a template may not be specialised after its first implicit use. A renamed or
 * removed member breaks the build, but a newly added one is simply absent from the text until it
 * is listed.
 */
#include "engine/scene_debug.h"

#include <tuple>

#include "util/json.h"
#include "util/json_tuple.h"

namespace sc = engine::scene;

// Field lists for writing only; the frame is never read from JSON.
template <>
struct util::json::Record<sc::CursorLayer> {
    using T = sc::CursorLayer;
    // The position and blur are in output px. Size is the drawn size with zoom included, while
    // scale is the separate factor from the fade channel, so both are needed to judge how large
    // the cursor appears. An opacity of 0 can mean that the cursor is outside the window content.
    static constexpr std::string_view name = "CursorLayer";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(
        field("x", &T::x), field("y", &T::y), field("blur_x", &T::blur_x), field("blur_y", &T::blur_y),
        field("size", &T::size), field("angle", &T::angle), field("opacity", &T::opacity), field("scale", &T::scale),
        field("blur", &T::blur), field("image", &T::image));
};

template <>
struct util::json::Record<sc::MarkLayer> {
    using T = sc::MarkLayer;
    // Shares the cursor's first seven fields but has no scale, blur or image.
    static constexpr std::string_view name = "MarkLayer";
    static constexpr bool defaults = true;
    static constexpr auto fields =
        std::make_tuple(field("x", &T::x), field("y", &T::y), field("blur_x", &T::blur_x), field("blur_y", &T::blur_y),
                        field("size", &T::size), field("angle", &T::angle), field("opacity", &T::opacity));
};

template <>
struct util::json::Record<sc::DeviceBody> {
    using T = sc::DeviceBody;
    // A plain rounded rectangle; the detailed pieces of a device are written separately as Part
    // records.
    static constexpr std::string_view name = "DeviceBody";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(field("x", &T::x), field("y", &T::y), field("w", &T::w),
                                                   field("h", &T::h), field("radius", &T::radius));
};

template <>
struct util::json::Record<sc::CircleFx> {
    using T = sc::CircleFx;
    // The circles come from the click effects, computed afresh from the frame's source time, so
    // the list can be empty.
    static constexpr std::string_view name = "CircleFx";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(field("x", &T::x), field("y", &T::y), field("radius", &T::radius),
                                                   field("opacity", &T::opacity), field("softness", &T::softness));
};

template <>
struct util::json::Record<sc::RippleFx> {
    using T = sc::RippleFx;
    // Progress and strength are written as separate values, so a ripple's stage and its visibility
    // can be checked independently.
    static constexpr std::string_view name = "RippleFx";
    static constexpr bool defaults = true;
    static constexpr auto fields =
        std::make_tuple(field("x", &T::x), field("y", &T::y), field("progress", &T::progress),
                        field("strength", &T::strength), field("radius", &T::radius));
};

template <>
struct util::json::Record<sc::TextLayer> {
    using T = sc::TextLayer;
    // The names and order here are independent of the struct's declaration; the member pointer
    // alone decides which value is written.
    static constexpr std::string_view name = "TextLayer";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(
        field("reveal", &T::reveal), field("text", &T::text), field("size", &T::size), field("x", &T::x),
        field("y", &T::y), field("opacity", &T::opacity), field("blur", &T::blur), field("radius", &T::radius),
        field("color", &T::color), field("keycap", &T::keycap), field("backdrop", &T::backdrop),
        field("left", &T::left));
};

template <>
struct util::json::Record<sc::MaskLayer> {
    using T = sc::MaskLayer;
    // Two rectangles are written: the mask's own, with its radius, and the clip rectangle, with a
    // radius of its own.
    static constexpr std::string_view name = "MaskLayer";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(
        field("x", &T::x), field("y", &T::y), field("w", &T::w), field("h", &T::h), field("u", &T::u),
        field("v", &T::v), field("uw", &T::uw), field("vh", &T::vh), field("radius", &T::radius),
        field("amount", &T::amount), field("opacity", &T::opacity), field("clip_x", &T::clip_x),
        field("clip_y", &T::clip_y), field("clip_w", &T::clip_w), field("clip_h", &T::clip_h),
        field("clip_radius", &T::clip_radius), field("kind", &T::kind));
};

template <>
struct util::json::Record<sc::CalloutLayer> {
    using T = sc::CalloutLayer;
    // The opacity is the value after the cut fade. The Frame also carries cut_fade, so multiplying
    // the two again while reading the text would count the fade twice.
    static constexpr std::string_view name = "CalloutLayer";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(
        field("x", &T::x), field("y", &T::y), field("w", &T::w), field("h", &T::h), field("x0", &T::x0),
        field("y0", &T::y0), field("x1", &T::x1), field("y1", &T::y1), field("width", &T::width),
        field("opacity", &T::opacity), field("color", &T::color), field("kind", &T::kind));
};

template <>
struct util::json::Record<engine::device::Part> {
    using T = engine::device::Part;
    // This type belongs to engine::device, not to the scene namespace, so the sc alias does not
    // reach it.
    static constexpr std::string_view name = "Part";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(
        field("x", &T::x), field("y", &T::y), field("w", &T::w), field("h", &T::h), field("radius", &T::radius),
        field("rim", &T::rim), field("top_color", &T::top_color), field("bottom_color", &T::bottom_color),
        field("rim_color", &T::rim_color), field("front", &T::front));
};

template <>
struct util::json::Record<sc::CameraLayer> {
    using T = sc::CameraLayer;
    // Serves both the bubble and the full-canvas camera. The latter sets no radius, squircle,
    // border or shadow, so those show the struct's initial values there. The u, v, uw and vh
    // values are fractions of the camera picture: a centred square from 16:9 shows uw 0.5625.
    static constexpr std::string_view name = "CameraLayer";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(
        field("x", &T::x), field("y", &T::y), field("w", &T::w), field("h", &T::h), field("u", &T::u),
        field("v", &T::v), field("uw", &T::uw), field("vh", &T::vh), field("border_color", &T::border_color),
        field("radius", &T::radius), field("squircle", &T::squircle), field("border", &T::border),
        field("opacity", &T::opacity), field("blur", &T::blur), field("shadow", &T::shadow),
        field("mirror", &T::mirror));
};

template <>
struct util::json::Record<sc::ScreenLayer> {
    using T = sc::ScreenLayer;
    // At most one kind of motion blur is set per frame: blur_x and blur_y for movement, or
    // zoom_blur with its fixed point zoom_x, zoom_y. In frame 0 they keep their initial values.
    // The radii, border and shadow_scale are already scaled for the output, while the shadow's
    // angle, distance, blur and intensity are the plain style values.
    static constexpr std::string_view name = "ScreenLayer";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(
        field("x", &T::x), field("y", &T::y), field("w", &T::w), field("h", &T::h), field("u", &T::u),
        field("v", &T::v), field("uw", &T::uw), field("vh", &T::vh), field("shadow_intensity", &T::shadow_intensity),
        field("shadow_angle", &T::shadow_angle), field("shadow_distance", &T::shadow_distance),
        field("shadow_blur", &T::shadow_blur), field("radius", &T::radius), field("border", &T::border),
        field("border_alpha", &T::border_alpha), field("inner_radius", &T::inner_radius),
        field("shadow_scale", &T::shadow_scale), field("blur_x", &T::blur_x), field("blur_y", &T::blur_y),
        field("zoom_x", &T::zoom_x), field("zoom_y", &T::zoom_y), field("zoom_blur", &T::zoom_blur),
        field("border_color", &T::border_color));
};

template <>
struct util::json::Record<sc::Frame> {
    using T = sc::Frame;
    // The cursor, bubble and camera may be unset, for example when hidden by the style or faded
    // out. Both time_ms and source_ms are written, which shows how the time map placed this frame;
    // time_ms is the grid time and can differ from the time asked for.
    static constexpr std::string_view name = "Frame";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(
        field("cursor", &T::cursor), field("credit_mark", &T::credit_mark), field("device_body", &T::device_body),
        field("circles", &T::circles), field("ripples", &T::ripples), field("texts", &T::texts),
        field("masks", &T::masks), field("callouts", &T::callouts), field("device_parts", &T::device_parts),
        field("bubble", &T::bubble), field("camera", &T::camera), field("width", &T::width),
        field("height", &T::height), field("time_ms", &T::time_ms), field("source_ms", &T::source_ms),
        field("screen_blur", &T::screen_blur), field("screen", &T::screen), field("cut_fade", &T::cut_fade),
        field("mark_spin", &T::mark_spin), field("screen_hidden", &T::screen_hidden),
        field("card_background", &T::card_background));
};

namespace engine::scene {

// Reads the finished frame and changes nothing, so calling it does not step any animation channel.
std::string debug_json(const Frame& frame) { return util::json::to_string_pretty(frame); }

}  // namespace engine::scene
