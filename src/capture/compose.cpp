/*
 * Draws a screen picture, a camera picture or both into a BGRA output buffer on the CPU.
 * Compositor::render paints the output black, works out where each picture goes and calls draw
 * once per picture, the bubble last so that it covers the screen. draw crops, scales into a
 * scratch buffer and then blends into the output. The scaler context, scratch buffer and bubble
 * mask live in State and are reused from frame to frame.
 */
#include "capture/compose.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

#include "util/num.h"

namespace capture::compose {

namespace {

int round_px(double v) { return util::sat_round<int>(v); }

AVPixelFormat av_format(uint32_t f) {
    if (f == platform::kBGRA) return AV_PIX_FMT_BGRA;
    if (f == platform::k420v || f == platform::k420f) return AV_PIX_FMT_NV12;
    return AV_PIX_FMT_NONE;
}

// Coverage of the pixel centred at (px, py) by a rounded rectangle of size
// w × h at the origin with corner radius r: 1 inside, 0 outside, a one-pixel
// ramp across the edge.
float coverage(double px, double py, double w, double h, double r) {
    // A radius beyond half the shorter side would make the box inside out, so it is capped there.
    r = std::min({r, w / 2, h / 2});
    // Signed distance to the rounded box, negative inside.
    const double qx = std::abs(px - w / 2) - (w / 2 - r), qy = std::abs(py - h / 2) - (h / 2 - r);
    const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
    const double d = std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - r;
    // The edge itself (d = 0) gets half coverage. For a 100 × 100 box with r = 50, the point (0.5,
    // 50) has d = -0.5 and coverage 1, while the corner (0, 0) has d of about 20.7 and coverage 0.
    return float(std::clamp(0.5 - d, 0.0, 1.0));
}

}  // namespace

struct Compositor::State {
    struct SwsDeleter {
        void operator()(SwsContext* s) const { sws_freeContext(s); }
    };
    std::unique_ptr<SwsContext, SwsDeleter> sws;
    std::vector<uint8_t> scratch;  // one scaled picture, BGRA
    // Empty until the first mask is made, so the first masked bubble always builds one.
    std::optional<PixelRect> mask_rect;
    int mask_w = 0, mask_h = 0;
    std::vector<float> mask;
    std::size_t masks_made = 0;
};

// The smaller scale wins, so both sides fit: 1600 × 1200 in 1920 × 1080 gives s = 0.9 and a 1440 ×
// 1080 picture at x = 240. Zero, negative or NaN sizes give an empty rectangle, which draw skips.
PixelRect fit_rect(double out_w, double out_h, double w, double h) {
    if (!(w > 0 && h > 0)) return {};
    const double s = std::min(out_w / w, out_h / h);
    return {(out_w - w * s) / 2, (out_h - h * s) / 2, w * s, h * s};
}

// The larger scale wins, so the picture may reach outside the output: 1600 × 1200 in 1920 × 1080
// gives s = 1.2 and 1920 × 1440 at y = -180. draw clips the excess.
PixelRect fill_rect(double out_w, double out_h, double w, double h) {
    if (!(w > 0 && h > 0)) return {};
    const double s = std::max(out_w / w, out_h / h);
    return {(out_w - w * s) / 2, (out_h - h * s) / 2, w * s, h * s};
}

// With a 1920 × 1080 output, a 1280 × 720 camera and the default style, bw is 480, k is 0.375, bh
// is 270 and the margin 38, which puts the bubble at (1402, 772) with a radius of 28.8.
BubbleGeometry bubble_geometry(double out_w, double out_h, double cam_w, double cam_h, const OverlayStyle& style) {
    BubbleGeometry g;
    g.src = {0, 0, cam_w, cam_h};
    if (style.shape == 1) {
        const double side = std::min(cam_w, cam_h);
        g.src = {(cam_w - side) / 2, (cam_h - side) / 2, side, side};
    }
    const double bw = std::round(style.size * out_w);
    const double k = g.src.w > 0 ? bw / g.src.w : 0;
    const double bh = std::round(g.src.h * k);
    const double m = std::round(0.02 * out_w);
    const double x = (style.corner & 1) ? m : out_w - m - bw;
    // The bubble sits `m` from the top edge for corners 2 and 3, else from the bottom.
    const double y = style.corner >= 2 ? m : out_h - m - bh;
    g.dst = {x, y, bw, bh};
    g.radius = style.shape == 0 ? bw * 0.06 : style.shape == 1 ? bw * 0.5 : 0;
    return g;
}

Compositor::Compositor(uint64_t width, uint64_t height, OverlayStyle style)
    : width_(width), height_(height), style_(style), state_(std::make_unique<State>()) {}
// The move members and the destructor are defined here because unique_ptr needs the complete State
// to delete it. A moved-from Compositor has no state and may only be assigned to or destroyed.
Compositor::Compositor(Compositor&&) noexcept = default;
Compositor& Compositor::operator=(Compositor&&) noexcept = default;
Compositor::~Compositor() = default;

std::optional<PixelRect> Compositor::mask_rect() const { return state_->mask_rect; }
std::size_t Compositor::masks_made() const { return state_->masks_made; }

namespace {

struct Draw {
    const platform::PixelBuffer* src;
    PixelRect src_rect;  // in source pixels
    PixelRect dst;       // in output pixels, may reach outside
    bool mirror = false;
    const float* mask = nullptr;  // coverage over the rounded dst rect, row by row
    int mask_x = 0, mask_y = 0, mask_w = 0, mask_h = 0;
};

}  // namespace

// Scales the source part into the destination rectangle (clipped to the
// output) and lays it over the output, through the mask when there is one.
static bool draw(Compositor::State& st, const Draw& d, const platform::PixelBuffer& out) {
    const int W = int(out.width()), H = int(out.height());
    // Both edges are rounded, rather than one edge and the size, and then clipped to the output.
    const int x0 = std::max(0, round_px(d.dst.x)), x1 = std::min(W, round_px(d.dst.x + d.dst.w));
    const int y0 = std::max(0, round_px(d.dst.y)), y1 = std::min(H, round_px(d.dst.y + d.dst.h));
    // Nothing visible to draw counts as success; false is kept for pictures that can't be
    // converted.
    if (x1 <= x0 || y1 <= y0 || !(d.dst.w > 0 && d.dst.h > 0)) return true;
    const AVPixelFormat fmt = av_format(d.src->format());
    if (fmt == AV_PIX_FMT_NONE) return false;
    const bool nv12 = fmt == AV_PIX_FMT_NV12;

    // The part of the source that lands inside the clipped rectangle.
    const double sx = d.src_rect.w / d.dst.w, sy = d.src_rect.h / d.dst.h;
    // In a mirrored picture the source's left side lands on the right, so the part cut off there
    // is what must be skipped. With dst.x = 100, dst.w = 200 and x1 = 250, left is 50.
    const double left = d.mirror ? d.dst.x + d.dst.w - x1 : x0 - d.dst.x;
    int ux0 = round_px(d.src_rect.x + left * sx);
    int ux1 = round_px(d.src_rect.x + (left + (x1 - x0)) * sx);
    int uy0 = round_px(d.src_rect.y + (y0 - d.dst.y) * sy);
    int uy1 = round_px(d.src_rect.y + (y1 - d.dst.y) * sy);
    const int sw = int(d.src->width()), sh = int(d.src->height());
    ux0 = std::clamp(ux0, 0, sw - 1), uy0 = std::clamp(uy0, 0, sh - 1);
    if (nv12) ux0 &= ~1, uy0 &= ~1;  // chroma comes in 2 × 2 blocks
    // Keeps at least one source pixel in each direction, even when a small picture is scaled up a
    // lot.
    ux1 = std::clamp(ux1, ux0 + 1, sw), uy1 = std::clamp(uy1, uy0 + 1, sh);

    const int dw = x1 - x0, dh = y1 - y0;
    // The call takes over the old context and either returns it for unchanged parameters or frees
    // it and makes another, so ownership is released first and the result stored again.
    st.sws.reset(sws_getCachedContext(st.sws.release(), ux1 - ux0, uy1 - uy0, fmt, dw, dh, AV_PIX_FMT_BGRA,
                                      SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!st.sws) return false;
    if (nv12) {
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        // The source range follows the format, full for k420f and limited for k420v; the output is
        // full range. Brightness 0 and 1 << 16 for contrast and saturation leave the picture
        // unadjusted.
        sws_setColorspaceDetails(st.sws.get(), bt709, d.src->format() == platform::k420f ? 1 : 0, bt709, 1, 0,
                                 1 << 16, 1 << 16);
    }
    const std::size_t row = std::size_t(dw) * 4;
    st.scratch.resize(row * std::size_t(dh));
    const uint8_t* planes[4] = {};
    int strides[4] = {};
    const auto& p0 = d.src->plane(0);
    if (nv12) {
        const auto& p1 = d.src->plane(1);
        planes[0] = p0.data + std::size_t(uy0) * p0.stride + std::size_t(ux0);
        // The chroma plane has half the rows, but each pair of pixels shares two bytes, so the
        // even ux0 serves as its byte offset unchanged.
        planes[1] = p1.data + std::size_t(uy0 / 2) * p1.stride + std::size_t(ux0);
        strides[0] = int(p0.stride), strides[1] = int(p1.stride);
    } else {
        planes[0] = p0.data + std::size_t(uy0) * p0.stride + std::size_t(ux0) * 4;
        strides[0] = int(p0.stride);
    }
    uint8_t* dst_planes[4] = {st.scratch.data()};
    int dst_strides[4] = {int(row)};
    sws_scale(st.sws.get(), planes, strides, 0, uy1 - uy0, dst_planes, dst_strides);

    for (int y = 0; y < dh; ++y) {
        uint8_t* o = out.data() + std::size_t(y0 + y) * out.stride() + std::size_t(x0) * 4;
        const uint8_t* s = st.scratch.data() + std::size_t(y) * row;
        for (int x = 0; x < dw; ++x) {
            // Mirroring happens here, by reading the scaled row backwards.
            const uint8_t* px = s + std::size_t(d.mirror ? dw - 1 - x : x) * 4;
            float a = 1.0f;
            if (d.mask) {
                const int mx = x0 + x - d.mask_x, my = y0 + y - d.mask_y;
                // Pixels outside the mask count as uncovered, which also keeps the index in
                // bounds.
                a = (mx >= 0 && my >= 0 && mx < d.mask_w && my < d.mask_h) ? d.mask[std::size_t(my * d.mask_w + mx)]
                                                                            : 0.0f;
            }
            uint8_t* q = o + std::size_t(x) * 4;
            if (a >= 1.0f) {
                q[0] = px[0], q[1] = px[1], q[2] = px[2], q[3] = 255;
            } else if (a > 0.0f) {
                // With a = 0.25, a source value of 200 over 100 gives 125.
                for (int c = 0; c < 3; ++c) q[c] = uint8_t(std::lround(px[c] * a + q[c] * (1.0f - a)));
                q[3] = 255;
            }
        }
    }
    return true;
}

util::Status Compositor::render(Layout layout, const platform::PixelBuffer* screen,
                                const platform::PixelBuffer* camera, const platform::PixelBuffer& out) {
    if (!out || out.format() != platform::kBGRA) return util::fail("the overlay draws into BGRA buffers only");
    const double W = double(out.width()), H = double(out.height());
    for (uint32_t y = 0; y < out.height(); ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(out.data() + std::size_t(y) * out.stride());
        // Done on every call, so letterbox bars and absent pictures show black instead of the
        // buffer's earlier content.
        std::fill(row, row + out.width(), 0xFF000000u);  // opaque black
    }
    auto extent = [](const platform::PixelBuffer& b) { return PixelRect{0, 0, double(b.width()), double(b.height())}; };
    if (layout == Layout::Camera) {
        if (camera && *camera) {
            const auto e = extent(*camera);
            if (!draw(*state_, {camera, e, fill_rect(W, H, e.w, e.h), style_.mirror}, out))
                return util::fail("unreadable camera frame");
        }
        return {};
    }
    if (screen && *screen) {
        const auto e = extent(*screen);
        if (!draw(*state_, {screen, e, fit_rect(W, H, e.w, e.h)}, out)) return util::fail("unreadable screen frame");
    }
    if (layout != Layout::ScreenBubble || !camera || !*camera) return {};

    const auto g = bubble_geometry(W, H, double(camera->width()), double(camera->height()), style_);
    Draw d{camera, g.src, g.dst, style_.mirror};
    if (style_.shape != 2) {
        // The rectangle is enough as a key: the style doesn't change between frames, and the
        // radius follows from it and the width.
        if (state_->mask_rect != g.dst) {
            // A new mask only when the bubble's rectangle changes.
            const int mw = round_px(g.dst.w), mh = round_px(g.dst.h);
            state_->mask.assign(std::size_t(std::max(mw, 0)) * std::size_t(std::max(mh, 0)), 0.0f);
            for (int y = 0; y < mh; ++y)
                for (int x = 0; x < mw; ++x)
                    state_->mask[std::size_t(y * mw + x)] = coverage(x + 0.5, y + 0.5, mw, mh, g.radius);
            state_->mask_rect = g.dst;
            state_->mask_w = mw, state_->mask_h = mh;
            ++state_->masks_made;
        }
        d.mask = state_->mask.data();
        // Rounded just as draw rounds the rectangle's origin, so mask and picture line up to the
        // pixel.
        d.mask_x = round_px(g.dst.x), d.mask_y = round_px(g.dst.y);
        d.mask_w = state_->mask_w, d.mask_h = state_->mask_h;
    }
    if (!draw(*state_, d, out)) return util::fail("unreadable camera frame");
    return {};
}

}  // namespace capture::compose
