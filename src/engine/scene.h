// The per-project frame model: built once from a project, its recording and
// an output frame rate, it answers the description of the output frame at any
// output time. Pure computation (no files, GPU, threads or clock); the only
// state that changes is the animation channels, which step with every frame
// asked for. One thread at a time; the Frames it returns are free values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/animator.h"
#include "engine/captions.h"
#include "engine/cursor.h"
#include "engine/events.h"
#include "engine/frame.h"
#include "util/geom.h"
#include "engine/keys.h"
#include "engine/sizes.h"
#include "engine/timemap.h"
#include "project/project.h"
#include "project/recording.h"

namespace engine::scene {

// The animation channels of one scene.
struct Anim {
    animator::Animator screen;       // zoom scale, x and y offset of the window (canvas px)
    animator::Animator cursor;       // x, y (recording px), tilt (degrees)
    animator::Animator cursor_fade;  // opacity, scale, blur
    animator::Animator camera_rect;  // bubble x, y, w, h (canvas px)
    animator::Animator bubble_look;  // opacity, blur
    animator::Animator camera_full;  // opacity, blur, scale of the full-canvas camera
    animator::Animator screen_dim;   // blur behind the full-canvas camera (canvas px)
    std::unordered_map<std::size_t, animator::Animator> badge_anims;  // by badge index

    explicit Anim(double fps);
};

class Scene {
public:
    // Takes its own copy of the project; reads the recording only here.
    // The frame rate is used limited to 1..1000 (not a number: 60).
    Scene(project::model::Project project, const project::recording::Recording& recording, double fps);

    // The frame at output time t (ms, quantised to the frame grid) for an
    // output `height` in px; the width follows the canvas. Never fails: any
    // time, inside the output length or not, gives a Frame.
    Frame frame(double t, double height);

    // The screen window rectangle (px) at frame i for output scale k, and the
    // zoom scale there.
    std::pair<util::geom::Rect, double> window_rect(int64_t i, double k);
    // `rect` moved by auto-reframe at source time s (only with a fixed output
    // aspect and auto-reframe on; otherwise unchanged).
    util::geom::Rect reframed_rect(double s, const util::geom::Rect& rect, double out_w, double out_h) const;

    // The frame index of an output time: round(t × fps / 1000), saturated, NaN 0.
    int64_t frame_index(double t) const;

    project::model::Project project;
    bool has_camera = false;
    double camera_w = 0, camera_h = 0;
    Anim anim;
    timemap::TimeMap time_map;
    events::Events events;
    std::vector<keys::Badge> badges;
    std::vector<captions::Line> lines;
    sizes::Sizes sizes;
    double duration_ms = 0;
    double fps = 60;
    bool has_mouse = false;

private:
    double range_start_ = 0, range_end_ = 0;  // kept source range, for the cursor model

    // Everything one frame's steps share.
    struct Ctx {
        int64_t n = 0;
        double s = 0;       // source time
        double k = 0;       // output px per canvas px
        double zoom = 1;
        util::geom::Rect r;       // window rectangle, px
        util::geom::Rect prev;    // window rectangle of frame n - 1 (n >= 1)
        double f60 = 1;
        double u = 0;       // text unit
        bool caption = false;
    };

    cursor::CursorModel cursor_model() const;
    animator::ChannelTarget screen_target(double t_out) const;
    animator::ChannelTarget cursor_target(double t_out) const;
    animator::ChannelTarget camera_rect_target(double t_out) const;
    bool zoomed(double s) const;
    bool instant_snap(double s) const;
    project::model::LayoutKind layout_at(double s) const;
    double source_at(double t_out) const { return time_map.to_source(t_out); }
    double time_of(int64_t i) const { return static_cast<double>(i) * 1000.0 / fps; }
    util::geom::Vec2 to_px(const util::geom::Rect& r, double x, double y) const;
    util::geom::Rect content_rect(const util::geom::Rect& r) const;
    double span_fade(double start, double end, double s) const;
    double credit_start() const;

    void screen_layer(Frame& f, const Ctx& c);
    void cursor_layer(Frame& f, const Ctx& c);
    void camera_layers(Frame& f, const Ctx& c);
    void cut_fade(Frame& f);
    // scene_text.cpp
    void texts(Frame& f, Ctx& c);
    void masks_and_callouts(Frame& f, const Ctx& c);
    void device(Frame& f, const Ctx& c);
    void end_credit(Frame& f, const Ctx& c);
    void cards(Frame& f, const Ctx& c);
};

// The spin of the corner mark at output time t (radians).
double mark_spin(double time_ms);

// Full Unicode upper-casing of UTF-8 text (caption "uppercase").
std::string upper(std::string_view text);

}  // namespace engine::scene
