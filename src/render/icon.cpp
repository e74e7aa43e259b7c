#include "render/icon.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <system_error>

#include "render/png_write.h"

namespace render::icon {

namespace {

inline float c01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }
inline float smooth(float x) { return x * x * (3.0f - 2.0f * x); }
// Coverage of a shape with signed distance d (negative inside), one pixel p wide.
inline float cover(float d, float p) { return c01(0.5f - d / p); }

struct Rgb {
    float r, g, b;
};
constexpr Rgb rgb(int r, int g, int b) { return {float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f}; }

struct Pixel {
    float r = 0, g = 0, b = 0, a = 0;
    void over(float alpha, Rgb k) {
        r = r * (1.0f - alpha) + k.r * alpha;
        g = g * (1.0f - alpha) + k.g * alpha;
        b = b * (1.0f - alpha) + k.b * alpha;
        a = a * (1.0f - alpha) + alpha;
    }
};

inline uint8_t to_byte(float x) {
    float v = std::round(c01(x) * 255.0f);
    return uint8_t(std::clamp(v, 0.0f, 255.0f));
}

inline void store(uint8_t* out, const Pixel& px) {
    if (px.a > 0.0f) {
        out[0] = to_byte(px.r / px.a);
        out[1] = to_byte(px.g / px.a);
        out[2] = to_byte(px.b / px.a);
    } else {
        out[0] = out[1] = out[2] = 0;
    }
    out[3] = to_byte(px.a);
}

// cos and sin of k × 45° for the eight petals.
struct Rotations {
    std::array<float, 8> cos, sin;
    Rotations() {
        for (int k = 0; k < 8; ++k) {
            const float th = float(k) * 0.78539816f;
            cos[size_t(k)] = std::cos(th);
            sin[size_t(k)] = std::sin(th);
        }
    }
};
const Rotations& rotations() {
    static const Rotations r;
    return r;
}

struct Flower {
    float cx, cy;  // centre
    float R, RY, RX, disc, dot;
};

// The smallest petal distance at offset (x, y) from the flower's centre.
// Row terms y·sin and y·cos are passed in precomputed.
inline float petal_field(const Flower& f, float x, const std::array<float, 8>& ys, const std::array<float, 8>& yc) {
    const auto& rot = rotations();
    float best = std::numeric_limits<float>::max();
    for (size_t k = 0; k < 8; ++k) {
        const float qx = x * rot.cos[k] - ys[k];
        const float qy = x * rot.sin[k] + yc[k];
        const float ex = qx / f.RX, ey = (qy - f.R) / f.RY;
        const float e = std::sqrt(ex * ex + ey * ey);
        best = std::min(best, (e - 1.0f) * f.RX);
    }
    return best;
}

struct RowTerms {
    std::array<float, 8> ys, yc;
    void set(float y) {
        const auto& rot = rotations();
        for (size_t k = 0; k < 8; ++k) {
            ys[k] = y * rot.sin[k];
            yc[k] = y * rot.cos[k];
        }
    }
};

constexpr Rgb kGlow = rgb(255, 207, 138);
constexpr Rgb kDot = rgb(255, 59, 48);

inline Rgb petal_colour(float g) {
    return {(221.0f + g * 34.0f) / 255.0f, (226.0f + g * 29.0f) / 255.0f, (234.0f + g * 21.0f) / 255.0f};
}
inline Rgb disc_colour(float t) {
    return {(255.0f - t * 16.0f) / 255.0f, (209.0f - t * 53.0f) / 255.0f, (102.0f - t * 72.0f) / 255.0f};
}

util::Status check_size(uint32_t size) {
    if (size > kMaxSize)
        return util::failf("an icon of {} pixels is too large (at most {} pixels a side)", size, kMaxSize);
    return {};
}

constexpr Flower kMarkFlower{0.5f, 0.5f, 0.27363637f, 0.15636364f, 0.10424243f * 0.85f, 0.12587273f, 0.062525906f};
constexpr Flower kIconFlower{0.706f, 0.366f, 0.105f, 0.06f, 0.04f * 0.85f, 0.0483f, 0.024f};

// ---------------------------------------------------------------- the pointer

struct V2 {
    float x, y;
};
constexpr V2 kPointer[] = {{0.33f, 0.285f}, {0.33f, 0.581f}, {0.402f, 0.517f}, {0.45f, 0.629f},
                           {0.498f, 0.609f}, {0.45f, 0.501f}, {0.542f, 0.501f}};

float pointer_distance(float px, float py) {
    constexpr size_t n = std::size(kPointer);
    float dx0 = px - kPointer[0].x, dy0 = py - kPointer[0].y;
    float d = dx0 * dx0 + dy0 * dy0;
    float s = 1.0f;
    for (size_t i = 0, j = n - 1; i < n; j = i, ++i) {
        const V2 a = kPointer[i], b = kPointer[j];
        const float ex = b.x - a.x, ey = b.y - a.y;
        const float wx = px - a.x, wy = py - a.y;
        const float t = c01((wx * ex + wy * ey) / (ex * ex + ey * ey));
        const float bx = wx - ex * t, by = wy - ey * t;
        d = std::min(d, bx * bx + by * by);
        const bool c1 = py >= a.y, c2 = py < b.y, c3 = ex * wy > ey * wx;
        if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) s = -s;
    }
    return s * std::sqrt(d);
}

// ---------------------------------------------------------------- speed lines

struct SpeedLine {
    V2 p0, q, p1;
    float w0, w1, a0, a1;
    std::array<V2, 33> pts{};  // the curve at i / 32
    void prepare() {
        for (int i = 0; i <= 32; ++i) {
            const float t = float(i) / 32.0f, mt = 1.0f - t;
            pts[size_t(i)] = {mt * mt * p0.x + 2.0f * t * mt * q.x + t * t * p1.x,
                              mt * mt * p0.y + 2.0f * t * mt * q.y + t * t * p1.y};
        }
    }
    // Alpha of the line at a pixel, before the square's coverage.
    float alpha(float u, float v, float p) const {
        float best = std::numeric_limits<float>::max(), best_tau = 0.0f;
        for (int i = 1; i <= 32; ++i) {
            const V2 a = pts[size_t(i - 1)], b = pts[size_t(i)];
            const float ex = b.x - a.x, ey = b.y - a.y;
            const float wx = u - a.x, wy = v - a.y;
            const float sigma = c01((wx * ex + wy * ey) / (ex * ex + ey * ey));
            const float dx = wx - sigma * ex, dy = wy - sigma * ey;
            const float delta = std::sqrt(dx * dx + dy * dy);
            const float tau = (float(i - 1) + sigma) / 32.0f;
            const float dist = delta - (w0 + w1 * tau);
            if (dist < best) {
                best = dist;
                best_tau = tau;
            }
        }
        return (a0 + a1 * best_tau * best_tau) * cover(best, p);
    }
};

SpeedLine make_line(V2 p0, V2 q, V2 p1, float w0, float w1, float a0, float a1) {
    SpeedLine l{p0, q, p1, w0, w1, a0, a1};
    l.prepare();
    return l;
}

}  // namespace

util::Result<std::vector<uint8_t>> render_mark_with(uint32_t size, bool glow) {
    TRY(check_size(size));
    std::vector<uint8_t> out(size_t(size) * size * 4);
    const float n = float(size), p = 1.0f / n;
    const Flower& f = kMarkFlower;
    const float glow_on = glow ? 1.0f : 0.0f;
    RowTerms row, shadow_row;
    for (uint32_t j = 0; j < size; ++j) {
        const float v = (float(j) + 0.5f) / n;
        const float y = v - f.cy, sy = (v - 0.016f) - f.cy;
        row.set(y);
        shadow_row.set(sy);
        const Rgb disc_rgb = disc_colour(c01((v - 0.37412727f) / 0.25174546f));
        uint8_t* o = out.data() + size_t(j) * size * 4;
        for (uint32_t i = 0; i < size; ++i, o += 4) {
            const float u = (float(i) + 0.5f) / n;
            const float x = u - f.cx;
            const float r = std::sqrt(x * x + y * y);
            Pixel px;
            // 1. Drop shadow of the silhouette, moved right and down.
            const float sx = (u - 0.008f) - f.cx;
            const float sr = std::sqrt(sx * sx + sy * sy);
            const float sd = std::min(sr - f.disc, petal_field(f, sx, shadow_row.ys, shadow_row.yc));
            px.over(c01(0.3f * smooth(c01((sd - 0.02f) / -0.03f))), {0, 0, 0});
            // 2. Glow (alpha 0 without it keeps the loop free of branches).
            const float h = c01((r - 0.3655f) / 0.172f);
            px.over(c01(0.16f * (1.0f - smooth(h))) * glow_on, kGlow);
            // 3. Petals, 4. disc, 5. dot.
            const float P = petal_field(f, x, row.ys, row.yc);
            px.over(cover(P, p), petal_colour(c01((r - 0.123136364f) / 0.30686364f)));
            px.over(cover(r - f.disc, p), disc_rgb);
            px.over(cover(r - f.dot, p), kDot);
            store(o, px);
        }
    }
    return out;
}

util::Result<std::vector<uint8_t>> render(uint32_t size) {
    TRY(check_size(size));
    std::vector<uint8_t> out(size_t(size) * size * 4);
    const float n = float(size), p = 1.0f / n;
    static const SpeedLine long_line =
        make_line({0.85f, 0.70f}, {0.70f, 0.80f}, {0.49f, 0.62f}, 0.004f, 0.03f, 0.1f, 0.62f);
    static const SpeedLine short_line =
        make_line({0.80f, 0.79f}, {0.67f, 0.86f}, {0.52f, 0.74f}, 0.003f, 0.013f, 0.06f, 0.4f);
    const Flower& f = kIconFlower;
    const Rgb white{1, 1, 1};
    RowTerms row;
    for (uint32_t j = 0; j < size; ++j) {
        const float v = (float(j) + 0.5f) / n;
        // Row terms: the square's ramp, the rim fade, the pointer's ramp, the flower's rotations.
        const float g = std::pow(c01((v - 0.1f) / 0.8f), 0.85f);
        const Rgb base{(60.0f - g * 47.0f) / 255.0f, (63.0f - g * 49.0f) / 255.0f, (71.0f - g * 54.0f) / 255.0f};
        const float rim_fade = c01(1.0f - 2.0f * (v - 0.1f));
        const float qy = std::abs(v - 0.5f) - 0.4023f + 0.1807f;
        const float pt = c01((v - 0.285f) / 0.344f);
        const Rgb pointer_rgb{(255.0f - pt * 27.0f) / 255.0f, (255.0f - pt * 25.0f) / 255.0f,
                              (255.0f - pt * 20.0f) / 255.0f};
        const float fy = v - f.cy;
        row.set(fy);
        const Rgb disc_rgb = disc_colour(c01((v - 0.3177f) / 0.0966f));
        const Rgb highlight = rgb(107, 114, 128);
        uint8_t* o = out.data() + size_t(j) * size * 4;
        for (uint32_t i = 0; i < size; ++i, o += 4) {
            const float u = (float(i) + 0.5f) / n;
            const float qx = std::abs(u - 0.5f) - 0.4023f + 0.1807f;
            const float mx = std::max(qx, 0.0f), my = std::max(qy, 0.0f);
            const float d_bg = std::min(std::max(qx, qy), 0.0f) + std::sqrt(mx * mx + my * my) - 0.1807f;
            const float cbg = cover(d_bg, p);
            Pixel px;
            // 1. The square with its soft highlight.
            const float hx = u - 0.42f, hy = v - 0.12f;
            const float hl = c01(1.0f - std::sqrt(hx * hx + hy * hy) / 0.55f);
            const float w = 0.35f * hl * hl;
            px.over(cbg, {base.r * (1.0f - w) + highlight.r * w, base.g * (1.0f - w) + highlight.g * w,
                          base.b * (1.0f - w) + highlight.b * w});
            // 2. Rim light on the outline, fading downwards.
            px.over(c01(c01(0.5f - (std::abs(d_bg) - 0.0022f) / p) * cbg * 0.22f * rim_fade), white);
            if (cbg > 0.0f) {
                // 3., 4. Speed lines.
                px.over(c01(long_line.alpha(u, v, p) * cbg), white);
                px.over(c01(short_line.alpha(u, v, p) * cbg), white);
                // 5. Pointer shadow, 6. pointer.
                const float D = pointer_distance(u - 0.008f, v - 0.018f) - 0.01f;
                const float sx = c01((D + 0.015f) / 0.05f);
                px.over(c01(0.5f * cbg * (1.0f - smooth(sx))), {0, 0, 0});
                px.over(c01(cbg * cover(pointer_distance(u, v) - 0.01f, p)), pointer_rgb);
                // 7.-10. The small flower: glow, petals, disc, dot.
                const float x = u - f.cx;
                const float r = std::sqrt(x * x + fy * fy);
                const float hh = c01((r - 0.1485f) / 0.066f);
                px.over(c01((1.0f - smooth(hh)) * cbg * 0.13f), kGlow);
                const float P = petal_field(f, x, row.ys, row.yc);
                px.over(cover(P, p) * cbg, petal_colour(c01((r - 0.04725f) / 0.11775f)));
                px.over(cover(r - f.disc, p) * cbg, disc_rgb);
                px.over(cover(r - f.dot, p) * cbg, kDot);
            }
            store(o, px);
        }
    }
    return out;
}

util::Status write_iconset(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return util::fail(util::os_error(ec.value()));
    for (uint32_t n : {16u, 32u, 128u, 256u, 512u}) {
        for (uint32_t scale : {1u, 2u}) {
            const uint32_t side = n * scale;
            auto pixels = TRY(render(side));
            const auto name = scale == 1 ? fmt::format("icon_{}x{}.png", n, n) : fmt::format("icon_{}x{}@2x.png", n, n);
            TRY(write_png(dir / name, side, side, pixels));
        }
    }
    return {};
}

}  // namespace render::icon
