/*
 * Checks that a mouse press turns into a circle or ripple layer at the right place and size in the
 * output. sizes() and one_press() set up a crop, an inset and one press whose position can be
 * followed by hand, and the test then changes only the effect and the time between calls.
 */
#include "engine/click_layers.h"

#include <gtest/gtest.h>

#include "engine/cursor.h"
#include "project/style.h"

namespace {

using engine::cursor::click_layers;
using engine::events::Events;
using util::geom::Rect;
using engine::sizes::Sizes;
using project::model::ClickEffect;
using project::model::CursorStyle;
using project::recording::MouseEvent;
using project::recording::MouseKind;

Sizes sizes() {
    project::model::Style s;
    s.padding = 0;
    s.crop = {0.25, 0.5, 0.5, 0.5};  // 1000 x 500 of a 2000 x 1000 recording
    s.inset.padding = 10;            // window 1020 x 520
    return Sizes(s, 2000, 1000);
}

Events one_press() {
    MouseEvent e;
    e.t = 1000;
    e.x = 500 + 100;  // 100 right of the crop's left edge
    e.y = 500 + 50;
    e.kind = MouseKind::Down;
    return Events({e});
}

TEST(ClickLayers, NoneCircleRipple) {
    const Sizes s = sizes();
    const Rect window{10, 20, 2040, 1040};  // twice the window's size
    CursorStyle style;
    style.size = 1.5;
    EXPECT_TRUE(click_layers(style, one_press(), 1100, s, window, 0.5, 2).circles.empty());

    style.click_effect = ClickEffect{ClickEffect::Ripple{0.7}};
    const auto r = click_layers(style, one_press(), 1125, s, window, 0.5, 2);
    ASSERT_EQ(r.ripples.size(), 1u);
    EXPECT_TRUE(r.circles.empty());
    // The press lies 100 right of the crop's edge and the inset adds 10; the window's scale of 2
    // makes that 220, and the window's own left edge 230.
    EXPECT_DOUBLE_EQ(r.ripples[0].x, (100 + 10) * 2 + 10);
    EXPECT_DOUBLE_EQ(r.ripples[0].y, (50 + 10) * 2 + 20);
    EXPECT_EQ(r.ripples[0].progress, 0.5);
    EXPECT_EQ(r.ripples[0].strength, 0.7);
    EXPECT_EQ(r.ripples[0].radius, 400);

    style.click_effect = ClickEffect{ClickEffect::Circle{}};
    const auto c = click_layers(style, one_press(), 1060, s, window, 0.5, 2);
    ASSERT_EQ(c.circles.size(), 1u);
    EXPECT_TRUE(c.ripples.empty());
    // The expected values start from circle_effects() at the same time, so the scaling is tested
    // here and not the animation.
    const auto fx = engine::cursor::circle_effects(one_press(), 1060)[0];
    EXPECT_DOUBLE_EQ(c.circles[0].x, 230);
    // The last two factors, 0.5 and 2, cancel out here. The softness below takes only the 0.5,
    // which tells them apart.
    EXPECT_DOUBLE_EQ(c.circles[0].radius, fx.scale * 16 * 1.5 * 0.5 * 2);
    EXPECT_DOUBLE_EQ(c.circles[0].opacity, fx.opacity * 0.6);
    EXPECT_DOUBLE_EQ(c.circles[0].softness, fx.blur * 0.5);
}

}  // namespace
