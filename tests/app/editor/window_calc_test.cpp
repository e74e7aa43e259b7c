// The editor window's shortcuts and preview geometry, without a window.
#include <gtest/gtest.h>

#include "app/editor/window_calc.h"
#include "project/style.h"

namespace {

using namespace app::editor::window;
using K = Command::Kind;

// Each case presses one key, with Ctrl and Shift as the optional second and third values. An empty
// list means the press does nothing: Ctrl+M, Ctrl+C and Ctrl+L must not fall through to the plain
// letter's command, while Space acts the same with or without Ctrl.
TEST(Shortcuts, KeysWithAndWithoutCtrl) {
    const struct {
        Press press;
        std::vector<Command> commands;
    } cases[] = {
        {{keys::Space}, {{K::TogglePlay}}},
        {{keys::Space, true}, {{K::TogglePlay}}},
        {{keys::Z, true}, {{K::Undo}}},
        {{keys::Z, true, true}, {{K::Redo}}},
        {{keys::Z}, {{K::AddZoom}}},
        {{keys::Z, false, true}, {{K::AddZoom}}},
        {{keys::E, true}, {{K::OpenSheet}}},
        {{keys::E}, {}},
        {{keys::S, true}, {{K::Save}}},
        {{keys::S}, {{K::Split}}},
        {{keys::M}, {{K::AddMask}}},
        {{keys::M, true}, {}},
        {{keys::C, true}, {}},
        {{keys::L, true}, {}},
        {{keys::L}, {{K::ToggleLoop}}},
        {{keys::Delete}, {{K::Delete}}},
        {{keys::Backspace}, {{K::Delete}}},
        {{keys::Left}, {{K::Seek, -1000.0 / 60}}},
        {{keys::Right, false, true}, {{K::Seek, 1000}}},
        {{keys::Escape}, {{K::Escape}}},
        {{4}, {}},
    };
    for (const auto& c : cases) {
        // shortcuts() takes all presses of a frame, so a single press goes in as an array of one.
        const Press p[] = {c.press};
        EXPECT_EQ(shortcuts(p), c.commands) << c.press.key << " ctrl " << c.press.ctrl << " shift " << c.press.shift;
    }
    // Presses of one frame act in order, each once.
    const Press burst[] = {{keys::Right, false, true}, {keys::Right, false, true}, {keys::S}, {keys::Z, true}};
    EXPECT_EQ(shortcuts(burst),
              (std::vector<Command>{{K::Seek, 1000}, {K::Seek, 1000}, {K::Split}, {K::Undo}}));
}

// The margin is 24 points a side. The first area is 1000 by 500, leaving 952 by 452; at 16:9 the
// height limits, so the width is 452 * 16 / 9, centred on x = 500. In the second the width limits:
// 400 wide, 200 high, centred on y = 524. In the third the area's stray 0.01 must not reach the
// result.
TEST(PreviewBox, FitsTheAspectInsideTheMargin) {
    const struct {
        Box area;
        double aspect;
        Box preview;
    } cases[] = {
        {{{0, 40}, {1000, 540}}, 16.0 / 9, {{500 - 452 * 16.0 / 18, 64}, {500 + 452 * 16.0 / 18, 516}}},
        {{{0, 0}, {448, 1048}}, 2, {{24, 524 - 100}, {424, 524 + 100}}},
        {{{0.01, 0}, {100, 100}}, 1, {{24, 24}, {76, 76}}},
    };
    for (const auto& c : cases) {
        const Box b = preview_box(c.area, c.aspect);
        EXPECT_NEAR(b.min.x, c.preview.min.x, 1e-9);
        EXPECT_NEAR(b.min.y, c.preview.min.y, 1e-9);
        EXPECT_NEAR(b.max.x, c.preview.max.x, 1e-9);
        EXPECT_NEAR(b.max.y, c.preview.max.y, 1e-9);
    }
}

TEST(PreviewPixels, ScaleAndTheLightModeCap) {
    const Box b{{10, 10}, {1010, 572.5}};
    EXPECT_EQ(preview_pixels(b, 2, false), (Pixels{2000, 1125}));
    // The cap keeps the shape: 2000 by 1125 shrinks by 0.96 on both sides.
    EXPECT_EQ(preview_pixels(b, 2, true), (Pixels{1920, 1080}));
    // Below the cap light mode changes nothing; the height of 562.5 comes out as 562.
    EXPECT_EQ(preview_pixels(b, 1, true), (Pixels{1000, 562}));
    // A box whose max lies before its min gives zero pixels, not a negative size.
    EXPECT_EQ(preview_pixels({{10, 10}, {5, 5}}, 2, false), (Pixels{0, 0}));
}

TEST(ZoomTarget, PreviewPointToFramedScreenFractions) {
    project::model::Style style;
    style.padding = 10;
    const engine::sizes::Sizes sizes(style, 1920, 1080);
    // The preview is drawn at a quarter of the canvas size, hence the divisions by 4 below, and by
    // 8 for half the window.
    const Box preview{{100, 50}, {100 + sizes.canvas_w / 4, 50 + sizes.canvas_h / 4}};
    // The framed screen's corners in the preview.
    const double sx = 100 + (sizes.padding_px + sizes.window_x) / 4, sy = 50 + (sizes.padding_px + sizes.window_y) / 4;
    const Vec2 centre{sx + sizes.window_w / 8, sy + sizes.window_h / 8};
    const Vec2 t = zoom_target(centre, preview, sizes);
    EXPECT_NEAR(t.x, 0.5, 1e-9);
    EXPECT_NEAR(t.y, 0.5, 1e-9);
    const Vec2 corner = zoom_target({sx, sy}, preview, sizes);
    EXPECT_NEAR(corner.x, 0, 1e-9);
    EXPECT_NEAR(corner.y, 0, 1e-9);
    // Left of and below the framed screen, so each fraction is clamped to its end of 0 to 1.
    const Vec2 outside = zoom_target({0, 1e6}, preview, sizes);
    EXPECT_EQ(outside.x, 0);
    EXPECT_EQ(outside.y, 1);
}

TEST(Banner, SpansFourHundredTwentyPointsAboveThePreviewTop) {
    // Centred on x = 300, 210 points each way, so it may be wider than the preview.
    const Box b = banner_box({{100, 200}, {500, 500}});
    EXPECT_EQ(b, (Box{{90, 174}, {510, 214}}));
}

}  // namespace
