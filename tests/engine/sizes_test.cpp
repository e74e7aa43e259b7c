/*
 * Checks how a recording's pixel size and its Style turn into a layout: crop, inset, device
 * margins, padding, canvas size and fill scale, plus the pan that keeps a reframed rectangle
 * within a view. The layout tests start from a neutral Style, change a few fields, construct Sizes
 * and read the results straight from it. The tests share no state, so their order does not matter.
 */
#include "engine/sizes.h"

#include <gtest/gtest.h>

#include <cmath>

#include "project/style.h"

namespace {

using util::geom::Rect;
using engine::sizes::Sizes;
using project::model::Aspect;
using project::model::DeviceFrame;
using project::model::Style;

// Zeroes the inset and clears device and aspect, so defaults in Style cannot shift the numbers
// expected below.
Style plain(double padding = 0) {
    Style s;
    s.padding = padding;
    s.inset.padding = 0;
    s.device = DeviceFrame::None;
    s.aspect = Aspect{};
    return s;
}

Style with_ratio(Style s, uint32_t w, uint32_t h) {
    s.aspect = Aspect{Aspect::Ratio{w, h}};
    return s;
}

TEST(Sizes, PlainRecordingIsItsOwnCanvas) {
    const Sizes z(plain(), 1920, 1080);
    EXPECT_EQ(z.window_w, 1920);
    EXPECT_EQ(z.window_h, 1080);
    EXPECT_EQ(z.canvas_w, 1920);
    EXPECT_EQ(z.canvas_h, 1080);
    EXPECT_EQ(z.padding_px, 0);
    EXPECT_EQ(z.inner_w, 1920);
    EXPECT_EQ(z.inner_h, 1080);
    EXPECT_EQ(z.window_x, 0);
    EXPECT_EQ(z.window_y, 0);
    EXPECT_EQ(z.fill, 1);
    EXPECT_EQ(z.source_w, 1920);
}

TEST(Sizes, PaddingAndAspectRatio) {
    const Sizes p(plain(5), 1920, 1080);
    // 75 is 5 percent of 1500, the mean of 1920 and 1080. It is added on both sides, giving 1920 +
    // 150 = 2070 and 1080 + 150 = 1230. window_x stays 0 because window positions are measured
    // inside the padding.
    EXPECT_EQ(p.padding_px, 75);
    EXPECT_EQ(p.canvas_w, 2070);
    EXPECT_EQ(p.canvas_h, 1230);
    EXPECT_EQ(p.fill, 1);
    EXPECT_EQ(p.window_x, 0);

    const Sizes v(with_ratio(plain(5), 9, 16), 1920, 1080);
    EXPECT_EQ(v.canvas_w, 2070);
    // The width is kept and the height grows to 2070 * 16 / 9 = 3680. Without the padding 3530
    // remains, so the window, 1080 high, must be scaled by 3530 / 1080 to cover it.
    EXPECT_NEAR(v.canvas_h, 3680, 1e-9);
    EXPECT_NEAR(v.fill, 3530.0 / 1080.0, 1e-9);
    EXPECT_NEAR(v.fill, 3.2685, 1e-4);
    EXPECT_NEAR(v.window_y, (3530.0 - 1080.0) / 2, 1e-9);

    const Sizes same(with_ratio(plain(), 16, 9), 1920, 1080);
    EXPECT_EQ(same.canvas_w, 1920);
    EXPECT_EQ(same.canvas_h, 1080);

    // Landscape with padding keeps its natural size; without padding it fills.
    const Sizes wide(with_ratio(plain(5), 21, 9), 1920, 1080);
    EXPECT_EQ(wide.canvas_h, 1230);
    EXPECT_NEAR(wide.canvas_w, 1230.0 * 21 / 9, 1e-9);
    EXPECT_EQ(wide.fill, 1);
    const Sizes wide0(with_ratio(plain(0), 21, 9), 1920, 1080);
    // The canvas widens to 1080 * 21 / 9 = 2520, and 2520 / 1920 gives a fill of 1.3125.
    EXPECT_NEAR(wide0.fill, 1080.0 * 21 / 9 / 1920, 1e-12);
}

TEST(Sizes, DeviceMarginsCropAndInset) {
    Style s = plain();
    s.device = DeviceFrame::Laptop;
    const Sizes l(s, 1000, 600);
    EXPECT_NEAR(l.chrome_left, 81, 1e-9);
    EXPECT_NEAR(l.chrome_right, 81, 1e-9);
    EXPECT_NEAR(l.chrome_top, 21, 1e-9);
    EXPECT_NEAR(l.chrome_bottom, 48, 1e-9);
    // Device margins enlarge the canvas, 1000 + 81 + 81 = 1162 and 600 + 21 + 48 = 669, and push
    // the window in by the left and top ones.
    EXPECT_NEAR(l.canvas_w, 1162, 1e-9);
    EXPECT_NEAR(l.canvas_h, 669, 1e-9);
    EXPECT_NEAR(l.window_x, 81, 1e-9);
    EXPECT_NEAR(l.window_y, 21, 1e-9);

    s.device = DeviceFrame::Phone;
    const Sizes ph(s, 1000, 600);
    EXPECT_NEAR(ph.chrome_left, 37.2, 1e-9);
    EXPECT_NEAR(ph.chrome_top, 30, 1e-9);
    s.device = DeviceFrame::Tablet;
    const Sizes tb(s, 1000, 600);
    EXPECT_NEAR(tb.chrome_bottom, 36, 1e-9);

    Style c = plain();
    c.crop = Rect{0.25, 0.5, 0.5, 0.25};
    c.inset.padding = 10;
    const Sizes cz(c, 1000, 800);
    // Crop values are fractions of the source: 0.25 * 1000 = 250 across, 0.5 * 800 = 400 down.
    EXPECT_EQ(cz.crop_x, 250);
    EXPECT_EQ(cz.crop_y, 400);
    EXPECT_EQ(cz.crop_w, 500);
    EXPECT_EQ(cz.crop_h, 200);
    EXPECT_EQ(cz.inset_width, 10);
    // The inset surrounds the cropped area on both sides: 500 + 2 * 10 = 520.
    EXPECT_EQ(cz.window_w, 520);
    EXPECT_EQ(cz.window_h, 220);
}

TEST(Sizes, NegativeOrNanPaddingAndInsetCountAsZero) {
    // NaN needs its own case because it compares false with everything, so a plain "less than
    // zero" test would let it through.
    for (double bad : {-3.0, double(NAN)}) {
        Style s = plain();
        s.padding = bad;
        s.inset.padding = bad;
        const Sizes z(s, 1920, 1080);
        EXPECT_EQ(z.padding_px, 0);
        EXPECT_EQ(z.inset_width, 0);
        EXPECT_EQ(z.canvas_w, 1920);
    }
}

TEST(Sizes, DegenerateInputStillReturns) {
    const Sizes z(plain(), 0, 0);
    EXPECT_EQ(z.canvas_w, 0);
    const Sizes r(with_ratio(plain(), 16, 0), 1920, 1080);  // infinite ratio
    (void)r;
}

TEST(Sizes, ReframePan) {
    const Sizes z(plain(), 1920, 1080);
    // Exactly the view: no room to move.
    auto [dx, dy] = Sizes::reframe_pan(z, Rect{0, 0, 1000, 500}, 1000, 500, 10, 490);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    // Twice as wide, focus at its right edge: right edges aligned.
    auto [wx, wy] = Sizes::reframe_pan(z, Rect{0, 0, 2000, 500}, 1000, 500, 2000, 250);
    // Centring the focus would take 500 - 2000 = -1500, but the pan stops at -1000, where the
    // right edge meets the view's.
    EXPECT_EQ(wx, -1000);
    EXPECT_EQ(wy, 0);
    // Narrower than the view: it stays inside whatever the focus.
    for (double f : {-500.0, 0.0, 300.0, 900.0, 5000.0}) {
        const Rect r{100, 0, 400, 500};
        const double d = Sizes::reframe_pan(z, r, 1000, 500, f, 0).first;
        EXPECT_GE(r.x + d, 0);
        EXPECT_LE(r.x + r.w + d, 1000);
    }
    // Here the rectangle's left edge lands exactly on 0, the lowest position the loop above
    // allows.
    EXPECT_EQ(Sizes::reframe_pan(z, Rect{100, 0, 400, 500}, 1000, 500, 600, 250).first, -100);
    // A degenerate rectangle gives no pan on that axis.
    EXPECT_EQ(Sizes::reframe_pan(z, Rect{NAN, 0, 400, 500}, 1000, 500, 600, 250).first, 0);
}

}  // namespace
