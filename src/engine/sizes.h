// The canvas of a project in canvas pixels (one canvas pixel = one recording
// pixel): the cropped recording inside its inset border, the device margins,
// the padding, and the widening to a fixed output aspect ratio.
#pragma once

#include <utility>

#include "util/geom.h"

namespace project::model {
struct Style;
}

namespace engine::sizes {

struct Sizes {
    double crop_x = 0, crop_y = 0;  // recording pixels
    double crop_w = 0, crop_h = 0;
    double chrome_left = 0, chrome_top = 0, chrome_right = 0, chrome_bottom = 0;  // device margins
    double source_w = 0, source_h = 0;
    double window_w = 0, window_h = 0;  // crop plus the inset border on every side
    double canvas_w = 0, canvas_h = 0;
    double window_x = 0, window_y = 0;  // from the inner area's top-left corner
    double inner_w = 0, inner_h = 0;    // canvas less the padding on both sides
    double inset_width = 0;
    double padding_px = 0;  // a whole number
    double fill = 1;        // base scale of the window group in the inner area

    Sizes() = default;
    // The geometry of a project whose screen track is width x height pixels.
    // Never fails; degenerate sizes give zero, infinite or NaN fields.
    Sizes(const project::model::Style& style, double width, double height);

    // Shift (dx, dy) that brings `focus` as close to the view's centre as the
    // rectangle allows: a rectangle larger than the view keeps covering it, a
    // smaller one stays inside it. All arguments in one unit.
    static std::pair<double, double> reframe_pan(const Sizes& sizes, const util::geom::Rect& rect, double view_w,
                                                 double view_h, double focus_x, double focus_y);
};

}  // namespace engine::sizes
