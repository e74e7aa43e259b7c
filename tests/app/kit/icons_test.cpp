/*
 * Pins down the geometry behind the kit's icons as plain point lists, with no GUI context or
 * drawing. The arc helper is checked first, since its direction and point count explain the
 * numbers expected of the curved icons. The shapes are then checked by their counts of lines,
 * triangles and bars and by a few telling points, relative to the centre passed in.
 */
#include "app/kit/icons.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace {

using app::widgets::arc_points;
using app::widgets::icon_shape;

constexpr float kPi = std::numbers::pi_v<float>;

// The tolerance absorbs float trigonometry: the cosine of a float π/2, for instance, is not
// exactly 0.
void expect_near(ImVec2 got, ImVec2 want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-4) << what;
    EXPECT_NEAR(got.y, want.y, 1e-4) << what;
}

// Seventeen points make sixteen equal steps, so index 8 is exactly halfway. A point is (x + r ·
// cos, y − r · sin): at π/2 that is (10, 20 − 5).
TEST(KitIcons, ArcsAreSeventeenPointsAnticlockwiseOnScreen) {
    auto a = arc_points({10, 20}, 5, 0, kPi);
    ASSERT_EQ(a.size(), 17u);
    expect_near(a.front(), {15, 20}, "start at angle 0");
    expect_near(a[8], {10, 15}, "the top is at angle π/2 (y grows downwards)");
    expect_near(a.back(), {5, 20}, "end at π");
}

TEST(KitIcons, GeometryOfEachKind) {
    const ImVec2 c{100, 50};
    struct Case {
        int kind;
        size_t lines, triangles, bars;
        // The centre (100, 50) is included. For kind 4 the bar's left edge is 100 − 3 − 1.5 = 95.5
        // and its top 50 − 5.5 = 44.5.
        ImVec2 first;  // first point of the first line (or triangle, or bar min)
    };
    const Case cases[] = {
        {0, 3, 0, 0, {105.5f, 55}},   // undo: from (+5.5, +5)
        {1, 3, 0, 0, {94.5f, 55}},    // redo: mirrored
        {2, 3, 0, 0, {100 + 6 * std::cos(0.35f * kPi), 50 - 6 * std::sin(0.35f * kPi)}},
        {3, 2, 0, 0, {95.5f, 45.5f}},
        {4, 0, 0, 2, {95.5f, 44.5f}},  // bar 3 × 11 centred at (−3, 0)
        {5, 0, 1, 0, {96, 44}},
    };
    for (const auto& k : cases) {
        auto s = icon_shape(k.kind, c);
        EXPECT_EQ(s.lines.size(), k.lines) << k.kind;
        EXPECT_EQ(s.triangles.size(), k.triangles) << k.kind;
        EXPECT_EQ(s.bars.size(), k.bars) << k.kind;
        // The count guards matter because a kind without lines has no first element to index; the
        // same holds for triangles and bars.
        if (k.lines) expect_near(s.lines[0][0], k.first, "first line");
        if (k.triangles) expect_near(s.triangles[0][0], k.first, "triangle");
        if (k.bars) expect_near(s.bars[0][0], k.first, "bar");
    }
    // A kind past the last icon yields an empty shape rather than some default icon.
    EXPECT_TRUE(icon_shape(6, c).lines.empty());
}

TEST(KitIcons, UndoEndsInAnArrowHeadAtTheLeftAndRedoMirrorsIt) {
    // With the centre at the origin, mirroring left to right is just a change of sign in x.
    const ImVec2 c{0, 0};
    auto undo = icon_shape(0, c);
    ASSERT_EQ(undo.lines[0].size(), 18u);  // the start point and 17 arc points
    expect_near(undo.lines[0][1], {5.5f, 1.5f}, "arc start");
    expect_near(undo.lines[0].back(), {-5.5f, 1.5f}, "arc end");
    // Both wings start 3 above the arc's end at (−5.5, 1.5), one 3 to its left and one 3 to its
    // right, so the head points down.
    expect_near(undo.lines[1][1], {-8.5f, -1.5f}, "head, left wing");
    expect_near(undo.lines[2][1], {-2.5f, -1.5f}, "head, right wing");
    auto redo = icon_shape(1, c);
    for (size_t l = 0; l < undo.lines.size(); ++l)
        for (size_t i = 0; i < undo.lines[l].size(); ++i)
            expect_near(redo.lines[l][i], {-undo.lines[l][i].x, undo.lines[l][i].y}, "mirror");
    // The circular arrow's head sits on its first point.
    auto again = icon_shape(2, c);
    // Unlike undo, this line is the bare arc with no extra start point, hence 17 points and not
    // 18.
    ASSERT_EQ(again.lines[0].size(), 17u);
    expect_near(again.lines[1][0], again.lines[0][0], "head at the start");
    expect_near(again.lines[2][1], {again.lines[0][0].x + 0.5f, again.lines[0][0].y + 3.5f}, "second wing");
}

}  // namespace
