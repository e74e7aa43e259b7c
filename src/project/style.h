// The whole look of a project: canvas, frame, cursor, camera bubble, badges,
// captions, sound, brand, cards and end credit. It is the `style` member of a
// project and the whole content of a style preset file. A plain value: copy
// is a deep copy, equality compares every member (numbers as numbers, so a
// NaN makes a style unequal to itself).
#pragma once

#include <optional>
#include <tuple>

#include "util/geom.h"
#include "util/spring_config.h"
#include "project/style_audio.h"
#include "project/style_camera.h"
#include "project/style_canvas.h"
#include "project/style_cursor.h"
#include "project/style_text.h"
#include "util/json.h"

namespace project::model {

struct Style {
    Background background;  // wallpaper "aurora"
    double background_blur = 0.0;  // pixels
    double padding = 10.0;  // percent of the mean side of the cropped recording; below 0 counts as 0
    double corner_radius = 12.0;  // pixels
    Shadow shadow;
    Inset inset;
    Aspect aspect;
    util::geom::Rect crop{0.0, 0.0, 1.0, 1.0};  // fractions of the recording
    CursorStyle cursor;
    util::spring::SpringConfig screen_spring{200.0, 40.0, 2.25};
    MotionBlur motion_blur;
    double transition_ms = 180.0;  // dip at cuts; 0.5 or less: none
    bool auto_reframe = true;
    CameraStyle camera;
    ShortcutStyle shortcuts;
    CaptionStyle captions;
    AudioStyle audio;
    Brand brand;
    double default_zoom = 2.0;  // scale of automatic zooms
    DeviceFrame device = DeviceFrame::None;
    bool watermark = true;
    bool credit = true;
    double credit_ms = 3400.0;  // used clamped to 2000..6000
    std::optional<Card> intro;
    std::optional<Card> outro;

    // After an edit of the background look (`old` is the style before it):
    // when the background, its blur or the shadow changed while padding is 0
    // or less and no device frame is drawn, the background would stay hidden,
    // so padding becomes 8 (and a corner radius of exactly 0 becomes 12).
    // Returns whether it changed anything.
    bool reveal_background(const Style& old);

    bool operator==(const Style&) const = default;
};

}  // namespace project::model

template <>
struct util::json::Record<project::model::Style> {
    using T = project::model::Style;
    static constexpr std::string_view name = "Style";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(
        field("background", &T::background), field("background_blur", &T::background_blur),
        field("padding", &T::padding), field("corner_radius", &T::corner_radius), field("shadow", &T::shadow),
        field("inset", &T::inset), field("aspect", &T::aspect), field("crop", &T::crop), field("cursor", &T::cursor),
        field("screen_spring", &T::screen_spring), field("motion_blur", &T::motion_blur),
        field("transition_ms", &T::transition_ms), field("auto_reframe", &T::auto_reframe),
        field("camera", &T::camera), field("shortcuts", &T::shortcuts), field("captions", &T::captions),
        field("audio", &T::audio), field("brand", &T::brand), field("default_zoom", &T::default_zoom),
        field("device", &T::device), field("watermark", &T::watermark), field("credit", &T::credit),
        field("credit_ms", &T::credit_ms), field("intro", &T::intro), field("outro", &T::outro));
};
