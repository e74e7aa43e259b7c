// The screen's own BGRX → NV12 pass: every luma sample and every 2 × 2
// chroma mean within one step of the BT.709 video-range formula, at widths
// that end inside and outside the vector loops' steps (32 and 16 pixels,
// then single pixels), the same bytes with and without the AVX2 rows, and
// the same bytes through the Converter as through the pass itself.
#include "platform/screen_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

namespace {

using platform::screen::bgrx_to_nv12;

struct Ycc {
    double y, cb, cr;
};

Ycc bt709(double r, double g, double b) {
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return {16 + 219 * y / 255, 128 + 224 * (b - y) / 1.8556 / 255, 128 + 224 * (r - y) / 1.5748 / 255};
}

struct Size {
    unsigned w, h;
};
void PrintTo(const Size& s, std::ostream* os) { *os << s.w << "x" << s.h; }

class Nv12Pass : public ::testing::TestWithParam<Size> {};

TEST_P(Nv12Pass, FollowsBt709VideoRange) {
    const auto [w, h] = GetParam();
    const std::size_t stride = w * 4 + 12;  // rows with padding, as the X server may give them
    std::vector<uint8_t> src(stride * h);
    std::mt19937 rng(w * 7 + h);
    for (auto& v : src) v = uint8_t(rng());
    // Corners of the colour cube, where rounding and saturation show.
    const uint8_t corners[][3] = {{0, 0, 0}, {255, 255, 255}, {0, 0, 255}, {255, 0, 0}};
    for (unsigned i = 0; i < 4 && i < w; ++i)
        for (int c = 0; c < 3; ++c) src[i * 4 + c] = corners[i][c];

    const std::size_t y_stride = w + 4, uv_stride = w + 6;
    std::vector<uint8_t> y(y_stride * h, 0xee), uv(uv_stride * (h / 2), 0xee);
    bgrx_to_nv12(src.data(), stride, w, h, y.data(), y_stride, uv.data(), uv_stride);
    // Without the AVX2 rows (the path of processors that lack it): the same bytes.
    std::vector<uint8_t> narrow_y(y.size(), 0xee), narrow_uv(uv.size(), 0xee);
    bgrx_to_nv12(src.data(), stride, w, h, narrow_y.data(), y_stride, narrow_uv.data(), uv_stride, false);
    EXPECT_EQ(narrow_y, y);
    EXPECT_EQ(narrow_uv, uv);

    auto px = [&](unsigned x, unsigned r) { return &src[std::size_t(r) * stride + x * 4]; };
    double worst = 0;
    for (unsigned r = 0; r < h; ++r)
        for (unsigned x = 0; x < w; ++x) {
            const uint8_t* p = px(x, r);
            worst = std::max(worst, std::fabs(y[r * y_stride + x] - bt709(p[2], p[1], p[0]).y));
        }
    for (unsigned r = 0; r < h; r += 2)
        for (unsigned x = 0; x < w; x += 2) {
            double sum[3] = {};
            for (unsigned dy = 0; dy < 2; ++dy)
                for (unsigned dx = 0; dx < 2; ++dx)
                    for (int c = 0; c < 3; ++c) sum[c] += px(x + dx, r + dy)[c] / 4.0;
            const Ycc want = bt709(sum[2], sum[1], sum[0]);
            const uint8_t* got = &uv[(r / 2) * uv_stride + x];
            worst = std::max({worst, std::fabs(got[0] - want.cb), std::fabs(got[1] - want.cr)});
        }
    EXPECT_LE(worst, 1.0);
    // Padding of the output rows is left alone.
    EXPECT_EQ(y[y_stride - 1], 0xee);
    EXPECT_EQ(uv[uv_stride - 1], 0xee);

    // Black and white land on the range's ends exactly.
    EXPECT_EQ(y[0], 16);
    if (w > 1) {
        EXPECT_EQ(y[1], 235);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, Nv12Pass, ::testing::Values(Size{2, 2}, Size{14, 4}, Size{16, 2}, Size{38, 6},
                                                             Size{64, 2}, Size{86, 4}, Size{1920, 8}),
                         [](const auto& info) {
                             return std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
                         });

TEST(ScreenConverter, AnUnscaledNv12OutputIsTheDirectPass) {
    const unsigned w = 64, h = 32;
    std::vector<uint8_t> src(std::size_t(w) * h * 4);
    std::mt19937 rng(5);
    for (auto& v : src) v = uint8_t(rng());
    auto pool = platform::PixelBufferPool::create(w, h, platform::k420v, 1);
    ASSERT_TRUE(pool);
    auto buf = pool->buffer();
    ASSERT_TRUE(buf);
    platform::screen::Converter conv;
    conv.configure(w, h, platform::k420v);
    conv.convert(src.data(), w * 4, w, h, false, *buf);

    std::vector<uint8_t> y(std::size_t(w) * h), uv(std::size_t(w) * h / 2);
    bgrx_to_nv12(src.data(), w * 4, w, h, y.data(), w, uv.data(), w);
    for (unsigned r = 0; r < h; ++r)
        ASSERT_EQ(0, std::memcmp(buf->plane(0).data + r * buf->plane(0).stride, &y[r * w], w)) << "row " << r;
    for (unsigned r = 0; r < h / 2; ++r)
        ASSERT_EQ(0, std::memcmp(buf->plane(1).data + r * buf->plane(1).stride, &uv[r * w], w)) << "row " << r;
}

}  // namespace
