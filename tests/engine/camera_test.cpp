/*
 * Checks the rectangle that bubble_at() gives for the camera bubble, in pixels of a canvas that is
 * mostly 1920 x 1080. Each test builds a style with style(), sometimes adds layout ranges made by
 * range(), and compares the outcome with numbers worked out by hand. They rest on one sum: the
 * margin is 5% of the canvas's shorter side, 54 of 1080, which leaves 972 for a bubble of size 1.
 */
#include "engine/camera.h"

#include <gtest/gtest.h>

namespace {

using engine::camera::bubble_at;
using util::geom::Rect;
using util::geom::Vec2;
using project::model::CameraAspect;
using project::model::CameraShape;
using project::model::CameraStyle;
using project::model::LayoutKind;
using project::model::LayoutRange;

// Anchors the bubble at {1, 1}, the bottom right corner, so a wider box grows to the left while
// its right edge stays at 1920 - 54 = 1866.
CameraStyle style(CameraShape shape, double size = 0.25, CameraAspect aspect = CameraAspect::Original) {
    CameraStyle s;
    s.shape = shape;
    s.size = size;
    s.aspect = aspect;
    s.position = {1, 1};
    return s;
}

void expect_rect(const Rect& r, const Rect& want) {
    EXPECT_NEAR(r.x, want.x, 1e-9);
    EXPECT_NEAR(r.y, want.y, 1e-9);
    EXPECT_NEAR(r.w, want.w, 1e-9);
    EXPECT_NEAR(r.h, want.h, 1e-9);
}

// An omitted size or position stays empty, which lets a test see the style's own value come
// through.
LayoutRange range(double start, double end, LayoutKind kind, std::optional<double> size = std::nullopt,
                  std::optional<Vec2> pos = std::nullopt) {
    LayoutRange r;
    r.start = start;
    r.end = end;
    r.kind = kind;
    r.camera_size = size;
    r.camera_position = pos;
    return r;
}

TEST(Bubble, ShapesAndAspects) {
    // Size 0.25 gives 0.25 x 972 = 243; x is 1866 - 243 = 1623 and y is 1080 - 54 - 243 = 783.
    expect_rect(bubble_at(style(CameraShape::Circle), {}, false, 1920, 1080, 640, 480, 0), {1623, 783, 243, 243});
    // The height stays 243 and the width follows the ratio: 243 x 16 / 9 = 432.
    expect_rect(bubble_at(style(CameraShape::Rounded, 0.25, CameraAspect::Horizontal), {}, false, 1920, 1080, 640,
                          480, 0),
                {1434, 783, 432, 243});
    // "original" uses the camera's own ratio, or 16/9 without a height.
    expect_rect(bubble_at(style(CameraShape::Pill), {}, false, 1920, 1080, 640, 480, 0),
                {1812 + 54 - 324, 783, 324, 243});
    expect_rect(bubble_at(style(CameraShape::Rounded), {}, false, 1920, 1080, 640, 0, 0), {1434, 783, 432, 243});
    // Square shapes ignore the aspect setting.
    expect_rect(bubble_at(style(CameraShape::Squircle, 0.25, CameraAspect::Vertical), {}, false, 1920, 1080, 640, 480,
                          0),
                {1623, 783, 243, 243});
    // A portrait box is limited by the width.
    const Rect tall = bubble_at(style(CameraShape::Rounded, 1, CameraAspect::Vertical), {}, false, 400, 1000, 0, 0, 0);
    // The margin is 5% of 400, so 360 of the width remain; 360 x 16 / 9 = 640 is well below what
    // the height would allow.
    EXPECT_NEAR(tall.w, 360, 1e-9);
    EXPECT_NEAR(tall.h, 640, 1e-9);
}

TEST(Bubble, LayoutRangesAndZoom) {
    const CameraStyle s = style(CameraShape::Circle);
    const std::vector<LayoutRange> both = {range(0, 1000, LayoutKind::Both, 0.5, Vec2{0, 0})};
    expect_rect(bubble_at(s, both, false, 1920, 1080, 0, 0, 500), {54, 54, 486, 486});
    expect_rect(bubble_at(s, both, false, 1920, 1080, 0, 0, 1001), {1623, 783, 243, 243});
    // Only "both" overrides; a later-starting range wins.
    const std::vector<LayoutRange> screen = {range(0, 1000, LayoutKind::ScreenOnly, 0.5, Vec2{0, 0})};
    expect_rect(bubble_at(s, screen, false, 1920, 1080, 0, 0, 500), {1623, 783, 243, 243});
    const std::vector<LayoutRange> overlap = {range(0, 1000, LayoutKind::Both, 0.5, Vec2{0, 0}),
                                              range(200, 800, LayoutKind::Both, std::nullopt, Vec2{0, 1})};
    // Both ranges hold at 500. The later one has no size, so the style's 0.25 applies and not the
    // earlier range's 0.5.
    expect_rect(bubble_at(s, overlap, false, 1920, 1080, 0, 0, 500), {54, 783, 243, 243});
    expect_rect(bubble_at(s, overlap, false, 1920, 1080, 0, 0, 900), {54, 54, 486, 486});

    CameraStyle z = s;
    z.zoom_scale = 0.6;
    const Rect zoomed = bubble_at(z, {}, true, 1920, 1080, 0, 0, 0);
    // With the flag set, the zoom scale multiplies the size: 0.25 x 0.6 = 0.15.
    EXPECT_NEAR(zoomed.w, 972 * 0.15, 1e-9);
}

TEST(Bubble, SizeIsLimited) {
    // A size of 0 is raised to 0.02, and one of 3 is lowered to 1.
    EXPECT_NEAR(bubble_at(style(CameraShape::Circle, 0), {}, false, 1920, 1080, 0, 0, 0).w, 972 * 0.02, 1e-9);
    expect_rect(bubble_at(style(CameraShape::Circle, 3), {}, false, 1920, 1080, 0, 0, 0), {894, 54, 972, 972});
    CameraStyle out = style(CameraShape::Circle);
    out.position = {-2, 7};  // anchors are limited to 0..1
    expect_rect(bubble_at(out, {}, false, 1920, 1080, 0, 0, 0), {54, 783, 243, 243});
}

}  // namespace
