/*
 * Draws the logo mark and the application icon on the CPU and writes the icon as PNG files in a
 * list of sizes. Coordinates are fractions of the side from the top left: pixel i samples (i +
 * 0.5) / n, and p = 1 / n is one pixel's width, so the same constants serve different sizes.
 * Shapes become signed distances, then alphas with an edge about one pixel wide; glows and shadows
 * use wider ramps. Layers are blended in call order, so the order of over() calls is the stacking
 * order. Colour accumulates premultiplied, and store() divides by alpha to emit straight-alpha
 * bytes. draw_mark() runs one templated formula on four lanes or on single floats, while render()
 * is scalar throughout.
 */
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
// Expects x in 0..1, so callers clamp first. The slope is zero at both ends, which hides where a
// ramp starts and stops: 0.25 gives 0.15625.
inline float smooth(float x) { return x * x * (3.0f - 2.0f * x); }
// Coverage of a shape with signed distance d (negative inside), one pixel p wide.
inline float cover(float d, float p) { return c01(0.5f - d / p); }

struct Rgb {
    float r, g, b;
};
constexpr Rgb rgb(int r, int g, int b) { return {float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f}; }

// Starts transparent and holds colour already multiplied by alpha, so over() never has to divide.
// Black at 0.5 followed by white at 0.5 leaves r = 0.5 and a = 0.75.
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

// Turns premultiplied colour into straight alpha: r = 0.5 with a = 0.75 is stored as 170 with
// alpha 191. A fully transparent pixel has no colour to recover, and the branch avoids dividing by
// zero.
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
// Built on the first call, which C++ makes thread-safe for a local static, and read-only
// afterwards, so threads can share it.
const Rotations& rotations() {
    static const Rotations r;
    return r;
}

struct Flower {
    float cx, cy;  // centre
    float R, RY, RX, disc, dot;
};

// The products of y with the eight sines and cosines are constant along a row. Set them once per
// row, before any petal_field_t() call for it, with the same y offset as the pixels being drawn.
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
// Runs from (255, 209, 102) at t = 0 to (239, 156, 30) at t = 1; callers clamp t.
inline Rgb disc_colour(float t) {
    return {(255.0f - t * 16.0f) / 255.0f, (209.0f - t * 53.0f) / 255.0f, (102.0f - t * 72.0f) / 255.0f};
}

// Size 0 passes: the buffer is then empty and the pixel loops never run, so the infinite 1 / n
// goes unused.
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
// Corners in outline order; the last joins the first. The bounding box tested in render() is
// written out from these extremes, so moving a corner means updating it there.
constexpr V2 kPointer[] = {{0.33f, 0.285f}, {0.33f, 0.581f}, {0.402f, 0.517f}, {0.45f, 0.629f},
                           {0.498f, 0.609f}, {0.45f, 0.501f}, {0.542f, 0.501f}};

// Negative inside the polygon. The smallest squared distance to an edge is kept in d, and a single
// square root is taken at the end.
float pointer_distance(float px, float py) {
    constexpr size_t n = std::size(kPointer);
    float dx0 = px - kPointer[0].x, dy0 = py - kPointer[0].y;
    float d = dx0 * dx0 + dy0 * dy0;
    float s = 1.0f;
    for (size_t i = 0, j = n - 1; i < n; j = i, ++i) {
        const V2 a = kPointer[i], b = kPointer[j];
        const float ex = b.x - a.x, ey = b.y - a.y;
        const float wx = px - a.x, wy = py - a.y;
        // Projects the point onto the edge and clamps to its ends, so beyond a corner the corner
        // itself is the nearest point. Neighbouring corners must differ, or this divides by zero.
        const float t = c01((wx * ex + wy * ey) / (ex * ex + ey * ey));
        const float bx = wx - ex * t, by = wy - ey * t;
        d = std::min(d, bx * bx + by * by);
        const bool c1 = py >= a.y, c2 = py < b.y, c3 = ex * wy > ey * wx;
        // The sign flips once for each edge that a horizontal ray from the point crosses; an odd
        // count means inside. Using >= at one end and < at the other counts a corner level with
        // the point once, not twice.
        if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) s = -s;
    }
    return s * std::sqrt(d);
}

// ---------------------------------------------------------------- speed lines

struct SpeedLine {
    // A quadratic curve from p0 to p1 with control point q. The half-width grows as w0 + w1 × t
    // and the opacity as a0 + a1 × t², so a line starts thin and faint at p0. prepare() must run
    // before near() or alpha(), which read the sampled points and box; make_line() sees to that.
    V2 p0, q, p1;
    float w0, w1, a0, a1;
    std::array<V2, 33> pts{};  // the curve at i / 32
    V2 lo{}, hi{};             // box around the chords
    void prepare() {
        lo = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
        hi = {-lo.x, -lo.y};
        for (int i = 0; i <= 32; ++i) {
            const float t = float(i) / 32.0f, mt = 1.0f - t;
            pts[size_t(i)] = {mt * mt * p0.x + 2.0f * t * mt * q.x + t * t * p1.x,
                              mt * mt * p0.y + 2.0f * t * mt * q.y + t * t * p1.y};
            lo = {std::min(lo.x, pts[size_t(i)].x), std::min(lo.y, pts[size_t(i)].y)};
            hi = {std::max(hi.x, pts[size_t(i)].x), std::max(hi.y, pts[size_t(i)].y)};
        }
    }
    // Whether the line can touch a pixel: farther than its widest stroke plus
    // a pixel from every chord, its coverage and so its alpha are exactly 0.
    bool near(float u, float v, float p) const {
        const float m = w0 + w1 + p;
        return u >= lo.x - m && u <= hi.x + m && v >= lo.y - m && v <= hi.y + m;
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

// ---------------------------------------------------------------- the mark

namespace {

// Four pixels at once. The operations are the same IEEE operations as the
// scalar ones (no fused multiply-add on the baseline target), so a lane gives
// exactly the bits the scalar code gives.
using f4 = float __attribute__((vector_size(16)));

inline f4 splat(float x) { return f4{x, x, x, x}; }
inline f4 vmin(f4 a, f4 b) { return b < a ? b : a; }  // as std::min
inline f4 vmax(f4 a, f4 b) { return a < b ? b : a; }  // as std::max
inline f4 vc01(f4 x) { return vmin(vmax(x, splat(0.0f)), splat(1.0f)); }
inline f4 vsqrt(f4 x) {
#if defined(__SSE__)
    return __builtin_ia32_sqrtps(x);
#else
    return f4{std::sqrt(x[0]), std::sqrt(x[1]), std::sqrt(x[2]), std::sqrt(x[3])};
#endif
}
// Scalar overloads with the same names let the templates below compile for both float and f4.
inline float vmin(float a, float b) { return std::min(a, b); }
inline float vc01(float x) { return c01(x); }
inline float vsqrt(float x) { return std::sqrt(x); }
template <typename T>
inline T vsmooth(T x) {
    return x * x * (3.0f - 2.0f * x);
}

template <typename T>
struct PixelT {
    T r{}, g{}, b{}, a{};
    void over(T alpha, T kr, T kg, T kb) {
        const T keep = 1.0f - alpha;
        r = r * keep + kr * alpha;
        g = g * keep + kg * alpha;
        b = b * keep + kb * alpha;
        a = a * keep + alpha;
    }
};

// Turns the point by each multiple of 45° so that the petal in question lies on the +y axis, then
// measures it against one ellipse; the minimum joins the eight petals. The value is zero on the
// outline but only approximates distance elsewhere: along a petal's length it is scaled by RX /
// RY, so 0.01 past a tip of the mark yields about 0.0057 and the edge there is softer.
template <typename T>
T petal_field_t(const Flower& f, T x, const RowTerms& row) {
    const auto& rot = rotations();
    // Adding the scalar to a zero T spreads it over all lanes when T is f4.
    T best = T{} + std::numeric_limits<float>::max();
    for (size_t k = 0; k < 8; ++k) {
        const T qx = x * rot.cos[k] - row.ys[k];
        const T qy = x * rot.sin[k] + row.yc[k];
        const T ex = qx / f.RX, ey = (qy - f.R) / f.RY;
        best = vmin(best, (vsqrt(ex * ex + ey * ey) - 1.0f) * f.RX);
    }
    return best;
}

struct MarkRow {
    float y, sy, p, glow;
    Rgb disc;
    RowTerms terms, shadow_terms;
};

// The mark's five layers at u (one float or four), without branches.
template <typename T>
PixelT<T> mark_pixel(const MarkRow& m, T u) {
    const Flower& f = kMarkFlower;
    const T x = u - f.cx;
    const T r = vsqrt(x * x + m.y * m.y);
    PixelT<T> px;
    const T zero{};
    // 1. Drop shadow of the silhouette, moved right and down.
    const T sx = (u - 0.008f) - f.cx;
    const T sr = vsqrt(sx * sx + m.sy * m.sy);
    const T sd = vmin(sr - f.disc, petal_field_t(f, sx, m.shadow_terms));
    // The shadow ramps from nothing at 0.02 outside the silhouette to its full 0.3 at 0.01 inside.
    px.over(vc01(0.3f * vsmooth(vc01((sd - 0.02f) / -0.03f))), zero, zero, zero);
    // 2. Glow; its alpha is 0 without it.
    const T h = vc01((r - 0.3655f) / 0.172f);
    px.over(vc01(0.16f * (1.0f - vsmooth(h))) * m.glow, zero + kGlow.r, zero + kGlow.g, zero + kGlow.b);
    // 3. Petals, white towards the tips.
    const T P = petal_field_t(f, x, m.terms);
    const T g = vc01((r - 0.123136364f) / 0.30686364f);
    px.over(vc01(0.5f - P / m.p), (221.0f + g * 34.0f) / 255.0f, (226.0f + g * 29.0f) / 255.0f,
            (234.0f + g * 21.0f) / 255.0f);
    // 4. Disc, 5. dot.
    px.over(vc01(0.5f - (r - f.disc) / m.p), zero + m.disc.r, zero + m.disc.g, zero + m.disc.b);
    px.over(vc01(0.5f - (r - f.dot) / m.p), zero + kDot.r, zero + kDot.g, zero + kDot.b);
    return px;
}

util::Result<std::vector<uint8_t>> draw_mark(uint32_t size, bool glow, bool simd) {
    TRY(check_size(size));
    std::vector<uint8_t> out(size_t(size) * size * 4);
    const float n = float(size);
    const Flower& f = kMarkFlower;
    MarkRow m{};
    m.p = 1.0f / n;
    m.glow = glow ? 1.0f : 0.0f;
    for (uint32_t j = 0; j < size; ++j) {
        const float v = (float(j) + 0.5f) / n;
        m.y = v - f.cy;
        m.sy = (v - 0.016f) - f.cy;
        m.terms.set(m.y);
        m.shadow_terms.set(m.sy);
        // The gradient spans the disc exactly: 0.37412727 is its top (0.5 − 0.12587273) and
        // 0.25174546 its diameter.
        m.disc = disc_colour(c01((v - 0.37412727f) / 0.25174546f));
        uint8_t* o = out.data() + size_t(j) * size * 4;
        uint32_t i = 0;
        if (simd) {
            // Runs of 16 pixels, four lanes at a time.
            for (; i + 16 <= size; i += 16) {
                for (uint32_t q = 0; q < 16; q += 4) {
                    const uint32_t c = i + q;
                    const f4 u = (f4{float(c), float(c + 1), float(c + 2), float(c + 3)} + 0.5f) / n;
                    const PixelT<f4> px = mark_pixel(m, u);
                    for (int lane = 0; lane < 4; ++lane)
                        store(o + size_t(c + uint32_t(lane)) * 4, Pixel{px.r[lane], px.g[lane], px.b[lane], px.a[lane]});
                }
            }
        }
        // Finishes what the runs of 16 left over: at size 100, 96 pixels per row go through the
        // lanes and 4 through here. Without simd, or below 16 pixels, this loop draws the whole
        // row.
        for (; i < size; ++i) {
            const PixelT<float> px = mark_pixel(m, (float(i) + 0.5f) / n);
            store(o + size_t(i) * 4, Pixel{px.r, px.g, px.b, px.a});
        }
    }
    return out;
}

}  // namespace

util::Result<std::vector<uint8_t>> render_mark_with(uint32_t size, bool glow) { return draw_mark(size, glow, true); }

namespace detail {
util::Result<std::vector<uint8_t>> render_mark_scalar(uint32_t size, bool glow) {
    return draw_mark(size, glow, false);
}
}  // namespace detail

util::Result<std::vector<uint8_t>> render(uint32_t size) {
    TRY(check_size(size));
    std::vector<uint8_t> out(size_t(size) * size * 4);
    const float n = float(size), p = 1.0f / n;
    // The curves do not depend on the size, so they are sampled once, on the first call.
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
        // Full strength down to v = 0.1, gone from v = 0.6.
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
            // Signed distance to a rounded square of half-side 0.4023 and corner radius 0.1807, so
            // it spans 0.0977 to 0.9023. The first term measures the inside, the root the outside
            // and the round corners.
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
            // The layers below are multiplied by cbg, so none can show where the square has no
            // coverage.
            if (cbg > 0.0f) {
                // 3., 4. Speed lines.
                // Layers skipped below have alpha exactly 0 there, so skipping changes no bit.
                if (long_line.near(u, v, p)) px.over(c01(long_line.alpha(u, v, p) * cbg), white);
                if (short_line.near(u, v, p)) px.over(c01(short_line.alpha(u, v, p) * cbg), white);
                // 5. Pointer shadow, 6. pointer. The shadow is gone 0.045 outside the
                // moved polygon, the pointer half a pixel outside the grown one.
                const float m = 0.045f + p;
                // The box holds both the pointer and its shadow: 0.55 and 0.647 are the largest
                // corner coordinates, 0.542 and 0.629, plus the shadow's offset of 0.008 and
                // 0.018.
                if (u >= 0.33f - m && u <= 0.55f + m && v >= 0.285f - m && v <= 0.647f + m) {
                    // Subtracting 0.01 grows the polygon and rounds its corners. The shadow is at
                    // full strength for D up to −0.015 and gone at 0.035.
                    const float D = pointer_distance(u - 0.008f, v - 0.018f) - 0.01f;
                    const float sx = c01((D + 0.015f) / 0.05f);
                    px.over(c01(0.5f * cbg * (1.0f - smooth(sx))), {0, 0, 0});
                    px.over(c01(cbg * cover(pointer_distance(u, v) - 0.01f, p)), pointer_rgb);
                }
                // 7.-10. The small flower: glow, petals, disc, dot.
                const float x = u - f.cx;
                const float r = std::sqrt(x * x + fy * fy);
                const float hh = c01((r - 0.1485f) / 0.066f);
                px.over(c01((1.0f - smooth(hh)) * cbg * 0.13f), kGlow);
                const float P = petal_field_t(f, x, row);
                px.over(cover(P, p) * cbg, petal_colour(c01((r - 0.04725f) / 0.11775f)));
                px.over(cover(r - f.disc, p) * cbg, disc_rgb);
                px.over(cover(r - f.dot, p) * cbg, kDot);
            }
            store(o, px);
        }
    }
    return out;
}

// Each size is rendered afresh instead of scaled, so edges stay one pixel wide. For n = 48 the
// file is dir/48x48/apps/{name}.png.
util::Status write_theme_icons(const std::filesystem::path& dir, std::string_view name) {
    for (uint32_t n : kThemeSizes) {
        const auto folder = dir / fmt::format("{}x{}", n, n) / "apps";
        std::error_code ec;
        // Folders that already exist are no error, so a repeated run gets past this step. The
        // error_code overload reports failures by value instead of throwing.
        std::filesystem::create_directories(folder, ec);
        if (ec) return util::fail(util::os_error(ec.value()).context("creating " + folder.string()));
        auto pixels = TRY(render(n));
        TRY(write_png(folder / fmt::format("{}.png", name), n, n, pixels));
    }
    return {};
}

}  // namespace render::icon
