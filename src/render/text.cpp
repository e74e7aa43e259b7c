/*
 * Turns one line of text into a premultiplied RGBA image and computes the hash key that identifies
 * such an image. TextCache::render sizes the image with extent, paints the panel into a float
 * buffer, then walks the characters with a pen. A glyph's outline is recorded and its box computed
 * first, because the Rasterizer needs its size up front; the recording is then replayed through a
 * Placer, which scales it to pixels and closes its contours. The rasteriser stores changes in
 * signed area, so coverage comes out right only when contours are closed and the cells are summed
 * in order.
 */
#include "render/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/num.h"

namespace render::text {

// ---------------------------------------------------------------- hashing

namespace {

// b must lie in 1..63: with 0 the right shift would be by 64, which is undefined for a 64-bit
// value.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// The four-word SipHash state. The order of the adds, rotations and xors is part of the hash:
// moving one changes the resulting keys.
struct Sip {
    uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

}  // namespace

// Words are assembled byte by byte, lowest byte first, so the result does not depend on the host's
// byte order and data needs no alignment.
uint64_t siphash(uint64_t k0, uint64_t k1, const uint8_t* data, size_t len, int c_rounds, int d_rounds) {
    Sip s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
    // A word enters v3 before the rounds and v0 after them; both halves are needed to match
    // SipHash.
    auto compress = [&](uint64_t m) {
        s.v3 ^= m;
        for (int i = 0; i < c_rounds; ++i) s.round();
        s.v0 ^= m;
    };
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t m = 0;
        for (int b = 0; b < 8; ++b) m |= uint64_t(data[i + size_t(b)]) << (8 * b);
        compress(m);
    }
    // The closing word holds the 0 to 7 leftover bytes, with the low byte of the length on top.
    // For 11 bytes, one full word is compressed above, then bytes 8 to 10 fill bits 0..23 and the
    // number 11 sits in bits 56..63. It is compressed even when no bytes are left over.
    uint64_t last = uint64_t(len & 0xFF) << 56;
    for (size_t b = 0; i + b < len; ++b) last |= uint64_t(data[i + b]) << (8 * b);
    compress(last);
    s.v2 ^= 0xFF;
    for (int r = 0; r < d_rounds; ++r) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The 0xFF byte cannot occur in valid UTF-8, so it marks where the text ends and the fixed 10
// bytes of settings begin. A text of n bytes hashes n + 11 bytes. A new setting that changes the
// image must be added here, or two different images would share a key.
uint64_t key(std::string_view text, uint32_t size, bool keycap, bool backdrop, uint32_t radius) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0xFF);
    auto put32 = [&](uint32_t v) {
        for (int b = 0; b < 4; ++b) bytes.push_back(uint8_t(v >> (8 * b)));
    };
    put32(size);
    bytes.push_back(keycap ? 1 : 0);
    bytes.push_back(backdrop ? 1 : 0);
    put32(radius);
    return siphash(0, 0, bytes.data(), bytes.size(), 1, 3);
}

// NaN is caught before rounding. 12.5 gives 13, while 2.2 rounds to 2 and is raised to 4.
uint32_t layer_size(double size) {
    if (std::isnan(size)) return 4;
    return std::max<uint32_t>(util::sat_round<uint32_t>(size), 4);
}

uint32_t layer_radius(double radius) {
    if (std::isnan(radius) || radius < 0) return 0;
    return util::sat_round<uint32_t>(radius);
}

// ---------------------------------------------------------------- rasteriser

Rasterizer::Rasterizer(uint32_t width, uint32_t height)
    : width_(width), height_(height), area_(size_t(width) * height + 2, 0.0f) {}

// Adds one edge to the grid, row by row. A downward edge counts positive and an upward one
// negative, so the two sides of a closed shape cancel to the right of it. Non-finite points are
// dropped because they cannot be turned into cell indices.
void Rasterizer::line(float x0, float y0, float x1, float y1) {
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
    if (!(std::abs(y1 - y0) > 1e-7f)) return;  // horizontal: adds no area
    float dir = 1.0f;
    if (y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
        dir = -1.0f;
    }
    const float dxdy = (x1 - x0) / (y1 - y0);
    const float fw = float(width_);
    // Rows outside the grid are cut off here; the parts of an edge above or below it do not affect
    // the rows inside.
    const int row_begin = std::max(0, int(std::floor(std::max(y0, 0.0f))));
    const int row_end = int(std::min(float(height_), std::ceil(std::min(y1, float(height_)))));
    // Cumulative coverage of a cell column [t0, t1] right of an edge running
    // from xa to xb across the row: the integral of clamp((t - xa)/(xb - xa)).
    auto integral = [](float t, float xa, float xb) -> float {
        if (t <= xa) return 0.0f;
        float w = xb - xa;
        if (t >= xb) return 0.5f * w + (t - xb);
        return (t - xa) * (t - xa) / (2.0f * w);
    };
    for (int y = row_begin; y < row_end; ++y) {
        const float top = std::max(float(y), y0);
        const float bottom = std::min(float(y + 1), y1);
        const float dy = bottom - top;
        if (dy <= 0.0f) continue;
        const float d = dy * dir;
        // x is clamped rather than cut: an edge left of the grid still has to cover the whole row,
        // so it is pressed onto column 0. One beyond the right side lands in the slot past the
        // row.
        float xa = std::clamp(x0 + (top - y0) * dxdy, 0.0f, fw);
        float xb = std::clamp(x0 + (bottom - y0) * dxdy, 0.0f, fw);
        if (xa > xb) std::swap(xa, xb);
        float* row = area_.data() + size_t(y) * width_;
        // Area right of the last column belongs in one slot just past the
        // row, so the next row's running sum starts from the true total.
        const int edge = int(width_);
        auto add = [&](int j, float v) { row[std::min(j, edge)] += v; };
        const int first = int(std::floor(xa));
        const int last = int(std::ceil(xb));  // may be width: spills into the slack/next row
        // A nearly vertical edge would divide by almost zero in integral. At x = 2.25 over a full
        // row, cell 2 gets 0.75 and cell 3 gets 0.25, so the running sum reads 0.75 and then 1.
        if (xb - xa < 1e-6f) {
            float f = xa - float(first);
            add(first, d * (1.0f - f));
            add(first + 1, d * f);
            continue;
        }
        // Cells store the change in coverage from their left neighbour, not the coverage itself.
        // An edge from x = 0 to 2 over a full row covers cells 0, 1 and 2 by 0.25, 0.75 and 1, so
        // 0.25, 0.5 and 0.25 are added.
        float prev = 0.0f;
        for (int j = first; j <= last; ++j) {
            float c = integral(float(j + 1), xa, xb) - integral(float(j), xa, xb);
            add(j, d * (c - prev));
            prev = c;
        }
        // Cells after `last` are fully right of the edge: their running sum already holds d.
        add(last + 1, d * (1.0f - prev));
    }
}

void Rasterizer::quad(float x0, float y0, float cx, float cy, float x1, float y1) {
    // A quadratic's distance from its chord is |p0 - 2c + p1| / 4, shrinking
    // with the square of the number of pieces; 0.05 px is far below visible.
    const float dd = std::hypot(x0 - 2 * cx + x1, y0 - 2 * cy + y1);
    // Solving dd / 4 / n² ≤ 0.05 for n gives sqrt(5 × dd). With dd = 20 the curve bulges 5 px and
    // 10 pieces bring that to 0.05 px. The cap of 512 bounds the work for huge curves.
    const int n = std::clamp(int(std::ceil(std::sqrt(dd * 5.0f))), 1, 512);
    float px = x0, py = y0;
    for (int i = 1; i <= n; ++i) {
        float t = float(i) / float(n), mt = 1 - t;
        float x = mt * mt * x0 + 2 * t * mt * cx + t * t * x1;
        float y = mt * mt * y0 + 2 * t * mt * cy + t * t * y1;
        line(px, py, x, y);
        px = x;
        py = y;
    }
}

void Rasterizer::cubic(float x0, float y0, float c1x, float c1y, float c2x, float c2y, float x1, float y1) {
    const float dd = std::max(std::hypot(x0 - 2 * c1x + c2x, y0 - 2 * c1y + c2y),
                              std::hypot(c1x - 2 * c2x + x1, c1y - 2 * c2y + y1));
    // A cubic strays from its chords by at most 0.75 × dd / n², where dd is the larger second
    // difference of its control points; 0.05 px therefore needs sqrt(15 × dd) pieces. With dd = 15
    // that is 15.
    const int n = std::clamp(int(std::ceil(std::sqrt(dd * 15.0f))), 1, 512);
    float px = x0, py = y0;
    for (int i = 1; i <= n; ++i) {
        float t = float(i) / float(n), mt = 1 - t;
        float x = mt * mt * mt * x0 + 3 * mt * mt * t * c1x + 3 * mt * t * t * c2x + t * t * t * x1;
        float y = mt * mt * mt * y0 + 3 * mt * mt * t * c1y + 3 * mt * t * t * c2y + t * t * t * y1;
        line(px, py, x, y);
        px = x;
        py = y;
    }
}

// ---------------------------------------------------------------- text images

namespace {

struct Pads {
    float x, y;
};
// Padding per side, in proportion to the text size: at size 100 a keycap gets 75 px across and 45
// px down, other text 55 and 30. extent and render must both take it from here, or the glyphs
// would sit off centre.
Pads pads(bool keycap, float size) {
    return keycap ? Pads{0.75f * size, 0.45f * size} : Pads{0.55f * size, 0.30f * size};
}

// An outline in font units placed into a glyph box: x × k + pen − left, baseline − top − y × k.
class Placer final : public fonts::OutlineSink {
public:
    Placer(Rasterizer& r, float k, float dx, float dy) : r_(r), k_(k), dx_(dx), dy_(dy) {}
    // A new contour first closes the one before it. An open contour would leave a non-zero sum at
    // the end of its rows, which would spread as false coverage into the cells that follow.
    void move_to(float x, float y) override {
        close();
        sx_ = cx_ = px(x);
        sy_ = cy_ = py(y);
        open_ = true;
    }
    void line_to(float x, float y) override {
        float nx = px(x), ny = py(y);
        r_.line(cx_, cy_, nx, ny);
        cx_ = nx;
        cy_ = ny;
    }
    void quad_to(float qx, float qy, float x, float y) override {
        float nx = px(x), ny = py(y);
        r_.quad(cx_, cy_, px(qx), py(qy), nx, ny);
        cx_ = nx;
        cy_ = ny;
    }
    void cubic_to(float ax, float ay, float bx, float by, float x, float y) override {
        float nx = px(x), ny = py(y);
        r_.cubic(cx_, cy_, px(ax), py(ay), px(bx), py(by), nx, ny);
        cx_ = nx;
        cy_ = ny;
    }
    // Draws the missing edge back to the start point, if there is a gap. No later move_to follows
    // the last contour, so the owner must call this once at the end, as Recorded::replay does.
    void close() {
        if (open_ && (cx_ != sx_ || cy_ != sy_)) r_.line(cx_, cy_, sx_, sy_);
        open_ = false;
    }

private:
    float px(float x) const { return x * k_ + dx_; }
    // Font units grow upwards and pixels downwards, hence the minus sign.
    float py(float y) const { return dy_ - y * k_; }
    Rasterizer& r_;
    float k_, dx_, dy_;
    float sx_ = 0, sy_ = 0, cx_ = 0, cy_ = 0;
    bool open_ = false;
};

// Collects an outline so its box is known before the rasteriser is sized.
struct Recorded final : public fonts::OutlineSink {
    // The end point comes last in v, after any control points; slots a kind does not use stay
    // zero.
    struct Op {
        int kind;  // 0 move, 1 line, 2 quad, 3 cubic
        float v[6];
    };
    std::vector<Op> ops;
    void move_to(float x, float y) override { ops.push_back({0, {x, y}}); }
    void line_to(float x, float y) override { ops.push_back({1, {x, y}}); }
    void quad_to(float a, float b, float x, float y) override { ops.push_back({2, {a, b, x, y}}); }
    void cubic_to(float a, float b, float c, float d, float x, float y) override {
        ops.push_back({3, {a, b, c, d, x, y}});
    }
    void replay(Placer& p) const {
        for (const auto& o : ops) {
            switch (o.kind) {
                case 0: p.move_to(o.v[0], o.v[1]); break;
                case 1: p.line_to(o.v[0], o.v[1]); break;
                case 2: p.quad_to(o.v[0], o.v[1], o.v[2], o.v[3]); break;
                default: p.cubic_to(o.v[0], o.v[1], o.v[2], o.v[3], o.v[4], o.v[5]); break;
            }
        }
        p.close();
    }
};

// ⌈x⌉ as an unsigned 32-bit number: negative and NaN give 0, too large saturates.
uint64_t ceil_u32(float x) { return util::sat_cast<uint32_t>(std::ceil(x)); }

uint8_t to_byte(float v) {
    float x = std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f;
    return uint8_t(std::clamp(x, 0.0f, 255.0f));
}

}  // namespace

// Padding on both sides around the line width and the font's ascent plus descent, rounded up. The
// extra 2 pixels leave a one-pixel margin on each side, which render allows for by starting at pad
// + 1.
Extent extent(const fonts::Font& face, std::string_view text, bool keycap, float size) {
    if (text.empty()) return {};
    const float k = face.scale(size);
    const Pads pad = pads(keycap, size);
    // Kept in 64 bits so that adding 2 to a saturated 4294967295 cannot wrap to a tiny size and
    // slip past the size check in render.
    const uint64_t wc = ceil_u32(2.0f * pad.x + fonts::line_width(face, text, size));
    const uint64_t hc = ceil_u32(2.0f * pad.y + (float(face.ascender()) * k - float(face.descender()) * k));
    return {util::sat_int<uint32_t>(wc + 2), util::sat_int<uint32_t>(hc + 2)};
}

// Without a font the program stops here, because render dereferences font_ unchecked. For the same
// reason a moved-from cache must not be asked to render.
TextCache::TextCache() {
    auto f = fonts::Font::parse(fonts::data(fonts::Weight::SemiBold));
    if (!f) {
        std::fputs("Inter font\n", stderr);
        std::abort();
    }
    font_ = std::move(*f);
}
TextCache::~TextCache() = default;
TextCache::TextCache(TextCache&&) noexcept = default;
TextCache& TextCache::operator=(TextCache&&) noexcept = default;

util::Result<std::optional<Image>> TextCache::render(std::string_view text, bool keycap, bool backdrop, float size,
                                                     float radius, uint32_t max_side) const {
    if (text.empty()) return std::optional<Image>{};
    if (!std::isfinite(size) || size <= 0.0f) return util::failf("invalid text size {}", size);
    const fonts::Font& face = *font_;
    // The size is checked before buf is allocated; at four floats per pixel, an unbounded width
    // would ask for a huge block.
    const Extent ext = extent(face, text, keycap, size);
    if (ext.width > max_side || ext.height > max_side)
        return util::failf("a text image of {}×{} pixels is larger than the largest texture ({} pixels)",
                           ext.width, ext.height, max_side);
    const uint32_t W = ext.width, H = ext.height;
    const float k = face.scale(size);
    const Pads pad = pads(keycap, size);
    std::vector<float> buf(size_t(W) * H * 4, 0.0f);

    // Panel.
    float r = radius > 0 ? std::min(radius, float(H) / 2) : (keycap ? float(H) / 2 : 0.45f * size);
    // Without a backdrop these stay zero and the panel loop is skipped. A plain panel is black at
    // 62 % with no ring; a keycap is nearly black with a faint white ring.
    float fill_rgb[3] = {0, 0, 0}, fill_alpha = 0, ring_alpha = 0;
    if (backdrop && keycap) {
        fill_rgb[0] = 0.08f, fill_rgb[1] = 0.08f, fill_rgb[2] = 0.09f;
        fill_alpha = 0.82f;
        ring_alpha = 0.18f;
    } else if (backdrop) {
        fill_alpha = 0.62f;
    }
    if (backdrop && W > 0 && H > 0) {
        const float cx = float(W) / 2, cy = float(H) / 2;
        // The radius may not exceed half of either side, or the corner centres used below would
        // cross over.
        r = std::min({r, cx, cy});
        for (uint32_t y = 0; y < H; ++y) {
            for (uint32_t x = 0; x < W; ++x) {
                // d is the signed distance from the pixel's centre to the rounded rectangle,
                // negative inside. qx and qy measure from the nearest corner's centre after
                // folding the panel into one quadrant.
                float qx = std::abs(float(x) + 0.5f - cx) - (cx - r);
                float qy = std::abs(float(y) + 0.5f - cy) - (cy - r);
                float d = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - r;
                // Fill fades over one pixel across the edge: half at d = 0, full from d = -0.5
                // inwards. The ring peaks at d = -1 and is gone at 0 and -2, so it runs just
                // inside the edge.
                float fill = std::clamp(0.5f - d, 0.0f, 1.0f) * fill_alpha;
                float ring = std::clamp(1.0f - std::abs(d + 1.0f), 0.0f, 1.0f) * ring_alpha;
                float* p = &buf[(size_t(y) * W + x) * 4];
                // Colours are premultiplied, so the white ring adds the same amount to all four
                // channels. At a keycap's d = -1, red is 0.08 × 0.82 + 0.18 = 0.2456 and alpha
                // reaches 1.
                p[0] = fill_rgb[0] * fill + ring;
                p[1] = fill_rgb[1] * fill + ring;
                p[2] = fill_rgb[2] * fill + ring;
                p[3] = std::min(fill + ring, 1.0f);
            }
        }
    }

    // Glyphs, white over the panel.
    float pen = pad.x + 1.0f;
    const float baseline = pad.y + 1.0f + float(face.ascender()) * k;
    // Whole and fractional pixels are split so that floor and ceil work on small numbers; the
    // whole part is added back as an integer.
    const float iy = std::trunc(baseline), fy = baseline - iy;
    bool first = true;
    uint32_t prev = 0;
    // A glyph box far beyond the image (a runaway outline) is skipped rather than allocated.
    const int64_t box_limit = int64_t(max_side) * 2;
    for (size_t i = 0; i < text.size();) {
        // next_scalar moves i on to the next character, which is why the loop has no step of its
        // own. Kerning shifts the pen before the glyph is placed, as it belongs to the pair.
        const uint32_t g = face.glyph(fonts::next_scalar(text, i));
        if (!first) pen += float(face.kerning(prev, g)) * k;
        first = false;
        prev = g;
        const float ix = std::trunc(pen), fx = pen - ix;
        fonts::GlyphBox gb;
        Recorded outline;
        if (face.outline(g, gb, outline)) {
            // The box is the smallest whole-pixel one around the outline. With a scaled x range of
            // 1.3 to 9.1 and the pen at 10.5, left is floor(1.8) + 10 = 11 and right is ceil(9.6)
            // + 10 = 20, so the box is 9 wide.
            const int64_t left = int64_t(std::floor(float(gb.x_min) * k + fx)) + int64_t(ix);
            const int64_t right = int64_t(std::ceil(float(gb.x_max) * k + fx)) + int64_t(ix);
            const int64_t top = int64_t(std::floor(fy - float(gb.y_max) * k)) + int64_t(iy);
            const int64_t bottom = int64_t(std::ceil(fy - float(gb.y_min) * k)) + int64_t(iy);
            const int64_t bw = right - left, bh = bottom - top;
            if (bw > 0 && bh > 0 && bw <= box_limit && bh <= box_limit) {
                Rasterizer ras{static_cast<uint32_t>(bw), static_cast<uint32_t>(bh)};
                // The offsets subtract the box's corner, so the outline keeps its subpixel
                // position: in that example its left side falls at 0.8 inside the box.
                Placer placer(ras, k, pen - float(left), baseline - float(top));
                outline.replay(placer);
                ras.for_each([&](uint32_t cx, uint32_t cy, float a) {
                    const int64_t x = left + cx, y = top + cy;
                    // A glyph may overhang the image; those cells are dropped before the index is
                    // formed.
                    if (x < 0 || y < 0 || x >= int64_t(W) || y >= int64_t(H)) return;
                    float* p = &buf[(size_t(y) * W + size_t(x)) * 4];
                    // White at coverage a over premultiplied colour is the same formula for all
                    // four channels. Over the plain panel, a = 0.5 gives colour 0.5 and alpha 0.62
                    // × 0.5 + 0.5 = 0.81.
                    for (int c = 0; c < 4; ++c) p[c] = p[c] * (1.0f - a) + a;
                });
            }
        }
        // The pen advances even when no outline was drawn, so blank or skipped glyphs keep their
        // space.
        pen += float(face.advance(g)) * k;
    }

    Image img;
    img.width = W;
    img.height = H;
    img.pixels.resize(buf.size());
    // Rounding to bytes waits until panel and glyphs are blended, so it happens once per channel.
    for (size_t j = 0; j < buf.size(); ++j) img.pixels[j] = to_byte(buf[j]);
    return std::optional<Image>(std::move(img));
}

}  // namespace render::text
