#include "platform/screen_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/screen_stream.h"
#include "util/num.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace platform::screen {

Placement fit(uint32_t w, uint32_t h, uint32_t out_w, uint32_t out_h, bool even) {
    if (w == 0 || h == 0 || out_w == 0 || out_h == 0) return Placement{};
    if (w == out_w && h == out_h) return Placement{0, 0, out_w, out_h};
    const double scale = std::min(double(out_w) / w, double(out_h) / h);
    auto side = [&](double v, uint32_t limit) {
        uint32_t s = std::clamp<uint32_t>(util::sat_round<uint32_t>(v), 1, limit);
        if (even) s = std::max<uint32_t>(2, s & ~1u);
        return std::min(s, limit);
    };
    Placement p;
    p.width = side(w * scale, out_w);
    p.height = side(h * scale, out_h);
    p.x = (out_w - p.width) / 2;
    p.y = (out_h - p.height) / 2;
    if (even) {
        p.x &= ~1u;
        p.y &= ~1u;
    }
    return p;
}

std::pair<uint32_t, uint32_t> output_size(uint32_t w, uint32_t h, uint32_t max_side, bool even) {
    double ow = std::max<uint32_t>(w, 1), oh = std::max<uint32_t>(h, 1);
    const double longest = std::max(ow, oh);
    if (max_side > 0 && longest > max_side) {
        ow = ow * max_side / longest;
        oh = oh * max_side / longest;
    }
    uint32_t rw = std::max<uint32_t>(1, util::sat_round<uint32_t>(ow));
    uint32_t rh = std::max<uint32_t>(1, util::sat_round<uint32_t>(oh));
    if (even) {
        rw = std::max<uint32_t>(2, rw & ~1u);
        rh = std::max<uint32_t>(2, rh & ~1u);
    }
    return {rw, rh};
}

void composite_cursor(const CursorImage& cursor, int x, int y, uint8_t* bgra, std::size_t stride, unsigned width,
                      unsigned height) {
    const int left = x - cursor.xhot, top = y - cursor.yhot;
    for (uint32_t cy = 0; cy < cursor.height; ++cy) {
        const int py = top + int(cy);
        if (py < 0 || py >= int(height)) continue;
        for (uint32_t cx = 0; cx < cursor.width; ++cx) {
            const int px = left + int(cx);
            if (px < 0 || px >= int(width)) continue;
            const uint32_t s = cursor.argb[std::size_t(cy) * cursor.width + cx];
            const uint32_t a = s >> 24;
            if (a == 0) continue;
            uint8_t* d = bgra + std::size_t(py) * stride + std::size_t(px) * 4;
            const uint32_t inv = 255 - a;
            d[0] = uint8_t(std::min<uint32_t>(255, (s & 0xff) + (d[0] * inv + 127) / 255));
            d[1] = uint8_t(std::min<uint32_t>(255, ((s >> 8) & 0xff) + (d[1] * inv + 127) / 255));
            d[2] = uint8_t(std::min<uint32_t>(255, ((s >> 16) & 0xff) + (d[2] * inv + 127) / 255));
        }
    }
}

Converter::~Converter() {
    if (ctx_) sws_freeContext(ctx_);
}

void Converter::configure(uint32_t out_width, uint32_t out_height, uint32_t format) {
    out_w_ = out_width;
    out_h_ = out_height;
    format_ = format;
    if (ctx_) sws_freeContext(ctx_);
    ctx_ = nullptr;
}

namespace {

// Paints everything of `dst` outside `p` black (opaque; video-range black for NV12).
void fill_bars(const PixelBuffer& dst, const Placement& p) {
    const bool nv12 = dst.format() != kBGRA;
    const uint32_t w = dst.width(), h = dst.height();
    if (p.x == 0 && p.y == 0 && p.width == w && p.height == h) return;
    auto fill_bgra = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y) {
            uint8_t* row = dst.plane(0).data + std::size_t(y) * dst.plane(0).stride;
            for (uint32_t x = x0; x < x1; ++x) {
                row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = 0;
                row[x * 4 + 3] = 255;
            }
        }
    };
    auto fill_plane = [&](std::size_t i, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint8_t v,
                          uint32_t bytes) {
        const Plane& pl = dst.plane(i);
        for (uint32_t y = y0; y < y1; ++y)
            std::memset(pl.data + std::size_t(y) * pl.stride + std::size_t(x0) * bytes, v, std::size_t(x1 - x0) * bytes);
    };
    auto fill = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
        if (x0 >= x1 || y0 >= y1) return;
        if (!nv12) return fill_bgra(x0, y0, x1, y1);
        fill_plane(0, x0, y0, x1, y1, 16, 1);
        fill_plane(1, x0 / 2, y0 / 2, (x1 + 1) / 2, (y1 + 1) / 2, 128, 2);
    };
    fill(0, 0, w, p.y);
    fill(0, p.y + p.height, w, h);
    fill(0, p.y, p.x, p.y + p.height);
    fill(p.x + p.width, p.y, w, p.y + p.height);
}

}  // namespace

void Converter::convert(const uint8_t* src, std::size_t stride, unsigned w, unsigned h, bool alpha,
                        const PixelBuffer& dst) {
    const bool nv12 = format_ != kBGRA;
    const Placement p = fit(w, h, out_w_, out_h_, nv12);
    if (p.width == 0 || p.height == 0) return;
    if (!ctx_ || w != src_w_ || h != src_h_ || alpha != src_alpha_) {
        if (ctx_) sws_freeContext(ctx_);
        const AVPixelFormat in = alpha ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR0;
        const AVPixelFormat outf = nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA;
        ctx_ = sws_getContext(int(w), int(h), in, int(p.width), int(p.height), outf, SWS_BICUBIC, nullptr, nullptr,
                              nullptr);
        if (!ctx_) return;
        if (nv12) {
            // RGB in full range to BT.709 video range.
            const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
            sws_setColorspaceDetails(ctx_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
        }
        src_w_ = w;
        src_h_ = h;
        src_alpha_ = alpha;
    }
    fill_bars(dst, p);
    const uint8_t* in_planes[4] = {src, nullptr, nullptr, nullptr};
    const int in_strides[4] = {int(stride), 0, 0, 0};
    uint8_t* out_planes[4] = {};
    int out_strides[4] = {};
    if (nv12) {
        out_planes[0] = dst.plane(0).data + std::size_t(p.y) * dst.plane(0).stride + p.x;
        out_planes[1] = dst.plane(1).data + std::size_t(p.y / 2) * dst.plane(1).stride + std::size_t(p.x / 2) * 2;
        out_strides[0] = int(dst.plane(0).stride);
        out_strides[1] = int(dst.plane(1).stride);
    } else {
        out_planes[0] = dst.plane(0).data + std::size_t(p.y) * dst.plane(0).stride + std::size_t(p.x) * 4;
        out_strides[0] = int(dst.plane(0).stride);
    }
    sws_scale(ctx_, in_planes, in_strides, 0, int(h), out_planes, out_strides);
}

}  // namespace platform::screen
