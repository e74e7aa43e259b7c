// The scene's construction, its animation channels, the frame's time, the
// screen window, the cursor and click effects, the camera layers and the cut
// fade. Texts, masks, callouts, device, cards and the end credit are in
// scene_text.cpp.
#include "engine/scene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "engine/camera.h"
#include "engine/click_layers.h"
#include "engine/lookup.h"
#include "engine/zoom.h"
#include "util/num.h"

namespace engine::scene {

using animator::ChannelTarget;
using project::model::CameraAspect;
using project::model::CameraShape;
using project::model::DeviceFrame;
using project::model::LayoutKind;

namespace {

// The first spring moves the cursor's fade and the blur behind the full-canvas camera; the second
// moves the look of both camera layers, so the bubble and the full picture change at the same pace
// when the layout switches.
constexpr util::spring::SpringConfig kFadeSpring{300, 30, 0.3};
constexpr util::spring::SpringConfig kLookSpring{530, 40, 1};

// NaN comes out as 0, so a cursor opacity that is not a number hides the cursor.
double clamp01(double v) { return limit(v, 0, 1); }

}  // namespace

// The channels all get the same rate, so one frame index means the same output time in each of
// them. badge_anims starts empty, as its animators are keyed by badge index.
Anim::Anim(double fps)
    : screen(fps), cursor(fps), cursor_fade(fps), camera_rect(fps), bubble_look(fps), camera_full(fps),
      screen_dim(fps) {}

namespace {

// The frame rate the scene works at: the channels replay up to 3.5 s of
// frames, so a rate from a damaged file (zero, NaN, billions) must not turn
// one frame into an endless loop. Not a number counts as 60.
double usable_fps(double fps) { return std::isnan(fps) ? 60.0 : limit(fps, 1, 1000); }

}  // namespace

// The parameter p is moved from here, so the body must read the member project. The limited rate
// goes to both the channels and fps; if they differed, frame_index and time_of would no longer
// agree with the channels' steps.
Scene::Scene(project::model::Project p, const project::recording::Recording& recording, double fps_)
    : project(std::move(p)), anim(usable_fps(fps_)) {
    const auto& meta = recording.meta;
    sizes = sizes::Sizes(project.style, meta.screen.width, meta.screen.height);
    // The time map has to be ready before the caption lines and the kept range, which are both
    // derived from it. kept_range also needs duration_ms, so it comes last.
    time_map = timemap::for_project(project, meta.duration_ms);
    events = events::Events(recording.mouse);
    badges = keys::badges(recording.keys, project.style.shortcuts.single_keys);
    // A caption shows only its words that are on the timeline.
    lines = captions::on_timeline(captions::lines(recording.words), time_map);
    has_camera = meta.camera.has_value();
    if (meta.camera) {
        camera_w = meta.camera->width;
        camera_h = meta.camera->height;
    }
    duration_ms = meta.duration_ms;
    fps = usable_fps(fps_);
    has_mouse = !recording.mouse.empty();
    std::tie(range_start_, range_end_) = cursor::CursorModel::kept_range(time_map, duration_ms);
}

// At 60 fps, t = 110 gives 6.6 and so frame 7, which time_of puts at 116.67 ms; the frame is then
// computed for that time, not for 110.
int64_t Scene::frame_index(double t) const { return util::sat_round<int64_t>(t * fps / 1000.0); }

// One full turn in the first 1200 ms of every 4000 ms, eased at both ends, then rest at 0. At 600
// ms u is 0.5 and the angle is half a turn. fmod keeps the sign of its input, so a negative time
// is shifted up: -1000 becomes 3000, which is in the rest.
double mark_spin(double time_ms) {
    double m = std::fmod(time_ms, 4000.0);
    if (m < 0) m += 4000.0;
    if (!(m < 1200.0)) return 0;  // also NaN
    const double u = m / 1200.0;
    return (3 - 2 * u) * u * u * 2 * std::numbers::pi;
}

// ---------------------------------------------------------------- channels

cursor::CursorModel Scene::cursor_model() const {
    return cursor::CursorModel{events, project.style.cursor, project.timeline.slices, range_start_, range_end_};
}

// Takes source time and counts both ends as inside. The camera bubble's target depends on it.
bool Scene::zoomed(double s) const {
    for (const auto& z : project.timeline.zooms)
        if (!z.disabled && z.start <= s && s <= z.end) return true;
    return false;
}

// True less than 100 ms from either edge of an enabled instant zoom: for a zoom of 2000 to 5000,
// 1950 and 5099 count but 2100 does not. The window and the camera bubble both use it, so they
// treat the edge alike.
bool Scene::instant_snap(double s) const {
    for (const auto& z : project.timeline.zooms)
        if (!z.disabled && z.instant && (std::fabs(z.start - s) < 100 || std::fabs(z.end - s) < 100)) return true;
    return false;
}

// Where layouts overlap, the one that starts latest wins; a time that no layout covers shows both
// screen and camera.
LayoutKind Scene::layout_at(double s) const {
    const auto* r = in_force(project.timeline.layouts, s);
    return r ? r->kind : LayoutKind::Both;
}

// Channels run on output time while zooms and events are kept in source time, so the time is
// mapped first, here and in the other targets.
ChannelTarget Scene::screen_target(double t_out) const {
    const double s = source_at(t_out);
    const auto model = cursor_model();
    const zoom::Focus focus = zoom::focus_at(project.timeline, events, sizes, model.target(s), s);
    const zoom::Placement p = zoom::place(sizes, focus);
    return {{p.scale, p.x, p.y}, project.style.screen_spring, instant_snap(s)};
}

ChannelTarget Scene::cursor_target(double t_out) const {
    const double s = source_at(t_out);
    const auto model = cursor_model();
    const auto& cs = project.style.cursor;
    const auto now = model.target(s);
    const auto before = model.target(s - 400);
    double tilt = cs.base_rotation;
    if (now && before) {
        const double factor = cs.smoothing ? cs.tilt : 0.0;
        // The tilt follows the horizontal travel over the last 400 ms. With a tilt setting of 1,
        // 500 px adds 15 degrees, while 1000 px would add 30 and is held at 20. Without smoothing,
        // or without a position at either time, the base rotation is left alone.
        tilt += limit((now->x - before->x) * 0.03 * factor, -20, 20);
    }
    return {{now ? now->x : 0.0, now ? now->y : 0.0, tilt}, model.spring(s), false};
}

ChannelTarget Scene::camera_rect_target(double t_out) const {
    const double s = source_at(t_out);
    const util::geom::Rect r = camera::bubble_at(project.style.camera, project.timeline.layouts, zoomed(s), sizes.canvas_w,
                                           sizes.canvas_h, camera_w, camera_h, s);
    return {{r.x, r.y, r.w, r.h}, project.style.screen_spring, instant_snap(s)};
}

// ---------------------------------------------------------------- geometry

std::pair<util::geom::Rect, double> Scene::window_rect(int64_t i, double k) {
    // The channel works in canvas px, and k turns its result into output px at the end, so the
    // animation does not depend on the output height. The zoom scales the window's size but not
    // its offset, which the placement already supplies.
    const auto v = anim.screen.values_at(i, [this](double t) { return screen_target(t); });
    const double scale = v.size() > 0 ? v[0] : 1.0;
    const double dx = v.size() > 1 ? v[1] : 0.0;
    const double dy = v.size() > 2 ? v[2] : 0.0;
    return {util::geom::Rect{(dx + sizes.window_x + sizes.padding_px) * k, (dy + sizes.window_y + sizes.padding_px) * k,
                       scale * sizes.window_w * k, scale * sizes.window_h * k},
            scale};
}

// The focus is evaluated directly at s, not through a spring channel, and is placed with the
// rectangle as it was before the pan. Callers must therefore pass the rectangle from window_rect,
// not one already moved.
util::geom::Rect Scene::reframed_rect(double s, const util::geom::Rect& r, double out_w, double out_h) const {
    const auto& style = project.style;
    if (!style.auto_reframe || !std::holds_alternative<project::model::Aspect::Ratio>(style.aspect.v)) return r;
    const auto model = cursor_model();
    const zoom::Focus focus = zoom::focus_at(project.timeline, events, sizes, model.target(s), s);
    const util::geom::Vec2 f = to_px(r, focus.center.x, focus.center.y);
    const auto [dx, dy] = sizes::Sizes::reframe_pan(sizes, r, out_w, out_h, f.x, f.y);
    // Reframing exists for windows the output cuts away: an axis on which the
    // whole window is already shown keeps its place, so a padded window never
    // slides over the background around it.
    return util::geom::Rect{r.x + (r.w >= out_w ? dx : 0.0), r.y + (r.h >= out_h ? dy : 0.0), r.w, r.h};
}

// Maps a recording pixel into the drawn window: the crop origin is removed, the inset border
// added, and the result stretched to r. With crop 0, inset 10, a window 1000 wide drawn 2000 wide
// at x 50, the recording's x 100 lands at 110 * 2 + 50 = 270.
util::geom::Vec2 Scene::to_px(const util::geom::Rect& r, double x, double y) const {
    return {(x - sizes.crop_x + sizes.inset_width) * r.w / sizes.window_w + r.x,
            (y - sizes.crop_y + sizes.inset_width) * r.h / sizes.window_h + r.y};
}

// The part of the window inside its inset border, scaled as to_px scales points, so the crop's top
// left corner maps exactly to this rectangle's corner.
util::geom::Rect Scene::content_rect(const util::geom::Rect& r) const {
    return {r.x + sizes.inset_width * r.w / sizes.window_w, r.y + sizes.inset_width * r.h / sizes.window_h,
            sizes.crop_w * r.w / sizes.window_w, sizes.crop_h * r.h / sizes.window_h};
}

// An eased fade of 150 ms at each end: a span starting at 1000 is at 0.5 at 1075. An end that
// touches the recording's start or finish (within 1 ms) counts as infinitely far, so nothing fades
// there. Outside a faded end the distance is negative and gives 0.
double Scene::span_fade(double start, double end, double s) const {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double a = start > 1 ? s - start : inf;
    const double b = duration_ms - 1 > end ? end - s : inf;
    const double f = clamp01(std::min(a, b) / 150);
    return (3 - 2 * f) * f * f;
}

// With an empty time map the credit starts after the outro time alone.
double Scene::credit_start() const {
    const double e = time_map.links.empty() ? 0.0 : time_map.links.back().out_end;
    return e + time_map.outro_ms;
}

// ---------------------------------------------------------------- the frame

Frame Scene::frame(double t, double height) {
    Frame f;
    Ctx c;
    // From here on the frame uses the time of its grid index, not t, so two requests that round to
    // the same index describe the same moment.
    c.n = frame_index(t);
    f.time_ms = time_of(c.n);
    f.source_ms = source_at(f.time_ms);
    c.s = f.source_ms;
    c.k = height / sizes.canvas_h;
    f.width = sizes.canvas_w * c.k;
    f.height = height;
    f.mark_spin = mark_spin(f.time_ms);
    // Movement between two frames shrinks as the rate grows. This factor brings it back to the
    // movement per 1/60 s, so 30 fps (factor 0.5) and 60 fps blur the same motion equally.
    c.f60 = fps / 60;
    // Both sides limit the text unit: 1920 by 1080 gives 54 from the height, 1080 by 1920 gives
    // 75.6 from the width.
    c.u = std::min(0.05 * f.height, 0.07 * f.width);

    auto [r0, zoom] = window_rect(c.n, c.k);
    c.zoom = zoom;
    c.r = reframed_rect(c.s, r0, f.width, f.height);
    // The previous rectangle is reframed at its own source time, so the difference between the two
    // includes the pan. Frame 0 has no predecessor and leaves prev unset, which is why its readers
    // test n first.
    if (c.n >= 1) c.prev = reframed_rect(source_at(time_of(c.n - 1)), window_rect(c.n - 1, c.k).first, f.width,
                                         f.height);

    screen_layer(f, c);
    if (has_mouse && !project.style.cursor.hide) cursor_layer(f, c);
    const auto dim = anim.screen_dim.values_at(c.n, [this](double t_out) {
        return ChannelTarget{{layout_at(source_at(t_out)) == LayoutKind::CameraOnly ? 15.0 : 0.0}, kFadeSpring, false};
    });
    f.screen_blur = (dim.empty() ? 0.0 : dim[0]) * c.k;
    if (has_camera && !project.style.camera.hide) camera_layers(f, c);
    texts(f, c);
    masks_and_callouts(f, c);
    device(f, c);
    end_credit(f, c);
    // The fade multiplies opacities already in the frame, so it must follow the steps that add the
    // cursor, camera layers and callouts. Whatever the cards step adds afterwards is not touched
    // by it.
    cut_fade(f);
    cards(f, c);
    return f;
}

void Scene::screen_layer(Frame& f, const Ctx& c) {
    const auto& style = project.style;
    const util::geom::Rect& R = c.r;
    ScreenLayer& L = f.screen;
    L.x = R.x;
    L.y = R.y;
    L.w = R.w;
    L.h = R.h;
    L.u = sizes.crop_x / sizes.source_w;
    L.v = sizes.crop_y / sizes.source_h;
    L.uw = sizes.crop_w / sizes.source_w;
    L.vh = sizes.crop_h / sizes.source_h;
    L.shadow_intensity = style.shadow.intensity;
    L.shadow_angle = style.shadow.angle;
    L.shadow_distance = style.shadow.distance;
    L.shadow_blur = style.shadow.blur;
    L.border = sizes.inset_width * R.w / sizes.window_w;
    L.border_alpha = style.inset.alpha;
    const auto& ic = style.inset.color;
    L.border_color = {ic.r(), ic.g(), ic.b(), ic.a()};
    // Style lengths are meant for a 1080 px high output. At 2160 px, zoom 1.5 and fill 1 the
    // factor is 3, so a corner radius of 10 becomes 30.
    const double sf = (f.height / 1080) * c.zoom / sizes.fill;
    L.shadow_scale = sf;
    const double m = std::min(R.w, R.h);
    switch (style.device) {
        case DeviceFrame::None:
            L.radius = style.corner_radius * sf;
            // The inner corner runs parallel to the outer one but keeps at least 4 scaled px:
            // radius 12 with border 10 gives 4 at factor 1, not 2.
            L.inner_radius = L.border > 0 ? std::max(L.radius - L.border, 4 * sf) : L.radius;
            break;
        case DeviceFrame::Laptop:
        case DeviceFrame::Phone:
        case DeviceFrame::Tablet: {
            // Inside a device frame the corner is a share of the window's shorter side and the
            // style's corner radius is ignored; a phone window 400 px across gets 60.
            const double q = style.device == DeviceFrame::Laptop ? 0.012 : style.device == DeviceFrame::Phone ? 0.15 : 0.035;
            L.radius = q * m;
            L.inner_radius = L.border > 0 ? std::max(L.radius - L.border, 0.0) : L.radius;
            break;
        }
    }

    if (c.n < 1) return;
    const auto& mb = style.motion_blur;
    const util::geom::Rect& P = c.prev;
    const double dx = (R.x + R.w / 2) - (P.x + P.w / 2);
    const double dy = (R.y + R.h / 2) - (P.y + P.h / 2);
    const double ds = std::hypot(R.w - P.w, R.h - P.h);
    const double dm = std::hypot(dx, dy);
    // A frame gets either zoom blur or movement blur. Zoom wins when the size changed by at least
    // 1 px and by more than the centre moved; changes below 1 px give no blur.
    if (ds >= 1 && ds > dm) {
        L.zoom_blur = std::fabs(1 - std::hypot(R.w, R.h) / std::hypot(P.w, P.h)) * mb.amount * mb.screen_zoom * c.f60;
        if (std::fabs(P.w - R.w) > 1e-6) {
            // This is the point that stays still between the two rectangles. Going from x 0, width
            // 100 to x -50, width 200 gives -5000 / -100 = 50, the centre of both. The widths
            // serve for y too, since both axes share one zoom scale; the test above avoids
            // dividing by almost zero.
            L.zoom_x = (P.w * R.x - R.w * P.x) / (P.w - R.w);
            L.zoom_y = (P.w * R.y - R.w * P.y) / (P.w - R.w);
        }
    } else if (dm >= 1) {
        L.blur_x = dx * mb.amount * mb.screen_move * c.f60;
        L.blur_y = dy * mb.amount * mb.screen_move * c.f60;
    }
}

void Scene::cursor_layer(Frame& f, const Ctx& c) {
    const auto& style = project.style;
    const auto cv = anim.cursor.values_at(c.n, [this](double t) { return cursor_target(t); });
    const auto model = cursor_model();
    const auto fv = anim.cursor_fade.values_at(c.n, [&](double t) {
        const auto a = model.fade(source_at(t));
        return ChannelTarget{{a[0], a[1], a[2]}, kFadeSpring, false};
    });
    if (cv.size() < 3 || fv.size() < 3) return;

    CursorLayer L;
    const util::geom::Vec2 pos = to_px(c.r, cv[0], cv[1]);
    L.x = pos.x;
    L.y = pos.y;
    if (c.n >= 1) {
        const auto pv = anim.cursor.values_at(c.n - 1, [this](double t) { return cursor_target(t); });
        if (pv.size() >= 3) {
            // The old position goes through the old window rectangle, so the blur also covers the
            // window's own movement under a resting cursor.
            const util::geom::Vec2 prev = to_px(c.prev, pv[0], pv[1]);
            const double g = style.motion_blur.amount * style.motion_blur.cursor * c.f60;
            L.blur_x = (pos.x - prev.x) * g;
            L.blur_y = (pos.y - prev.y) * g;
        }
    }
    const auto* last = events.last_at_or_before(f.source_ms);
    L.image = last ? last->cursor : 0;
    const util::geom::Rect cr = content_rect(c.r);
    // Positions up to 2 px outside the content still count. Beyond that the layer stays in the
    // frame with opacity 0.
    const bool inside = pos.x >= cr.x - 2 && pos.x <= cr.x + cr.w + 2 && pos.y >= cr.y - 2 && pos.y <= cr.y + cr.h + 2;
    L.opacity = inside ? clamp01(fv[0]) : 0.0;
    L.angle = cv[2];
    L.scale = fv[1];
    L.blur = std::max(fv[2], 0.0);
    L.size = 40 * style.cursor.size * c.k * c.zoom;
    f.cursor = L;

    auto fx = cursor::click_layers(style.cursor, events, f.source_ms, sizes, c.r, c.k, c.zoom);
    f.circles = std::move(fx.circles);
    f.ripples = std::move(fx.ripples);
}

namespace {

// Centred crop of a camera picture of aspect r to the aspect a.
void centred_crop(CameraLayer& L, double a, double r) {
    // A 16:9 picture cropped to a square keeps its full height and 0.5625 of its width, starting
    // at 0.21875. Equal aspects take the second branch and keep the whole picture.
    if (r > a) {
        L.u = (1 - a / r) / 2;
        L.uw = a / r;
        L.v = 0;
        L.vh = 1;
    } else {
        L.u = 0;
        L.uw = 1;
        L.v = (1 - r / a) / 2;
        L.vh = r / a;
    }
}

}  // namespace

void Scene::camera_layers(Frame& f, const Ctx& c) {
    const auto& cs = project.style.camera;
    // A camera track without a height counts as 16:9, as its "original"
    // aspect does, so its picture is not cropped to nothing.
    const double r = camera_h > 0 ? camera_w / camera_h : 16.0 / 9.0;
    // The aspect setting matters just for rounded and pill shapes; the others crop to a square.
    double a = 1;
    if (cs.shape == CameraShape::Rounded || cs.shape == CameraShape::Pill) {
        switch (cs.aspect) {
            case CameraAspect::Original: a = camera_h > 0 ? camera_w / camera_h : 16.0 / 9.0; break;
            case CameraAspect::Square: a = 1; break;
            case CameraAspect::Vertical: a = 0.5625; break;
            case CameraAspect::Horizontal: a = 1.7777777777777777; break;
        }
    }

    const auto rect = anim.camera_rect.values_at(c.n, [this](double t) { return camera_rect_target(t); });
    const auto look = anim.bubble_look.values_at(c.n, [this](double t) {
        const bool both = layout_at(source_at(t)) == LayoutKind::Both;
        return ChannelTarget{both ? std::vector<double>{1, 0} : std::vector<double>{0, 10}, kLookSpring, false};
    });
    // A bubble that has practically faded out is left unset. While it fades its rectangle still
    // comes from the channel, so it can overlap in time with the full-canvas camera.
    if (rect.size() >= 4 && look.size() >= 2 && look[0] > 0.002) {
        CameraLayer L;
        L.x = rect[0] * c.k;
        L.y = rect[1] * c.k;
        L.w = rect[2] * c.k;
        L.h = rect[3] * c.k;
        centred_crop(L, a, r);
        const double m = std::min(L.w, L.h);
        const bool round = cs.shape == CameraShape::Circle || cs.shape == CameraShape::Pill ||
                           cs.shape == CameraShape::Squircle;
        L.radius = round ? m / 2 : limit(cs.roundness, 0, 0.5) * m;
        if (cs.shape == CameraShape::Squircle) {
            // Roundness 0 gives 10, 0.25 gives 4, and 0.5 or more gives 2.
            const double q = 1 - clamp01(2 * cs.roundness);
            L.squircle = 2 + 8 * q * q;
        }
        const auto& bc = cs.border_color;
        L.border_color = {bc.r() / 255.0f, bc.g() / 255.0f, bc.b() / 255.0f, bc.a() / 255.0f};
        L.border = std::round(std::max(cs.border, 0.0) * f.height / 1080);
        L.opacity = std::min(1.0, look[0]);
        L.blur = std::max(look[1], 0.0) * c.k;
        L.shadow = cs.shadow;
        L.mirror = cs.mirror;
        f.bubble = L;
    }

    const auto full = anim.camera_full.values_at(c.n, [this](double t) {
        const bool only = layout_at(source_at(t)) == LayoutKind::CameraOnly;
        return ChannelTarget{only ? std::vector<double>{1, 0, 1} : std::vector<double>{0, 30, 1.05}, kLookSpring,
                             false};
    });
    if (full.size() >= 3 && full[0] > 0.002) {
        CameraLayer L;
        // The scale works about the output's centre: at 1.05 a 1920 px wide output gets a 2016 px
        // picture at x -48, so it settles inwards to the exact canvas size as it appears.
        L.w = full[2] * f.width;
        L.h = full[2] * f.height;
        L.x = (f.width - L.w) / 2;
        L.y = (f.height - L.h) / 2;
        centred_crop(L, f.width / f.height, r);
        L.opacity = std::min(1.0, full[0]);
        L.blur = std::max(full[1], 0.0) * c.k;
        L.mirror = cs.mirror;
        f.camera = L;
    }
}

void Scene::cut_fade(Frame& f) {
    const double tr = project.style.transition_ms;
    const auto& links = time_map.links;
    f.cut_fade = 1;
    // The negated test also turns the fade off for a NaN transition.
    if (!(tr > 0.5) || links.size() < 2) return;
    for (size_t i = 1; i < links.size(); ++i) {
        // Neighbouring links of one slice are not a cut. The loop starts at the second link, so
        // the start of the video does not fade either.
        if (links[i - 1].slice == links[i].slice) continue;
        // The nearest cut decides: 50 ms from it, with a transition of 200, gives 0.25, and the
        // cut itself gives 0.
        f.cut_fade = std::min(f.cut_fade, std::min(1.0, std::fabs(f.time_ms - links[i].out_start) / tr));
    }
    if (!(f.cut_fade < 0.999)) return;
    if (f.cursor) f.cursor->opacity *= f.cut_fade;
    if (f.bubble) f.bubble->opacity *= f.cut_fade;
    if (f.camera) f.camera->opacity *= f.cut_fade;
    for (CalloutLayer& l : f.callouts) l.opacity *= f.cut_fade;
}

}  // namespace engine::scene
