/*
 * Checks text from cache key to pixels: hashing, rounding of sizes and radii, image dimensions,
 * glyph coverage, panels and refusal of oversized input. Rendering has three outcomes, namely an
 * error, a success without an image for empty text, and a success with a premultiplied RGBA image.
 * The rasterizer is also driven directly with simple shapes whose areas are known, so that a fault
 * in coverage can be told apart from one in fonts or layout.
 */
#include "render/text.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

using render::text::TextCache;

// For text that must give an image. The outer result carries an error and the inner optional is
// empty when there is nothing to draw, so both are checked before the image is returned.
render::Image must_render(const TextCache& tc, std::string_view text, bool keycap, bool backdrop, float size,
                          float radius = 0.0f) {
    auto r = tc.render(text, keycap, backdrop, size, radius);
    EXPECT_TRUE(r.has_value()) << r.error().joined();
    EXPECT_TRUE(r->has_value());
    return r->value_or(render::Image{});
}

const uint8_t* px(const render::Image& img, uint32_t x, uint32_t y) { return &img.pixels[(size_t(y) * img.width + x) * 4]; }

TEST(TextKey, SipHashReferenceVector) {
    // The SipHash-2-4 paper's vectors (key 00..0f) check the shared core.
    uint8_t msg[15];
    for (int i = 0; i < 15; ++i) msg[i] = uint8_t(i);
    // The key bytes 00 to 0f are read as two little-endian words, so byte 00 ends up lowest in k0
    // and byte 08 lowest in k1.
    const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    EXPECT_EQ(render::text::siphash(k0, k1, msg, 0, 2, 4), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(render::text::siphash(k0, k1, msg, 1, 2, 4), 0x74f839c593dc67fdULL);
    // Fifteen bytes make one full 8-byte word and a tail of seven, so both the block loop and the
    // longest tail take part.
    EXPECT_EQ(render::text::siphash(k0, k1, msg, 15, 2, 4), 0xa129ca6149be45e5ULL);
}

TEST(TextKey, KnownKeys) {
    // Fixed results pin the key's exact layout: a change in field order, width or hash rounds
    // fails here even if keys still differ from each other.
    EXPECT_EQ(render::text::key("Hello", 20, false, false, 0), 0xc59694c8437489b9ULL);
    EXPECT_EQ(render::text::key("⌘ Shift A", 48, true, true, 3), 0x450659fe465b9fa8ULL);
    EXPECT_EQ(render::text::key("A", 4, true, false, 4294967295u), 0x26a795abb58e3433ULL);
    // Every field takes part.
    const uint64_t base = render::text::key("Hi", 20, false, false, 0);
    EXPECT_NE(render::text::key("Hi", 21, false, false, 0), base);
    EXPECT_NE(render::text::key("Hi", 20, true, false, 0), base);
    EXPECT_NE(render::text::key("Hi", 20, false, true, 0), base);
    EXPECT_NE(render::text::key("Hi", 20, false, false, 1), base);
}

TEST(TextKey, LayerRounding) {
    struct Case {
        double in;
        uint32_t size, radius;
    };
    // Halves round up, as 10.5 to 11, and huge values stop at the largest 32-bit number. Size has
    // a floor of 4 and radius a floor of 0, so 2.4 gives 4 and 2, and NaN gives both floors.
    const Case cases[] = {
        {2.4, 4, 2},   {10.5, 11, 11}, {2.6, 4, 3},       {3.4, 4, 3},          {-5.0, 4, 0},
        {NAN, 4, 0},   {0.0, 4, 0},    {1e12, 4294967295u, 4294967295u}, {-0.4, 4, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(render::text::layer_size(c.in), c.size) << c.in;
        EXPECT_EQ(render::text::layer_radius(c.in), c.radius) << c.in;
    }
}

TEST(TextImage, Sizes) {
    TextCache tc;
    struct Case {
        std::string_view text;
        bool keycap;
        float size;
        uint32_t w, h;
    };
    // At size 20 a keycap adds 8 px to the width and 6 px to the height, while the height without
    // it is the same for one letter as for a word.
    const Case cases[] = {
        {"Hello", false, 20, 65, 34},
        {"Hello", true, 20, 73, 40},
        {"A", false, 20, 37, 34},
    };
    for (const auto& c : cases) {
        auto img = must_render(tc, c.text, c.keycap, false, c.size);
        EXPECT_EQ(img.width, c.w) << c.text << " keycap " << c.keycap;
        EXPECT_EQ(img.height, c.h) << c.text << " keycap " << c.keycap;
        EXPECT_EQ(img.pixels.size(), size_t(c.w) * c.h * 4);
    }
}

TEST(TextImage, EmptyTextGivesNoImage) {
    TextCache tc;
    // Asking for a keycap and a backdrop does not change this: without text no panel is drawn
    // either.
    auto r = tc.render("", true, true, 20, 0);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
}

TEST(TextImage, GlyphsAreWhiteAndPremultiplied) {
    TextCache tc;
    auto img = must_render(tc, "I", false, false, 40);
    // The stem of an I sits in the middle of the line; the margins are clear.
    uint32_t opaque = 0;
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x) {
            const uint8_t* p = px(img, x, y);
            EXPECT_TRUE(p[0] == p[3] && p[1] == p[3] && p[2] == p[3]);  // white, premultiplied
            if (p[3] == 255) ++opaque;
        }
    EXPECT_GT(opaque, 40u);
    EXPECT_EQ(px(img, 0, 0)[3], 0);
    EXPECT_EQ(px(img, img.width / 2, img.height / 2)[3], 255);
}

TEST(TextImage, GlyphAreaMatchesItsInk) {
    // Exact-area coverage: an upright stem's total coverage is its area.
    TextCache tc;
    auto img = must_render(tc, "l", false, false, 100);
    double sum = 0;
    // Starts at byte 3 and steps by 4 to read alpha only. Each value over 255 is the covered part
    // of one pixel, so the sum is an area in pixels.
    for (size_t i = 3; i < img.pixels.size(); i += 4) sum += img.pixels[i] / 255.0;
    const auto& f = fonts::font();
    fonts::GlyphBox box;
    // Only the bounding box is wanted, so this sink drops the path itself.
    struct Null : fonts::OutlineSink {
        void move_to(float, float) override {}
        void line_to(float, float) override {}
        void quad_to(float, float, float, float) override {}
        void cubic_to(float, float, float, float, float, float) override {}
    } sink;
    ASSERT_TRUE(f.outline(f.glyph(U'l'), box, sink));
    // k turns the font's units into pixels at size 100; both sides of the box are scaled, so it
    // enters the area twice.
    const double k = 100.0 / 2478.0;
    const double area = (box.x_max - box.x_min) * k * (box.y_max - box.y_min) * k;  // 'l' is a plain bar
    EXPECT_NEAR(sum, area, area * 0.02);
}

TEST(TextImage, Panels) {
    TextCache tc;
    // Keycap panel: dark fill with round ends; corners clear.
    auto kc = must_render(tc, "K", true, true, 20);
    const uint8_t* corner = px(kc, 0, 0);
    EXPECT_EQ(corner[3], 0);
    const uint8_t* mid_left = px(kc, 3, kc.height / 2);  // inside the fill, left of the glyph
    // 0.82 × 255 is 209.1. Colours are stored already multiplied by alpha, so red is 0.08 × 0.82 ×
    // 255, about 17.
    EXPECT_NEAR(mid_left[3], 209, 1);                    // 0.82
    EXPECT_NEAR(mid_left[0], 17, 1);                     // 0.08 × 0.82 premultiplied
    EXPECT_NEAR(mid_left[2], 19, 1);                     // 0.09 × 0.82
    // The white inner ring one pixel inside the left edge.
    EXPECT_GT(px(kc, 1, kc.height / 2)[0], mid_left[0]);

    // Caption panel: black at 0.62, corners 0.45 × size.
    auto cap = must_render(tc, " ", false, true, 20);
    EXPECT_EQ(px(cap, cap.width / 2, cap.height / 2)[3], 158);
    EXPECT_EQ(px(cap, cap.width / 2, cap.height / 2)[0], 0);
    EXPECT_EQ(px(cap, 0, 0)[3], 0);
    // An explicit radius wins; square corners with a tiny one.
    auto sq = must_render(tc, " ", false, true, 20, 0.01f);
    EXPECT_EQ(px(sq, 0, 0)[3], 158);

    // Spaces without a panel: a fully transparent image.
    auto clear = must_render(tc, "   ", false, false, 20);
    for (uint8_t b : clear.pixels) ASSERT_EQ(b, 0);
}

TEST(TextImage, MissingCharacterDrawsTheMissingGlyph) {
    TextCache tc;
    auto img = must_render(tc, "\U0010FFFD", false, false, 30);
    uint32_t inked = 0;
    // Counts pixels with any coverage at all, since it matters only that something visible is
    // drawn.
    for (size_t i = 3; i < img.pixels.size(); i += 4) inked += img.pixels[i] > 0;
    EXPECT_GT(inked, 20u);
}

TEST(TextImage, OversizedTextIsRefusedBeforeAllocating) {
    TextCache tc;
    auto r = tc.render("A very long callout text", false, true, 4294967295.0f, 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find("larger than the largest texture"), std::string::npos);
    // Here the size is ordinary and the length alone makes the image too wide.
    std::string long_text(20000, 'W');
    EXPECT_FALSE(tc.render(long_text, false, false, 20, 0).has_value());
    EXPECT_FALSE(tc.render("x", false, false, std::nanf(""), 0).has_value());
    // The last argument is the largest side allowed. Text at size 20 is 34 px high, as in the
    // Sizes test, so it fits within 100 but not within 20.
    EXPECT_TRUE(tc.render("x", false, false, 20, 0, 100).has_value());
    EXPECT_FALSE(tc.render("x", false, false, 20, 0, 20).has_value());
}

TEST(TextImage, RasterizerCoversExactAreas) {
    struct Case {
        float x0, y0, x1, y1, x2, y2;  // a triangle
        double area;
    };
    // The expected areas are half of base times height: 7 × 7 / 2 = 24.5, 9 × 9 / 2 = 40.5 and 10
    // × 10 / 2 = 50.
    const Case cases[] = {
        {0.5f, 0.5f, 7.5f, 0.5f, 0.5f, 7.5f, 24.5},
        {1.25f, 0.0f, 9.0f, 9.0f, 0.0f, 9.0f, 40.5},
        {0.0f, 0.0f, 10.0f, 0.0f, 10.0f, 10.0f, 50.0},  // touches the right edge
    };
    for (const auto& c : cases) {
        render::text::Rasterizer r(10, 10);
        r.line(c.x0, c.y0, c.x1, c.y1);
        r.line(c.x1, c.y1, c.x2, c.y2);
        // The third edge returns to the first point; coverage is only meaningful for a closed
        // outline.
        r.line(c.x2, c.y2, c.x0, c.y0);
        double sum = 0;
        r.for_each([&](uint32_t, uint32_t, float a) { sum += a; });
        EXPECT_NEAR(sum, c.area, 1e-3);
    }
    // A full square leaves nothing behind past its last row.
    render::text::Rasterizer sq(4, 4);
    sq.line(0, 0, 4, 0);
    sq.line(4, 0, 4, 4);
    sq.line(4, 4, 0, 4);
    sq.line(0, 4, 0, 0);
    // The square's edges lie exactly on the grid's border, so each pixel visited must be fully
    // covered.
    sq.for_each([&](uint32_t, uint32_t, float a) { EXPECT_NEAR(a, 1.0f, 1e-6); });
}

}  // namespace
