// The edit decisions of a project, all tied to recording time (ms on the
// recording clock): kept slices, zooms, camera layout ranges, masks, callouts
// and voice-over clips, plus the one identifier counter they share.
// Plain values: no ranges are enforced, lists keep the order they were given.
// Equality is member by member (NaN never equal, -0 == 0) and allocates
// nothing: the editor compares whole projects on every edit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/geom.h"
#include "project/color.h"
#include "util/json.h"
#include "util/json_tagged.h"
#include "util/json_tuple.h"

namespace project::model {

// One kept piece of the recording, with its speed, audio and cursor treatment.
struct Slice {
    uint64_t id = 0;
    double start = 0;
    double end = 0;
    double speed = 1.0;
    bool ease = false;  // ramp into and out of `speed`
    double mic_volume = 1.0;
    double system_volume = 1.0;
    double fade_in_ms = 0;   // output time
    double fade_out_ms = 0;  // output time
    bool hide_cursor = false;
    bool no_smoothing = false;  // "Raw cursor movement"
    bool operator==(const Slice&) const = default;
};

// Where a zoom points. A tagged value: {"type": "auto"},
// {"type": "manual", "target": {x, y}}, {"type": "follow-mouse"}.
struct ZoomMode {
    struct Auto {
        bool operator==(const Auto&) const = default;
    };
    // Focus point in fractions of the recorded screen; (0.5, 0.5) is the centre.
    struct Manual {
        util::geom::Vec2 target{0.5, 0.5};
        bool operator==(const Manual&) const = default;
    };
    struct FollowMouse {
        bool operator==(const FollowMouse&) const = default;
    };

    std::variant<Auto, Manual, FollowMouse> value{};

    static ZoomMode automatic() { return {Auto{}}; }
    static ZoomMode manual(util::geom::Vec2 target) { return {Manual{target}}; }
    static ZoomMode follow_mouse() { return {FollowMouse{}}; }
    bool is_auto() const { return std::holds_alternative<Auto>(value); }
    bool is_follow_mouse() const { return std::holds_alternative<FollowMouse>(value); }
    // The manual target, or null for the other modes.
    const util::geom::Vec2* target() const {
        const Manual* m = std::get_if<Manual>(&value);
        return m ? &m->target : nullptr;
    }
    bool operator==(const ZoomMode&) const = default;
};

struct Zoom {
    uint64_t id = 0;
    double start = 0;
    double end = 0;
    double scale = 2.0;  // "Zoom level"
    ZoomMode mode{};
    double snap_edges = 0.25;  // "Edge snapping", fraction of the screen
    bool instant = false;
    bool disabled = false;
    bool operator==(const Zoom&) const = default;
};

enum class LayoutKind : uint8_t { Both, ScreenOnly, CameraOnly };

struct LayoutRange {
    uint64_t id = 0;
    double start = 0;
    double end = 0;  // inclusive
    LayoutKind kind = LayoutKind::Both;
    std::optional<double> camera_size{};                    // none: the style's size
    std::optional<util::geom::Vec2> camera_position{};    // none: the style's position
    bool operator==(const LayoutRange&) const = default;
};

enum class MaskKind : uint8_t { Blur, Pixelate, Highlight, Brush };

// A brush dab: centre x, y in fractions of the screen, radius r in fractions
// of the screen's width.
using Dab = std::array<float, 3>;

struct Mask {
    uint64_t id = 0;
    double start = 0;
    double end = 0;
    MaskKind kind = MaskKind::Blur;
    util::geom::Rect rect{0.35, 0.35, 0.3, 0.3};  // fractions of the screen
    double amount = 16.0;                            // px, or dim 0..1 for highlight
    double radius = 10.0;
    std::vector<Dab> dabs{};
    double brush = 0.05;  // radius of new dabs
    bool operator==(const Mask&) const = default;
};

enum class CalloutKind : uint8_t { Arrow, Box, Step };

struct Callout {
    uint64_t id = 0;
    double start = 0;
    double end = 0;
    CalloutKind kind = CalloutKind::Arrow;
    util::geom::Rect rect{0.28, 0.32, 0.26, 0.2};  // w and h may be negative
    uint32_t step = 1;
    std::string text{};
    Color color = Color::rgba(0xff, 0x45, 0x5e);
    double width = 7.0;  // canvas pixels
    bool operator==(const Callout&) const = default;
};

// A narration take; `file` is relative to the package's recording folder.
struct VoiceOver {
    uint64_t id = 0;
    std::string file{};
    double start = 0;
    double duration = 0;
    double volume = 1.0;
    bool operator==(const VoiceOver&) const = default;
};

struct Timeline {
    std::vector<Slice> slices{};
    std::vector<Zoom> zooms{};
    std::vector<LayoutRange> layouts{};
    std::vector<Mask> masks{};
    std::vector<Callout> callouts{};
    std::vector<VoiceOver> voiceovers{};
    uint64_t next_id = 0;  // the identifier last handed out, across all lists

    // The identifier for a new object of any list: the counter goes up first.
    uint64_t take_id() { return ++next_id; }
    bool operator==(const Timeline&) const = default;
};

}  // namespace project::model

template <>
struct util::json::Record<project::model::Slice> {
    using T = project::model::Slice;
    static constexpr std::string_view name = "Slice";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("start", &T::start), field("end", &T::end), field("speed", &T::speed),
        field("ease", &T::ease), field("mic_volume", &T::mic_volume), field("system_volume", &T::system_volume),
        field("fade_in_ms", &T::fade_in_ms), field("fade_out_ms", &T::fade_out_ms),
        field("hide_cursor", &T::hide_cursor), field("no_smoothing", &T::no_smoothing));
};

template <>
struct util::json::Variant<project::model::ZoomMode::Auto> {
    static constexpr std::string_view tag = "auto", name = "Auto";
    static constexpr auto fields = std::make_tuple();
};

template <>
struct util::json::Variant<project::model::ZoomMode::Manual> {
    using P = project::model::ZoomMode::Manual;
    static constexpr std::string_view tag = "manual", name = "Manual";
    static constexpr auto fields = std::make_tuple(field("target", &P::target));
};

template <>
struct util::json::Variant<project::model::ZoomMode::FollowMouse> {
    static constexpr std::string_view tag = "follow-mouse", name = "FollowMouse";
    static constexpr auto fields = std::make_tuple();
};

template <>
struct util::json::Tagged<project::model::ZoomMode> {
    static constexpr std::string_view name = "ZoomMode";
    static constexpr auto alternatives = &project::model::ZoomMode::value;
};

template <>
struct util::json::Record<project::model::Zoom> {
    using T = project::model::Zoom;
    static constexpr std::string_view name = "Zoom";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("start", &T::start), field("end", &T::end), field("scale", &T::scale),
        field("mode", &T::mode), field("snap_edges", &T::snap_edges), field("instant", &T::instant),
        field("disabled", &T::disabled));
};

template <>
struct util::json::Enum<project::model::LayoutKind> {
    static constexpr std::array<std::string_view, 3> names = {"both", "screen-only", "camera-only"};
};

template <>
struct util::json::Record<project::model::LayoutRange> {
    using T = project::model::LayoutRange;
    static constexpr std::string_view name = "LayoutRange";
    static constexpr bool defaults = true;
    static constexpr auto fields =
        std::make_tuple(field("id", &T::id), field("start", &T::start), field("end", &T::end),
                        field("kind", &T::kind), field("camera_size", &T::camera_size),
                        field("camera_position", &T::camera_position));
};

template <>
struct util::json::Enum<project::model::MaskKind> {
    static constexpr std::array<std::string_view, 4> names = {"blur", "pixelate", "highlight", "brush"};
};

template <>
struct util::json::Record<project::model::Mask> {
    using T = project::model::Mask;
    static constexpr std::string_view name = "Mask";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("start", &T::start), field("end", &T::end), field("kind", &T::kind),
        field("rect", &T::rect), field("amount", &T::amount), field("radius", &T::radius),
        field("dabs", &T::dabs), field("brush", &T::brush));
};

template <>
struct util::json::Enum<project::model::CalloutKind> {
    static constexpr std::array<std::string_view, 3> names = {"arrow", "box", "step"};
};

template <>
struct util::json::Record<project::model::Callout> {
    using T = project::model::Callout;
    static constexpr std::string_view name = "Callout";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("start", &T::start), field("end", &T::end), field("kind", &T::kind),
        field("rect", &T::rect), field("step", &T::step), field("text", &T::text), field("color", &T::color),
        field("width", &T::width));
};

template <>
struct util::json::Record<project::model::VoiceOver> {
    using T = project::model::VoiceOver;
    static constexpr std::string_view name = "VoiceOver";
    static constexpr bool defaults = true;
    static constexpr auto fields =
        std::make_tuple(field("id", &T::id), field("file", &T::file), field("start", &T::start),
                        field("duration", &T::duration), field("volume", &T::volume));
};

template <>
struct util::json::Record<project::model::Timeline> {
    using T = project::model::Timeline;
    static constexpr std::string_view name = "Timeline";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(
        field("slices", &T::slices), field("zooms", &T::zooms), field("layouts", &T::layouts),
        field("masks", &T::masks), field("callouts", &T::callouts), field("voiceovers", &T::voiceovers),
        field("next_id", &T::next_id));
};
