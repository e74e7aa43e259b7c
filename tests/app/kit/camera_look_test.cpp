/*
 * Checks the outline drawn for a camera bubble and the controls that edit a camera style. The
 * outline tests call bubble_outline directly and look at chosen indices, so they rely on its point
 * count and order and need no GPU. The control tests draw camera_look in a headless window, where
 * an observer files each reported widget under its kind and label. Clicks and drags take their
 * positions from those reports, so a pass must be drawn before anything can be pointed at. The
 * style is edited in place, and the tests read the outcome from it.
 */
#include "app/kit/camera_look.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "app/kit/context.h"
#include "app/kit/widgets.h"
#include "test_support/headless_gui.h"

namespace {

namespace w = app::widgets;
using project::model::CameraShape;

void expect_point(ImVec2 got, ImVec2 want, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, 1e-3) << what;
    EXPECT_NEAR(got.y, want.y, 1e-3) << what;
}

// The 68 points are four corners of 17: 0–16 top right, 17–33 bottom right, 34–50 bottom left and
// 51–67 top left. The straight edges have no points of their own; they are the gaps between one
// corner's last point and the next one's first.
TEST(BubbleOutline, RoundedRectanglesStartAtTheTopEdgeAndRunClockwise) {
    struct Case {
        ImVec2 min, max;
        float radius;
        float r;  // the radius used
    };
    const Case cases[] = {
        {{0, 0}, {40, 20}, 5, 5},
        {{0, 0}, {40, 20}, 50, 10},  // clamped to half the smaller side: a stadium
        {{0, 0}, {40, 20}, -3, 0},
        {{10, 10}, {0, 0}, 5, 0},  // a negative size rounds nothing
    };
    // For the 40 × 20 box with radius 50, r is 10: the outline starts at (30, 0), and points 16
    // and 17 both fall on (40, 10), since no straight side is left.
    for (const auto& c : cases) {
        const auto pts = w::bubble_outline(c.min, c.max, c.radius, 0);
        ASSERT_EQ(pts.size(), 68u);
        const float cx = (c.min.x + c.max.x) / 2, cy = (c.min.y + c.max.y) / 2;
        const float hw = (c.max.x - c.min.x) / 2, hh = (c.max.y - c.min.y) / 2;
        const std::string tag = "radius " + std::to_string(c.radius);
        expect_point(pts[0], {cx + hw - c.r, cy - hh}, tag + ": start, right end of the top edge");
        expect_point(pts[16], {cx + hw, cy - hh + c.r}, tag + ": end of the top-right corner");
        expect_point(pts[17], {cx + hw, cy + hh - c.r}, tag + ": start of the bottom-right corner");
        expect_point(pts[67], {cx - hw + c.r, cy - hh}, tag + ": last point, left end of the top edge");
        // Clockwise on screen (y down): the signed area is positive.
        double area = 0;
        // The shoelace sum, twice the signed area; the modulo closes the outline from the last
        // point to the first. A 40 × 20 box with square corners gives 1600.
        for (size_t i = 0; i < pts.size(); ++i) {
            const ImVec2 a = pts[i], b = pts[(i + 1) % pts.size()];
            area += double(a.x) * b.y - double(b.x) * a.y;
        }
        if (c.min.x < c.max.x) {
            EXPECT_GT(area, 0) << tag;
        }
    }
    // With radius 0 each corner collapses onto its corner, 17 times.
    const auto square = w::bubble_outline({0, 0}, {10, 10}, 0, 0);
    for (int i = 0; i < 17; ++i) expect_point(square[i], {10, 0}, "top-right corner");
    for (int i = 51; i < 68; ++i) expect_point(square[i], {0, 0}, "top-left corner");
}

TEST(BubbleOutline, SuperellipsesHave128PointsFromTheRightMiddle) {
    // The last argument is the exponent: 0 above gave a rounded rectangle, 2 here gives a
    // superellipse. A quarter turn is 128 / 4 = 32 points.
    const auto e = w::bubble_outline({0, 0}, {20, 10}, 0, 2);
    ASSERT_EQ(e.size(), 128u);
    expect_point(e[0], {20, 5}, "right middle");
    expect_point(e[32], {10, 10}, "a quarter on: the bottom (clockwise on screen)");
    expect_point(e[64], {0, 5}, "left middle");
    // Exponent 2 is an ellipse.
    for (const auto& p : e) EXPECT_NEAR(std::pow((p.x - 10) / 10, 2) + std::pow((p.y - 5) / 5, 2), 1.0, 1e-4);
    // The four values agree with 1 / x held between 2 and 10: 1 / 0.25 is 4, 1 / 0.9 is about 1.1
    // and is raised to 2, and 0 gives the upper limit.
    EXPECT_FLOAT_EQ(w::squircle_exponent(0), 10);
    EXPECT_FLOAT_EQ(w::squircle_exponent(0.25), 4);
    EXPECT_FLOAT_EQ(w::squircle_exponent(0.5), 2);
    EXPECT_FLOAT_EQ(w::squircle_exponent(0.9), 2);
}

class CameraLook : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_GPU(); }

    // The body of one GUI pass. Clearing the map first means it holds only what this pass drew,
    // and `results` gains one entry a pass: whether camera_look reported a change.
    void draw() {
        items.clear();
        w::set_observer([this](const w::Report& r) { items[std::string(r.kind) + ":" + r.label] = r; });
        results.push_back(w::camera_look(style));
    }
    ImVec2 centre(const std::string& key) const {
        const auto& r = items.at(key);
        return {(r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2};
    }
    // Three passes, because the GUI compares the mouse from frame to frame: it must see the
    // pointer arrive, the button go down and the button come up separately to count a click.
    void click(test_support::HeadlessGui& gui, ImVec2 at) {
        gui.point(at);
        gui.pass([&] { draw(); });
        gui.mouse_down = true;
        gui.pass([&] { draw(); });
        gui.mouse_down = false;
        gui.pass([&] { draw(); });
    }

    project::model::CameraStyle style;
    std::map<std::string, w::Report> items;
    std::vector<bool> results;
};

// Rounded is the shape a new style starts with, so clicking it must report no change in any of the
// three passes. The click on Circle must report exactly one, not one for each pass.
TEST_F(CameraLook, ShapeTilesChangeTheShapeOnlyWhenAnotherIsClicked) {
    test_support::HeadlessGui gui({320, 320}, true);
    gui.pass([&] { draw(); });
    EXPECT_TRUE(items.at("tile:Rounded").selected);
    // The tiles read circle, rounded, square, pill, squircle.
    EXPECT_LT(items.at("tile:Circle").min.x, items.at("tile:Rounded").min.x);
    EXPECT_LT(items.at("tile:Pill").min.x, items.at("tile:Squircle").min.x);
    results.clear();
    click(gui, centre("tile:Rounded"));
    EXPECT_EQ(std::count(results.begin(), results.end(), true), 0);
    click(gui, centre("tile:Circle"));
    EXPECT_EQ(style.shape, CameraShape::Circle);
    EXPECT_EQ(std::count(results.begin(), results.end(), true), 1);
}

TEST_F(CameraLook, RoundnessIsInertForCirclesAndTheBorderSwatchWaitsForABorder) {
    test_support::HeadlessGui gui({320, 320}, true);
    style.shape = CameraShape::Pill;
    style.roundness = 0.3;
    gui.pass([&] { draw(); });
    EXPECT_FALSE(items.at("slider:Roundness").enabled);
    EXPECT_TRUE(items.at("slider:Size").enabled);
    EXPECT_FALSE(items.at("colour:border-colour").enabled);
    // Dragging the greyed slider changes nothing.
    const auto r = items.at("slider:Roundness");
    // `r` is a copy, so it stays valid while every pass clears and refills the map. The drag runs
    // 80 points along the slider, enough to move it if it were live.
    gui.point(r.min.x + 10, (r.min.y + r.max.y) / 2);
    gui.pass([&] { draw(); });
    gui.mouse_down = true;
    gui.pass([&] { draw(); });
    gui.point(r.min.x + 90, (r.min.y + r.max.y) / 2);
    gui.pass([&] { draw(); });
    gui.mouse_down = false;
    gui.pass([&] { draw(); });
    EXPECT_DOUBLE_EQ(style.roundness, 0.3);
    // The swatch was disabled with the style's starting border; a width of 2 enables it on the
    // next pass.
    style.border = 2;
    gui.pass([&] { draw(); });
    EXPECT_TRUE(items.at("colour:border-colour").enabled);
}

TEST_F(CameraLook, SizeShowsPercentsWithinItsRangeAndCornersAreExact) {
    test_support::HeadlessGui gui({320, 320}, true);
    // The middle matches no corner, so no corner choice may show as selected.
    style.position = {0.5, 0.5};
    gui.pass([&] { draw(); });
    for (const char* k : {"choice:↖", "choice:↗", "choice:↙", "choice:↘"}) EXPECT_FALSE(items.at(k).selected) << k;
    // They read ↖ ↗ ↙ ↘ from the left.
    EXPECT_LT(items.at("choice:↖").min.x, items.at("choice:↗").min.x);
    EXPECT_LT(items.at("choice:↙").min.x, items.at("choice:↘").min.x);
    click(gui, centre("choice:↙"));
    // Positions run from 0 to 1 with y downwards, so the lower left corner is exactly (0, 1).
    EXPECT_EQ(style.position.x, 0);
    EXPECT_EQ(style.position.y, 1);
    // Drawn once more so that the report comes from a pass that began with the new position.
    gui.pass([&] { draw(); });
    EXPECT_TRUE(items.at("choice:↙").selected);
    // Drag the size far to the right: it stops at 0.8 (80 %).
    const auto s = items.at("slider:Size");
    const float y = (s.min.y + s.max.y) / 2;
    gui.point(s.min.x + 30, y);
    gui.pass([&] { draw(); });
    gui.mouse_down = true;
    gui.pass([&] { draw(); });
    // This is far outside the 320-point window; the held slider still follows the pointer and
    // stops at its upper end.
    gui.point(s.min.x + 900, y);
    gui.pass([&] { draw(); });
    gui.mouse_down = false;
    gui.pass([&] { draw(); });
    EXPECT_DOUBLE_EQ(style.size, 0.8);
    EXPECT_EQ(w::slider_text(style.size * 100, 0, " %"), "80 %");
}

}  // namespace
