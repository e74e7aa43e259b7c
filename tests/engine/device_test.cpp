/*
 * Checks the shapes that draw a device around a screen rectangle. parts() gives them in a fixed
 * order, which the tests index by number, and body() gives the outer rectangle with its corner
 * radius. The expected numbers are worked out from the size of the screen.
 */
#include "engine/device.h"

#include <gtest/gtest.h>

namespace {

using engine::device::body;
using engine::device::Part;
using engine::device::parts;
using util::geom::Rect;
using project::model::DeviceFrame;

void expect_box(const Part& p, double x, double y, double w, double h) {
    EXPECT_NEAR(p.x, x, 1e-9);
    EXPECT_NEAR(p.y, y, 1e-9);
    EXPECT_NEAR(p.w, w, 1e-9);
    EXPECT_NEAR(p.h, h, 1e-9);
}

TEST(Device, NoneHasNoParts) {
    EXPECT_TRUE(parts(DeviceFrame::None, Rect{0, 0, 100, 100}).empty());
    // Without a frame the optional is empty, so a caller has to test it before use.
    EXPECT_FALSE(body(DeviceFrame::None, Rect{0, 0, 100, 100}).has_value());
}

TEST(Device, Phone) {
    const Rect screen{100, 50, 390, 844};
    const auto ps = parts(DeviceFrame::Phone, screen);
    ASSERT_EQ(ps.size(), 5u);
    const Part& b = ps[3];
    // The border is 5% of the width, 19.5 on each side: 390 + 39 = 429 and 844 + 39 = 883.
    expect_box(b, 80.5, 30.5, 429, 883);
    EXPECT_NEAR(b.radius, 78, 1e-9);
    EXPECT_NEAR(b.rim, 2, 1e-9);
    EXPECT_EQ(b.top_color, (std::array<uint8_t, 4>{0x2e, 0x2e, 0x32, 255}));
    EXPECT_EQ(b.rim_color, (std::array<uint8_t, 4>{0x86, 0x87, 0x8c, 255}));
    EXPECT_FALSE(b.front);
    // Buttons stick out by o = 4.68 and overlap the body by 2e = 1.
    expect_box(ps[0], 100 - 19.5 - 4.68, 30.5 + 0.18 * 883, 5.68, 88.3);
    expect_box(ps[2], 100 - 19.5 + 429 - 1, 30.5 + 0.24 * 883, 5.68, 0.14 * 883);
    EXPECT_TRUE(ps[4].front);
    // This part lies in front of the screen and is centred on it: the middle is 100 + 390 / 2,
    // less half of its own width of 117.
    expect_box(ps[4], 100 + 195 - 58.5, 50 + 11.7, 117, 33.15);

    const auto bd = body(DeviceFrame::Phone, screen);
    ASSERT_TRUE(bd.has_value());
    EXPECT_NEAR(bd->first.w, 429, 1e-9);
    EXPECT_NEAR(bd->second, 78, 1e-9);
}

TEST(Device, Laptop) {
    const Rect screen{0, 0, 1000, 600};
    const auto ps = parts(DeviceFrame::Laptop, screen);
    ASSERT_EQ(ps.size(), 4u);
    // The sides and the top add 21 and the bottom adds 27, so the height is 21 + 600 + 27 = 648.
    expect_box(ps[0], -21, -21, 1042, 648);
    EXPECT_NEAR(ps[0].rim, 1.5, 1e-9);  // 2.5 x max(0.6, 0.5)
    // The base starts 3.15 above the lower edge of the body at 627, so the two overlap.
    expect_box(ps[1], -81, 600 + 27 - 3.15, 1162, 21);
    expect_box(ps[2], 420, 600 + 27 - 3.15, 160, 6.72);
    // Centred in the strip of 21 above the screen, at -10.5.
    expect_box(ps[3], 500 - 4.2, -10.5 - 4.2, 8.4, 8.4);
    EXPECT_EQ(ps[1].top_color, (std::array<uint8_t, 4>{0xe6, 0xe7, 0xea, 255}));
    const auto bd = body(DeviceFrame::Laptop, screen);
    ASSERT_TRUE(bd.has_value());
    EXPECT_NEAR(bd->first.w, 1042, 1e-9);
    EXPECT_NEAR(bd->second, 27, 1e-9);
}

TEST(Device, Tablet) {
    const auto ps = parts(DeviceFrame::Tablet, Rect{10, 10, 800, 1000});
    ASSERT_EQ(ps.size(), 2u);
    // The border is 6% of 800, so 48 on each side: 10 - 48 = -38 and 800 + 96 = 896.
    expect_box(ps[0], -38, -38, 896, 1096);
    EXPECT_NEAR(ps[0].radius, 60, 1e-9);
    EXPECT_NEAR(ps[0].rim, 2.4, 1e-9);
    // Centred in the top border: 10 - 48 / 2 = -14.
    expect_box(ps[1], 410 - 6.4, 10 - 24 - 6.4, 12.8, 12.8);
    EXPECT_NEAR(body(DeviceFrame::Tablet, Rect{10, 10, 800, 1000})->first.h, 1096, 1e-9);
}

}  // namespace
