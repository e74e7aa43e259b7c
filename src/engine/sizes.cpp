/*
 * Computes a project's canvas from the inside out: crop, inset border, device margins, padding,
 * then the widening to a fixed aspect ratio. The constructor does it in one pass where later steps
 * read fields set by earlier ones, so the order of its statements matters. Panning is separate
 * arithmetic on its arguments and uses none of these fields.
 */
#include "engine/sizes.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "project/style.h"

namespace engine::sizes {

namespace {

double non_negative(double v) { return v >= 0 ? v : 0.0; }  // NaN gives 0

// The larger of two ratios, passing over one that is not a number.
double larger(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::max(a, b);
}

// The two bounds are the shifts that align the far edges and the near edges; sorting them serves
// both large and small rectangles and meets std::clamp's need for lo <= hi. With pos 0, len 200,
// view 100 and focus 150 the wanted shift of −100 is allowed; focus 30 wants +20 and gets 0.
double pan_axis(double pos, double len, double view, double focus) {
    const double a = view - (pos + len);
    const double b = -pos;
    if (std::isnan(a) || std::isnan(b)) return 0;
    const double lo = std::min(a, b), hi = std::max(a, b);
    const double want = view / 2 - focus;
    return std::clamp(std::isnan(want) ? 0.0 : want, lo, hi);
}

}  // namespace

Sizes::Sizes(const project::model::Style& style, double width, double height) {
    using project::model::DeviceFrame;
    source_w = width;
    source_h = height;
    inset_width = non_negative(style.inset.padding);
    crop_x = style.crop.x * width;
    crop_y = style.crop.y * height;
    crop_w = style.crop.w * width;
    crop_h = style.crop.h * height;
    window_w = crop_w + 2 * inset_width;
    window_h = crop_h + 2 * inset_width;
    const double m = std::isnan(window_h) ? window_w : std::min(window_w, window_h);

    switch (style.device) {
        case DeviceFrame::None: break;
        case DeviceFrame::Laptop:
            chrome_left = chrome_right = 0.06 * window_w + 0.035 * m;
            chrome_top = 0.035 * m;
            chrome_bottom = 0.08 * m;
            break;
        case DeviceFrame::Phone:
            chrome_left = chrome_right = 0.062 * m;
            chrome_top = chrome_bottom = 0.05 * m;
            break;
        case DeviceFrame::Tablet:
            chrome_left = chrome_right = chrome_top = chrome_bottom = 0.06 * m;
            break;
    }

    // The padding is a percentage of the mean window side: 10 on a 1920 × 1080 window gives 150.
    padding_px = std::ceil(non_negative(style.padding) * (window_w + window_h) / 2 / 100);
    const double gw = window_w + 2 * chrome_left;
    const double gh = window_h + chrome_top + chrome_bottom;
    canvas_w = gw + 2 * padding_px;
    canvas_h = gh + 2 * padding_px;

    if (const auto* r = std::get_if<project::model::Aspect::Ratio>(&style.aspect.v)) {
        const double d = static_cast<double>(r->w) / static_cast<double>(r->h);
        const double ratio = canvas_w / canvas_h;
        if (std::fabs(ratio - d) > 0.001) {
            // One side grows and neither shrinks, so the content still fits: 1920 × 1080 set to
            // 1:1 becomes 1920 × 1920.
            if (ratio > d) canvas_h = canvas_w / d;
            else canvas_w = d * canvas_h;
        }
    }

    inner_w = canvas_w - 2 * padding_px;
    inner_h = canvas_h - 2 * padding_px;
    window_x = (inner_w - gw) / 2 + chrome_left;
    window_y = (inner_h - gh) / 2 + chrome_top;
    // Otherwise the larger ratio is taken, so the window group covers the inner area on both axes.
    fill = (padding_px > 0 && canvas_w >= canvas_h) ? 1.0 : larger(inner_w / gw, inner_h / gh);
}

std::pair<double, double> Sizes::reframe_pan(const Sizes&, const util::geom::Rect& rect, double view_w, double view_h,
                                             double focus_x, double focus_y) {
    return {pan_axis(rect.x, rect.w, view_w, focus_x), pan_axis(rect.y, rect.h, view_h, focus_y)};
}

}  // namespace engine::sizes
