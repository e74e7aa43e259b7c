// The pointer edits over the preview: coordinate mapping and the drag rules
// of masks, brush masks and callouts.
#include <gtest/gtest.h>

#include "app/editor/overlay.h"
#include "project/style.h"

namespace {

using namespace app::editor::overlay;
namespace model = project::model;

// A 1920 × 1080 recording with padding, framed in a 1280-wide output.
View sample_view(double zoom = 1) {
    model::Style style;
    style.padding = 10;
    style.inset.padding = 12;
    engine::sizes::Sizes sizes(style, 1920, 1080);
    engine::scene::Frame f;
    f.width = 1280;
    f.height = 720;
    const double w = 1000 * zoom, h = w * sizes.window_h / sizes.window_w;
    f.screen.x = 140 - (zoom - 1) * 300;
    f.screen.y = 80 - (zoom - 1) * 200;
    f.screen.w = w;
    f.screen.h = h;
    return View::of(sizes, f, {20, 30, 640, 360});
}

TEST(OverlayMapping, RoundTripAndClamp) {
    for (double zoom : {1.0, 2.5}) {
        const View v = sample_view(zoom);
        for (Vec2 n : {Vec2{0, 0}, Vec2{0.25, 0.75}, Vec2{1, 1}, Vec2{0.5, 0.5}}) {
            const Vec2 p = to_preview(v, n);
            const Vec2 back = to_recording(v, p);
            EXPECT_NEAR(back.x, n.x, 1e-9);
            EXPECT_NEAR(back.y, n.y, 1e-9);
        }
        // Points outside the screen clamp to its edges.
        const Vec2 far = to_recording(v, {-5000, 9000});
        EXPECT_EQ(far.x, 0);
        EXPECT_EQ(far.y, 1);
    }
    // Zoomed in, the same preview point is nearer the content's middle.
    const Vec2 p = to_preview(sample_view(1), {0.1, 0.1});
    const Vec2 zoomed = to_recording(sample_view(2.5), p);
    EXPECT_GT(zoomed.x, 0.1);
}

TEST(OverlayMapping, InsetCornerLandsInsideTheWindow) {
    const View v = sample_view();
    const Vec2 corner = to_preview(v, {0, 0});
    const double inset_pts = v.sizes.inset_width * (v.window.w / v.sizes.window_w) / v.out_w * v.preview.w;
    EXPECT_NEAR(corner.x, v.preview.x + v.window.x / v.out_w * v.preview.w + inset_pts, 1e-9);
}

TEST(MaskDrag, ClickWithoutMovementChangesNothing) {
    model::Mask m;
    auto d = mask_drag_start(m, {0.1, 0.1});  // outside: draws a new one
    EXPECT_TRUE(d.draw_new);
    EXPECT_FALSE(mask_drag_apply(d, m, {0.1, 0.1}));
    EXPECT_FALSE(mask_drag_apply(d, m, {0.104, 0.2}));  // 0.004 wide
    EXPECT_TRUE(mask_drag_apply(d, m, {0.2, 0.3}));
    EXPECT_EQ(m.rect.x, 0.1);
    EXPECT_NEAR(m.rect.w, 0.1, 1e-12);
    EXPECT_NEAR(m.rect.h, 0.2, 1e-12);
    // Drawn from lower right to upper left: same rectangle.
    model::Mask n;
    auto e = mask_drag_start(n, {0.9, 0.9});
    EXPECT_TRUE(mask_drag_apply(e, n, {0.8, 0.7}));
    EXPECT_NEAR(n.rect.x, 0.8, 1e-12);
    EXPECT_NEAR(n.rect.w, 0.1, 1e-12);
}

TEST(MaskDrag, MoveStopsAtTheEdges) {
    model::Mask m;  // 0.35, 0.35, 0.3 × 0.3
    auto d = mask_drag_start(m, {0.5, 0.5});
    EXPECT_FALSE(d.draw_new);
    EXPECT_TRUE(mask_drag_apply(d, m, {1.0, 0.0}));
    EXPECT_NEAR(m.rect.x, 0.7, 1e-12);
    EXPECT_EQ(m.rect.y, 0);
    EXPECT_EQ(m.rect.w, 0.3);
    // Wider than the frame: the position becomes 0.
    model::Mask big;
    big.rect = {0, 0, 1.5, 0.2};
    auto b = mask_drag_start(big, {0.5, 0.1});
    mask_drag_apply(b, big, {0.9, 0.1});
    EXPECT_EQ(big.rect.x, 0);
}

TEST(BrushDrag, DabsOnlyAfterEnoughMovement) {
    model::Mask m;
    m.kind = model::MaskKind::Brush;
    m.brush = 0.1;  // a dab every 0.035
    BrushDrag d;
    int dabs = 0;
    for (int i = 0; i <= 100; ++i) dabs += brush_paint(d, m, {0.2 + i * 0.001, 0.5});
    // Moved 0.1 in steps of 0.001: a dab about every 0.035.
    EXPECT_EQ(dabs, 3);
    ASSERT_EQ(m.dabs.size(), 3u);
    for (std::size_t i = 1; i < m.dabs.size(); ++i) {
        const float gap = m.dabs[i][0] - m.dabs[i - 1][0];
        EXPECT_GT(gap, 0.0345f);
        EXPECT_LT(gap, 0.0365f);
    }
    EXPECT_FLOAT_EQ(m.dabs[1][2], 0.1f);
}

TEST(CalloutDrag, ArrowEndsBoxesAndMoves) {
    model::Callout arrow;  // 0.28, 0.32, 0.26 × 0.2
    // Grabbed within 10 points of its start handle: only the start moves.
    auto d = callout_drag_start(arrow, {0.285, 0.32}, {105, 200}, {100, 200}, {300, 300});
    EXPECT_EQ(d.kind, CalloutDrag::Kind::MoveEnd);
    EXPECT_FALSE(d.at_end);
    EXPECT_TRUE(callout_drag_apply(d, arrow, {0.1, 0.1}));
    EXPECT_NEAR(arrow.rect.x + arrow.rect.w, 0.54, 1e-12);  // the end stays
    EXPECT_NEAR(arrow.rect.y + arrow.rect.h, 0.52, 1e-12);
    EXPECT_EQ(arrow.rect.x, 0.1);

    // Drawn from lower right to upper left: a box is stored positive, an arrow keeps its direction.
    for (auto kind : {model::CalloutKind::Box, model::CalloutKind::Arrow}) {
        model::Callout c;
        c.kind = kind;
        c.rect = {0, 0, 0.05, 0.05};
        auto n = callout_drag_start(c, {0.9, 0.9}, {900, 900}, {0, 0}, {50, 50});
        ASSERT_EQ(n.kind, CalloutDrag::Kind::DrawNew);
        EXPECT_TRUE(callout_drag_apply(n, c, {0.7, 0.6}));
        if (kind == model::CalloutKind::Box) {
            EXPECT_NEAR(c.rect.x, 0.7, 1e-12);
            EXPECT_NEAR(c.rect.w, 0.2, 1e-12);
            EXPECT_NEAR(c.rect.h, 0.3, 1e-12);
        } else {
            EXPECT_EQ(c.rect.x, 0.9);
            EXPECT_NEAR(c.rect.w, -0.2, 1e-12);
        }
    }

    // A move goes half way past the left and top edges, never past 1.
    model::Callout box;
    box.kind = model::CalloutKind::Box;
    box.rect = {0.4, 0.4, 0.2, 0.2};
    auto m = callout_drag_start(box, {0.5, 0.5}, {500, 500}, {400, 400}, {600, 600});
    ASSERT_EQ(m.kind, CalloutDrag::Kind::Move);
    callout_drag_apply(m, box, {-2, -2});
    EXPECT_EQ(box.rect.x, -0.5);
    EXPECT_EQ(box.rect.y, -0.5);
    callout_drag_apply(m, box, {3, 3});
    EXPECT_EQ(box.rect.x, 1);
    EXPECT_EQ(box.rect.w, 0.2);
    // A tiny drawn callout is not committed.
    auto t = callout_drag_start(box, {0.01, 0.01}, {10, 10}, {400, 400}, {600, 600});
    EXPECT_FALSE(callout_drag_apply(t, box, {0.013, 0.5}));
}

}  // namespace
