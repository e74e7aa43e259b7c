/*
 * Converts points between the recording and the preview and turns pointer drags into mask and
 * callout rectangles. A drag start function records the pointer and the item's original geometry,
 * and the apply function computes the new geometry from that record on each frame, so rounding
 * does not build up. Brush painting instead appends dabs as the pointer moves. The drag arithmetic
 * works in normalised recording coordinates.
 */
#include "app/editor/overlay.h"

#include <algorithm>
#include <cmath>

namespace app::editor::overlay {

namespace {

// The lower bound wins if the two bounds ever cross.
double clamp(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace

View View::of(const engine::sizes::Sizes& sizes, const engine::scene::Frame& frame, const util::geom::Rect& preview) {
    return View{sizes, frame.width, frame.height, {frame.screen.x, frame.screen.y, frame.screen.w, frame.screen.h},
                preview};
}

Vec2 to_preview(const View& v, Vec2 n) {
    const auto& s = v.sizes;
    // Goes from source pixels through crop and inset to the window, then to the preview. With
    // source and window_w 2000, no crop or inset, a window at 100 and 800 wide, and output 1000
    // shown 500 wide from 0, n.x 0.5 gives qx 500 and preview x 250.
    const double qx = v.window.x + (n.x * s.source_w - s.crop_x + s.inset_width) * (v.window.w / s.window_w);
    const double qy = v.window.y + (n.y * s.source_h - s.crop_y + s.inset_width) * (v.window.h / s.window_h);
    return {v.preview.x + qx / v.out_w * v.preview.w, v.preview.y + qy / v.out_h * v.preview.h};
}

Vec2 to_recording(const View& v, Vec2 p) {
    const auto& s = v.sizes;
    const double qx = (p.x - v.preview.x) / v.preview.w * v.out_w;
    const double qy = (p.y - v.preview.y) / v.preview.h * v.out_h;
    // Undoes to_preview step by step in reverse order. A point outside the recording lands on its
    // nearest edge, so only points inside survive a round trip.
    const double nx = ((qx - v.window.x) / (v.window.w / s.window_w) + s.crop_x - s.inset_width) / s.source_w;
    const double ny = ((qy - v.window.y) / (v.window.h / s.window_h) + s.crop_y - s.inset_width) / s.source_h;
    return {clamp(nx, 0, 1), clamp(ny, 0, 1)};
}

MaskDrag mask_drag_start(const project::model::Mask& mask, Vec2 p) {
    const auto& r = mask.rect;
    const bool inside = r.x <= p.x && p.x <= r.x + r.w && r.y <= p.y && p.y <= r.y + r.h;
    return MaskDrag{!inside, p, {r.x, r.y}, {r.w, r.h}};
}

bool mask_drag_apply(const MaskDrag& d, project::model::Mask& mask, Vec2 p) {
    auto& r = mask.rect;
    if (d.draw_new) {
        // Sides stay positive in any drag direction: anchor x 0.6 and pointer x 0.2 give x 0.2 and
        // width 0.4.
        r = {std::min(d.anchor.x, p.x), std::min(d.anchor.y, p.y), std::abs(p.x - d.anchor.x),
             std::abs(p.y - d.anchor.y)};
    } else {
        // A rectangle larger than the frame sticks to the top-left corner.
        r.x = clamp(d.pos.x + p.x - d.anchor.x, 0, std::max(0.0, 1 - d.size.x));
        r.y = clamp(d.pos.y + p.y - d.anchor.y, 0, std::max(0.0, 1 - d.size.y));
        r.w = d.size.x;
        r.h = d.size.y;
    }
    return r.w > 0.005 && r.h > 0.005;
}

bool brush_paint(BrushDrag& d, project::model::Mask& mask, Vec2 p) {
    // The last point changes only when a dab is added, so slow movement still adds up. A brush of
    // 0.1 needs more than 0.035.
    if (d.last && std::hypot(p.x - d.last->x, p.y - d.last->y) <= 0.35 * mask.brush) return false;
    d.last = p;
    mask.dabs.push_back({float(p.x), float(p.y), float(mask.brush)});
    return true;
}

CalloutDrag callout_drag_start(const project::model::Callout& c, Vec2 p, Vec2 pointer, Vec2 start_pt, Vec2 end_pt) {
    const Vec2 pos{c.rect.x, c.rect.y}, size{c.rect.w, c.rect.h};
    auto near = [&](Vec2 q) { return std::hypot(pointer.x - q.x, pointer.y - q.y) <= 10; };
    // The ends are tested before the body, so that grabbing an end which lies within the rectangle
    // reshapes the arrow instead of moving it.
    if (c.kind == project::model::CalloutKind::Arrow) {
        if (near(start_pt)) return {CalloutDrag::Kind::MoveEnd, false, p, pos, size};
        if (near(end_pt)) return {CalloutDrag::Kind::MoveEnd, true, p, pos, size};
    }
    // Allows 0.01 of slack on both sides: a side at 0.2 with length 0.3 accepts 0.19 to 0.51.
    auto within = [](double v, double at, double len) { return at - 0.01 <= v && v <= at - 0.01 + std::max(len + 0.02, 0.0); };
    if (within(p.x, pos.x, size.x) && within(p.y, pos.y, size.y)) return {CalloutDrag::Kind::Move, false, p, pos, size};
    return {CalloutDrag::Kind::DrawNew, false, p, pos, size};
}

bool callout_drag_apply(const CalloutDrag& d, project::model::Callout& c, Vec2 p) {
    Vec2 pos = d.pos, size = d.size;
    switch (d.kind) {
        case CalloutDrag::Kind::DrawNew:
            pos = d.a;
            size = {p.x - d.a.x, p.y - d.a.y};
            break;
        case CalloutDrag::Kind::Move:
            pos = {clamp(p.x + d.pos.x - d.a.x, -0.5, 1), clamp(p.y + d.pos.y - d.a.y, -0.5, 1)};
            break;
        case CalloutDrag::Kind::MoveEnd:
            if (d.at_end) {
                size = {p.x - d.pos.x, p.y - d.pos.y};
            } else {
                pos = p;
                // The far end stays put: start 0.2 with size 0.3 ends at 0.5, so moving the start
                // to 0.4 leaves size 0.1.
                size = {d.pos.x + d.size.x - p.x, d.pos.y + d.size.y - p.y};
            }
            break;
    }
    // Boxes and badges are stored with a positive size; arrows keep their direction.
    if (c.kind != project::model::CalloutKind::Arrow) {
        // Position 0.6 with size -0.2 becomes position 0.4 with size 0.2.
        pos = {std::min(pos.x, pos.x + size.x), std::min(pos.y, pos.y + size.y)};
        size = {std::abs(size.x), std::abs(size.y)};
    }
    c.rect = {pos.x, pos.y, size.x, size.y};
    // The callout has already been changed even when this is false.
    return std::abs(size.x) > 0.004 && std::abs(size.y) > 0.004;
}

}  // namespace app::editor::overlay
