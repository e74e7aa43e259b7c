/*
 * Checks the kit's colour arithmetic against worked values: blending two colours, converting
 * between premultiplied bytes and the straight alpha used by the renderer and by documents, and
 * unpacking the accent. The first two tests run tables through a loop, while the others state
 * their expectations one by one. No GUI context is set up, but the accent test writes to the
 * theme's global ACCENT.
 */
#include "app/kit/color.h"

#include <gtest/gtest.h>

#include "app/shell/theme.h"

namespace {

using app::widgets::Rgba;

TEST(KitColour, LerpInterpolatesStoredBytesThenPremultiplies) {
    struct Case {
        // The ends carry straight alpha, while want is premultiplied. At t 0.3 red goes 217 + 38 ·
        // 0.3 = 228.4, stored as 228, and green 217 − 158 · 0.3 = 169.6, stored as 170.
        Rgba a, b;
        float t;
        Rgba want;
    };
    const Case cases[] = {
        {{74, 74, 77, 255}, {0, 122, 255, 255}, 0.0f, {74, 74, 77, 255}},
        {{74, 74, 77, 255}, {0, 122, 255, 255}, 1.0f, {0, 122, 255, 255}},
        // Halves go away from zero: 37.0, 98.0, 166.0.
        {{74, 74, 77, 255}, {0, 122, 255, 255}, 0.5f, {37, 98, 166, 255}},
        {{0, 0, 0, 255}, {255, 255, 255, 255}, 0.5f, {128, 128, 128, 255}},
        // Opaque ends stay opaque at every t.
        {{217, 217, 220, 255}, {255, 59, 48, 255}, 0.3f, {228, 170, 168, 255}},
        // Alpha 0 is transparent whatever the colour.
        {{255, 0, 0, 0}, {0, 255, 0, 0}, 0.5f, {0, 0, 0, 0}},
        // A partial alpha premultiplies the interpolated colour: (255, 255, 255) at alpha 128.
        {{255, 255, 255, 0}, {255, 255, 255, 255}, 0.5f, {128, 128, 128, 128}},
        // t beyond 1 is clamped per byte.
        {{0, 0, 0, 255}, {200, 200, 200, 255}, 2.0f, {255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        const Rgba got = app::widgets::lerp_color(c.a, c.b, c.t);
        EXPECT_EQ(got, c.want) << "t " << c.t << " gave " << int(got.r) << "," << int(got.g) << "," << int(got.b)
                               << "," << int(got.a);
    }
}

// A row is checked in both directions, so its colour has to survive the rounding. For (64, 32, 0)
// at alpha 128, 64 · 255 / 128 = 127.5 becomes 128 and 63.75 becomes 64; multiplying back gives
// 64.25 and 32.1, which round to the starting bytes.
TEST(KitColour, PremultipliedBytesBecomeStraightAlphaForTheRendererAndBack) {
    struct Case {
        Rgba premul;
        ImU32 straight;
    };
    const Case cases[] = {
        {app::widgets::white_alpha(22), IM_COL32(255, 255, 255, 22)},
        {app::widgets::black_alpha(30), IM_COL32(0, 0, 0, 30)},
        {app::widgets::white_alpha(16), IM_COL32(255, 255, 255, 16)},
        {{0, 0, 0, 0}, IM_COL32(0, 0, 0, 0)},
        {{58, 58, 60, 255}, IM_COL32(58, 58, 60, 255)},
        {{64, 32, 0, 128}, IM_COL32(128, 64, 0, 128)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::widgets::to_imgui(c.premul), c.straight);
        EXPECT_EQ(app::widgets::from_imgui(c.straight), c.premul);
    }
    // Channels above alpha (not a valid premultiplied colour) are clamped.
    EXPECT_EQ(app::widgets::to_imgui({200, 0, 0, 100}), IM_COL32(255, 0, 0, 100));
}

TEST(KitColour, DocumentColoursPremultiplyForTheSwatchAndComeBackByTheEditRule) {
    using project::model::Color;
    EXPECT_EQ(app::widgets::premultiply(Color::rgba(255, 255, 255, 128)), (Rgba{128, 128, 128, 128}));
    EXPECT_EQ(app::widgets::premultiply(Color::rgba(10, 20, 30, 255)), (Rgba{10, 20, 30, 255}));
    EXPECT_EQ(app::widgets::premultiply(Color::rgba(10, 20, 30, 0)), (Rgba{0, 0, 0, 0}));
    // channel · 255 / a + 0.5, truncated, at most 255.
    EXPECT_EQ(app::widgets::unpremultiply({128, 64, 1, 128}), Color::rgba(255, 128, 2, 128));
    EXPECT_EQ(app::widgets::unpremultiply({200, 0, 0, 100}), Color::rgba(255, 0, 0, 100));
    // Opaque and transparent colours keep their channels.
    EXPECT_EQ(app::widgets::unpremultiply({1, 2, 3, 255}), Color::rgba(1, 2, 3, 255));
    // With alpha 0 there is nothing to divide by, so the channels pass through. The pair is
    // therefore no round trip here: premultiply turns (10, 20, 30) at alpha 0 into zeros.
    EXPECT_EQ(app::widgets::unpremultiply({1, 2, 3, 0}), Color::rgba(1, 2, 3, 0));
}

// ACCENT holds red in its top byte and alpha in its lowest. The first value has alpha 0x00 and
// must still read as 255; the second assignment fails if accent() remembers an earlier value.
// ACCENT is left at 0x007AFFFF, which agrees with the (0, 122, 255) the gallery test probes on a
// switch that is on.
TEST(KitColour, TheAccentIsReadOnEveryUseWithAlphaForcedOpaque) {
    app::theme::ACCENT = 0xFF950000;
    EXPECT_EQ(app::widgets::accent(), (Rgba{0xff, 0x95, 0x00, 255}));
    app::theme::ACCENT = 0x007AFFFF;
    EXPECT_EQ(app::widgets::accent(), (Rgba{0, 0x7a, 0xff, 255}));
}

}  // namespace
