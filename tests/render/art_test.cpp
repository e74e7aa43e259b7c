/*
 * Checks the built-in wallpapers and cursor images by reading single pixels at places where the
 * geometry fixes the colour, instead of comparing with stored pictures. The table test settles how
 * ids become indexes, and later tests lean on that: an unknown id must draw the same bytes as
 * aurora, and the index feeds the formula that locates a streak. Cursor tests work from the fixed
 * image sizes and hotspots.
 */
#include "render/art.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

using render::art::wallpaper;
using render::art::wallpaper_with_workers;

const uint8_t* px(const render::Image& img, uint32_t x, uint32_t y) {
    // Rows are packed without padding at four bytes a pixel: in a 1920 wide image, (960, 600)
    // starts at byte (600 * 1920 + 960) * 4 = 4611840. There is no bounds check, so x and y must
    // lie inside the image.
    return &img.pixels[(size_t(y) * img.width + x) * 4];
}

void expect_rgb_near(const uint8_t* p, int r, int g, int b) {
    EXPECT_NEAR(p[0], r, 1);
    EXPECT_NEAR(p[1], g, 1);
    EXPECT_NEAR(p[2], b, 1);
    EXPECT_EQ(p[3], 255);
}

TEST(Wallpaper, Table) {
    auto t = render::art::wallpaper_table();
    ASSERT_EQ(t.size(), 10u);
    EXPECT_EQ(t[0].id, "aurora");
    EXPECT_EQ(t[9].name, "Snow");
    // The lookup is case-sensitive, and a miss gives 0, which is also aurora's place, so a caller
    // cannot tell the two apart by the index.
    for (std::string_view id : {"Aurora", "", "forest"}) EXPECT_EQ(render::art::wallpaper_index(id), 0u) << id;
    EXPECT_EQ(render::art::wallpaper_index("graphite"), 8u);
}

TEST(Wallpaper, AuroraPixels) {
    auto img = wallpaper("aurora", 1920, 1200);
    ASSERT_TRUE(img.has_value());
    ASSERT_EQ(img->pixels.size(), 1920u * 1200 * 4);
    expect_rgb_near(px(*img, 0, 0), 16, 27, 61);
    expect_rgb_near(px(*img, 960, 600), 39, 108, 230);
    // Unknown ids draw aurora.
    EXPECT_EQ(*wallpaper("forest", 64, 40), *wallpaper("aurora", 64, 40));
    EXPECT_EQ(*wallpaper("Aurora", 64, 40), *wallpaper("", 64, 40));
    EXPECT_NE(*wallpaper("ocean", 64, 40), *wallpaper("aurora", 64, 40));
}

TEST(Wallpaper, SameWithAnyWorkerCount) {
    for (auto [w, h] : {std::pair{1920u, 1200u}, std::pair{97u, 13u}, std::pair{5u, 3u}}) {
        auto one = wallpaper_with_workers("sunset", w, h, 1);
        ASSERT_TRUE(one.has_value());
        // The single-worker image is the reference. 16 workers outnumber the 13 and 3 rows of the
        // smaller images, and 13 rows do not divide evenly among 4.
        for (unsigned n : {4u, 16u}) EXPECT_EQ(*wallpaper_with_workers("sunset", w, h, n), *one) << w << "x" << h;
    }
}

TEST(Wallpaper, SmallAndEmptySizes) {
    // A zero side is a valid request that yields an empty image with its width kept, not an error.
    auto e = wallpaper("mint", 7, 0);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->width, 7u);
    EXPECT_EQ(e->height, 0u);
    EXPECT_TRUE(e->pixels.empty());
    for (std::string_view id : {"mint", "ember", "lagoon"}) {
        auto one = wallpaper(id, 1, 1);
        ASSERT_TRUE(one.has_value());
        ASSERT_EQ(one->pixels.size(), 4u);
        EXPECT_EQ(one->pixels[3], 255);
    }
}

TEST(Wallpaper, HugeSizesAreRefused) {
    auto r = wallpaper("aurora", 40000, 40000);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find("larger than"), std::string::npos);
    // One side at the uint32_t maximum: here h + 1 would wrap to 0 in 32 bits.
    EXPECT_FALSE(wallpaper("aurora", 1, 4294967295u).has_value());
}

TEST(Wallpaper, StreakTones) {
    // The middle ribbon in column 0 (t = 0): its centre and half width for the row's phase.
    auto brightness = [](const uint8_t* p) { return int(p[0]) + p[1] + p[2]; };
    for (auto [id, darker] : {std::pair{"snow", true}, std::pair{"graphite", false}}) {
        const size_t index = render::art::wallpaper_index(id);
        // Graphite has index 8, so q = 4.86, centre is about 0.4625 and half about 0.069. The
        // samples are then row 185 inside the ribbon and row 224, just past its edge.
        const double q = index * 0.37 + 1.9, tau = 6.283185307179586;
        const double centre = 0.09 * std::sin(tau * q) + 0.5 + 0.035 * std::sin(tau * 1.3 * q);
        const double half = 0.055 + 0.025 * std::sin(tau * 0.7 * q);
        auto img = wallpaper(id, 400, 400);
        ASSERT_TRUE(img.has_value());
        const int in = brightness(px(*img, 0, uint32_t(centre * 400)));
        const int out = brightness(px(*img, 0, uint32_t((centre + half + 0.03) * 400)));
        if (darker) {
            EXPECT_LT(in, out - 30) << id;
        } else {
            EXPECT_GT(in, out + 30) << id;
        }
    }
}

TEST(Cursor, Names) {
    auto arrow = render::art::vector_cursor(std::nullopt);
    EXPECT_EQ(arrow.image.width, 126u);
    EXPECT_EQ(arrow.image.height, 168u);
    EXPECT_DOUBLE_EQ(arrow.hotspot[0], 24.0 / 126.0);
    EXPECT_DOUBLE_EQ(arrow.hotspot[1], 24.0 / 168.0);
    EXPECT_DOUBLE_EQ(arrow.height, 1.4);
    // Names are case-sensitive here too: "IBeam" falls back to the arrow, while "ibeam" has its
    // own image.
    for (std::string_view name : {"arrow", "pointingHand", "IBeam"})
        EXPECT_EQ(render::art::vector_cursor(name).image, arrow.image) << name;
    auto ibeam = render::art::vector_cursor("ibeam");
    EXPECT_EQ(ibeam.image.width, 102u);
    EXPECT_EQ(ibeam.image.height, 156u);
    EXPECT_DOUBLE_EQ(ibeam.height, 1.0);
    EXPECT_DOUBLE_EQ(ibeam.hotspot[0], 0.5);
}

TEST(Cursor, ArrowLooks) {
    auto a = render::art::vector_cursor("arrow").image;
    // Unit (2, 8) lies well inside the arrow: pixel (36, 72).
    const uint8_t* inside = px(a, 36, 72);
    EXPECT_EQ(inside[0], 0);
    EXPECT_EQ(inside[3], 255);
    // Just left of the left edge x = 0, inside the outline ring: x = -0.6 units.
    const uint8_t* ring = px(a, 20, 72);
    EXPECT_EQ(ring[0], 255);
    EXPECT_EQ(ring[3], 255);
    // Far from the shape: transparent.
    EXPECT_EQ(px(a, 120, 2)[3], 0);
    EXPECT_EQ(px(a, 2, 165)[3], 0);
    // Below the arrow's bottom tip, the shadow: partly opaque black.
    const uint8_t* shadow = px(a, 24 + 8 * 6 - 6, 24 + int(19.4 * 6) + 12);
    // The sampled pixel is (66, 152), as int(19.4 * 6) is 116.
    EXPECT_EQ(shadow[0], 0);
    EXPECT_GT(shadow[3], 0);
    EXPECT_LT(shadow[3], 255);
}

TEST(Cursor, Touch) {
    auto t = render::art::touch_cursor();
    ASSERT_EQ(t.image.width, 96u);
    ASSERT_EQ(t.image.height, 96u);
    const uint8_t* c = px(t.image, 48, 48);
    // Colours are premultiplied: 63 at alpha 114 is a straight grey of about 141.
    EXPECT_EQ(c[0], 63);
    EXPECT_EQ(c[1], 63);
    EXPECT_EQ(c[2], 63);
    EXPECT_EQ(c[3], 114);
    for (auto [x, y] : {std::pair{0u, 0u}, std::pair{95u, 0u}, std::pair{0u, 95u}, std::pair{95u, 95u}})
        EXPECT_EQ(px(t.image, x, y)[3], 0);
    // The ring's peak, 28 px right of the centre: white.
    EXPECT_GT(px(t.image, 48 + 27, 48)[0], 200);
    EXPECT_DOUBLE_EQ(t.height, 1.4);
}

}  // namespace
