/*
 * Picks a size and anchor for time t, then a width-to-height ratio, and finally fits, scales and
 * places a box of that ratio inside the margins.
 */
#include "engine/camera.h"

#include <algorithm>
#include <cmath>

#include "engine/lookup.h"

namespace engine::camera {

using project::model::CameraAspect;
using project::model::CameraShape;
using project::model::LayoutKind;

util::geom::Rect bubble_at(const project::model::CameraStyle& style, const std::vector<project::model::LayoutRange>& layouts,
                     bool zoomed, double canvas_w, double canvas_h, double camera_w, double camera_h, double t) {
    double size = style.size;
    util::geom::Vec2 anchor = style.position;
    if (const auto* r = in_force(layouts, t); r && r->kind == LayoutKind::Both) {
        // Size and position fall back to the style separately, so a range may override just one.
        size = r->camera_size.value_or(style.size);
        anchor = r->camera_position.value_or(style.position);
    }
    if (zoomed) size *= style.zoom_scale;

    constexpr double kWide = 1.7777777777777777;
    double ratio = 1;
    // Other shapes keep ratio 1, whatever the style's aspect says.
    if (style.shape == CameraShape::Rounded || style.shape == CameraShape::Pill) {
        switch (style.aspect) {
            case CameraAspect::Original: ratio = camera_h > 0 ? camera_w / camera_h : kWide; break;
            case CameraAspect::Square: ratio = 1; break;
            case CameraAspect::Vertical: ratio = 0.5625; break;
            case CameraAspect::Horizontal: ratio = kWide; break;
        }
    }

    const double g = 0.05 * (std::isnan(canvas_h) ? canvas_w : std::min(canvas_w, canvas_h));
    const double a = canvas_w - 2 * g;
    const double b = canvas_h - 2 * g;
    // Largest box of this ratio inside the margins: on 1920x1080, g is 54 and a x b is 1812x972,
    // so ratio 1 gives 972x972.
    const double box_w = a / b > ratio ? b * ratio : a;
    const double box_h = a / b > ratio ? b : a / ratio;
    const double s = limit(size, 0.02, 1);
    const double w = box_w * s, h = box_h * s;
    // The anchor divides the leftover space, so 0 and 1 touch opposite margins.
    return util::geom::Rect{limit(anchor.x, 0, 1) * (a - w) + g, limit(anchor.y, 0, 1) * (b - h) + g, w, h};
}

}  // namespace engine::camera
