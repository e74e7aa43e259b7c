/*
 * Draws a scene frame with OpenGL ES in two passes: the screen group goes into an offscreen layer,
 * which is then composited over the background, with cursor, camera, callouts, watermark and texts
 * on top. build() turns frame and style into two lists of draw records in paint order; submit()
 * copies both into one uniform buffer and has draw_pass() draw each list. ensure_layer() must run
 * before build(), which checks the layer's size. Textures and programs are kept between frames.
 * While drawing, failures go to problem() and the rest of the frame carries on.
 */
#include "render/compositor.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "render/icon.h"
#include "render/text.h"
#include "util/num.h"

namespace render {

namespace {

using engine::scene::Frame;
using project::model::Style;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = 0.017453292519943295;
// More draws than this in one frame are left out (each draw costs a slot).
constexpr size_t kMaxDraws = 65536;

Vec4f f4(double a, double b, double c, double d) { return {float(a), float(b), float(c), float(d)}; }
Vec4f rgba8(const std::array<uint8_t, 4>& c) { return f4(c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0); }
Vec4f colour(project::model::Color c) { return f4(c.r() / 255.0, c.g() / 255.0, c.b() / 255.0, c.a() / 255.0); }

// Starts a record: out holds the target size, then the mode, which draw_pass() reads back from
// out[2]. The fourth value is free for the mode to use: gradients store their stop count there,
// callouts their kind.
Draw base(double W, double H, Mode mode) {
    Draw d;
    d.out = f4(W, H, double(mode), 0);
    return d;
}

uint32_t side(double v) { return util::sat_round<uint32_t>(v); }

// The pixels 0..n-1 whose centres (i + 0.5) lie in [lo, hi], as [first, end).
std::pair<int64_t, int64_t> centres_within(float lo, float hi, uint32_t n) {
    // With lo = 10.2, hi = 20.7 and n = 100 this gives [10, 21), the pixels with centres 10.5 to
    // 20.5. Clamping to -1..n before the cast keeps huge or infinite bounds within int64; a range
    // without any centre ends up with first equal to end.
    double a = std::ceil(std::clamp(double(lo) - 0.5, -1.0, double(n)));
    double b = std::floor(std::clamp(double(hi) - 0.5, -1.0, double(n))) + 1;
    int64_t first = std::clamp<int64_t>(int64_t(a), 0, n);
    return {first, std::clamp<int64_t>(int64_t(b), first, n)};
}

// Where a WINDOW draw is opaque for certain: inside both rounded rectangles
// by more than their corner radius plus a pixel, at full opacity (the screen
// itself is always opaque). Empty when it is not drawn fully opaque.
Vec4f window_opaque_area(const Draw& d) {
    if (!(d.p0[3] >= 1.0f)) return {};
    // Example: a 1000 × 600 window at (100, 50) with border 2 and radii 12 and 10 is inset by 2 +
    // 12 + 1 = 15, giving 115, 65, 1085, 635. The result holds the four edges, not position and
    // size as rect and shape do.
    double in = std::max(double(d.p0[2]), 0.0) + std::max({double(d.p0[0]), double(d.p0[1]), 0.0}) + 1;
    double l = d.shape[0] + in, t = d.shape[1] + in, r = d.shape[0] + d.shape[2] - in, b = d.shape[1] + d.shape[3] - in;
    if (!std::isfinite(l) || !std::isfinite(t) || !std::isfinite(r) || !std::isfinite(b) || r <= l || b <= t) return {};
    return f4(l, t, r, b);
}

// The part of an opaque layer area where the COMPOSITE draw's every tap
// (motion or zoom smear plus the bilinear footprint) stays inside it, at
// full opacity; there the composite hides whatever lies under it.
Vec4f composite_opaque_area(const Draw& d, Vec4f layer_area) {
    if (!(d.p0[3] >= 1.0f) || !(layer_area[2] > layer_area[0])) return {};
    double W = d.out[0], H = d.out[1];
    // rx and ry are how far a tap may reach to either side of its pixel. They start at 1 for the
    // bilinear footprint and grow with each smear.
    double rx = 1, ry = 1;
    double vx = d.p2[1], vy = d.p2[2];
    // The motion smear is centred on the pixel, so half its length counts per side: a blur of (20,
    // 0) gives a reach of 11 across and 1 down.
    if (std::hypot(vx, vy) > 0.4999) rx += std::abs(vx) / 2, ry += std::abs(vy) / 2;
    if (d.p4[1] > 0.0005f) {
        double zs = d.p4[1], zx = d.p4[2], zy = d.p4[3];
        // A zoom smear lengthens with distance from its centre, so the farther frame edge sets the
        // reach for the whole area. With W = 1920, a centre at 960 and a strength of 0.1 it adds
        // 960 × 0.1 / 2 = 48 pixels.
        rx += std::max(std::abs(zx), std::abs(W - zx)) * zs / 2;
        ry += std::max(std::abs(zy), std::abs(H - zy)) * zs / 2;
    }
    double l = layer_area[0] + rx, t = layer_area[1] + ry, r = layer_area[2] - rx, b = layer_area[3] - ry;
    if (!std::isfinite(l) || !std::isfinite(t) || !std::isfinite(r) || !std::isfinite(b) || r <= l || b <= t) return {};
    return f4(l, t, r, b);
}

}  // namespace

// A moved-from renderer returns at once, because its GL names now belong to the new owner.
// Otherwise the names are deleted only if the context can be made current, since GL calls act on
// the current context.
Renderer::~Renderer() {
    if (moved_from_) return;
    if (gpu_.make_current()) {
        for (auto& [key, p] : programs_)
            if (p.program) glDeleteProgram(p.program);
        if (draws_buffer_) glDeleteBuffers(1, &draws_buffer_);
        if (sampler_) glDeleteSamplers(1, &sampler_);
        if (cover_.program.program) glDeleteProgram(cover_.program.program);
        if (cover_.vbo) glDeleteBuffers(1, &cover_.vbo);
        if (cover_.vao) glDeleteVertexArrays(1, &cover_.vao);
        if (cover_.fbo) glDeleteFramebuffers(1, &cover_.fbo);
    }
    textures_.clear();
}

// GL object names are plain integers here, so the source still holds them after the move;
// moved_from_ is what stops its destructor from deleting them. A new member has to be added to
// this list too, or it is silently reset by a move.
Renderer::Renderer(Renderer&& o) noexcept
    : screen_bound(o.screen_bound), camera_bound(o.camera_bound), fast_sampling(o.fast_sampling), use_variants(o.use_variants), gpu_(o.gpu_),
      text_cache_(std::move(o.text_cache_)), used_text_keys_(std::move(o.used_text_keys_)),
      kept_wrapped_(std::move(o.kept_wrapped_)), layer_size_(o.layer_size_), layer_creations_(o.layer_creations_),
      programs_(std::move(o.programs_)), program_failed_(std::move(o.program_failed_)), draws_buffer_(o.draws_buffer_), draws_capacity_(o.draws_capacity_),
      slot_bytes_(o.slot_bytes_), sampler_(o.sampler_), textures_(std::move(o.textures_)),
      cursor_shapes_(std::move(o.cursor_shapes_)), background_size_(o.background_size_),
      prepared_background_(std::move(o.prepared_background_)), prepared_logo_(std::move(o.prepared_logo_)),
      prepared_cursor_key_(std::move(o.prepared_cursor_key_)), file_reads_(o.file_reads_),
      problems_(std::move(o.problems_)), cover_(std::move(o.cover_)) {
    o.moved_from_ = true;
}

// Destroys this object and builds it again in place from the source. The self-check is essential,
// as the source would otherwise be destroyed before it is read, and the rebuild must not throw,
// which the noexcept constructor promises.
Renderer& Renderer::operator=(Renderer&& o) noexcept {
    if (this != &o) {
        this->~Renderer();
        new (this) Renderer(std::move(o));
    }
    return *this;
}

// The context is made current before the first GL call. Any early return destroys r, whose
// destructor deletes whatever had been created up to then.
util::Result<Renderer> Renderer::create(gpu::Gpu gpu) {
    TRY(gpu.make_current());
    Renderer r(gpu);
    // The texture variant always; the others on first use.
    if (!r.program_for(Variant{MODE_TEXTURE, 0})) return util::fail(r.take_problems().front().context("creating the renderer"));
    GLint align = 16;
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &align);
    if (align < 1) align = 16;
    // Rounds the slot size up to a multiple of the driver's alignment, because glBindBufferRange
    // rejects uniform offsets that are not. With an alignment of 256, for instance, a record of
    // 300 bytes would take a slot of 512.
    r.slot_bytes_ = (kDrawSlot + size_t(align) - 1) / size_t(align) * size_t(align);
    glGenBuffers(1, &r.draws_buffer_);
    glBindBuffer(GL_UNIFORM_BUFFER, r.draws_buffer_);
    r.draws_capacity_ = 256;
    glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(r.draws_capacity_ * r.slot_bytes_), nullptr, GL_DYNAMIC_DRAW);
    glGenSamplers(1, &r.sampler_);
    // A sampler object overrides the filter and wrap settings of the texture bound to the same
    // unit, so one sampler serves every picture. Clamping to the edge keeps blur taps outside the
    // picture from wrapping round to the opposite side.
    glSamplerParameteri(r.sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glSamplerParameteri(r.sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(r.sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(r.sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(r.sampler_, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glSamplerParameterf(r.sampler_, GL_TEXTURE_MIN_LOD, 0.0f);
    glSamplerParameterf(r.sampler_, GL_TEXTURE_MAX_LOD, 32.0f);
    r.text_cache_ = std::make_unique<text::TextCache>();

    // One transparent texel, bound for draws that need no picture and used by draw_pass() in place
    // of a texture that is missing.
    TRY(r.upload(TexId::Blank, Image{1, 1, {0, 0, 0, 0}}, false));
    for (bool glow : {true, false}) {
        auto mark = TRY(util::with_context(icon::render_mark_with(256, glow), "drawing the logo mark"));
        Image img{256, 256, std::move(mark)};
        // draw_pass() blends with a source factor of one, so colours must already be multiplied by
        // their alpha; straight alpha would leave bright fringes around the mark.
        premultiply(img.pixels);
        TRY(r.upload(glow ? TexId::MarkGlow : TexId::Mark, img, true));
    }
    if (auto errs = gpu::take_gl_errors(); !errs.empty())
        return util::fail(util::Error(errs.front()).context("creating the renderer"));
    return r;
}

// Makes sure the layer texture has the frame's size and keeps the existing one when it already
// fits, so a run of equal-sized frames allocates once.
void Renderer::ensure_layer(uint32_t w, uint32_t h) {
    const uint32_t max = gpu_.max_texture_size();
    if (w > max || h > max) {
        problem(util::Error::format("the {}×{} screen layer is larger than the GPU's largest texture of {} pixels; "
                                    "it is drawn smaller",
                                    w, h, max));
        w = std::min(w, max);
        h = std::min(h, max);
    }
    if (layer_size_ && *layer_size_ == std::make_pair(w, h) && find(TexId::Layer)) return;
    auto tex = gpu::Texture::create(gpu_, w, h, 1, false, "layer");
    if (!tex) {
        problem(std::move(tex).error().context("creating the screen layer"));
        // The old layer has the wrong size, so it goes as well. With no recorded size build()
        // skips no background pixels, and submit() leaves out the layer pass.
        remove(TexId::Layer);
        layer_size_.reset();
        return;
    }
    textures_[TexId::Layer] = Tex{w, h, std::move(*tex), false};
    layer_size_ = std::make_pair(w, h);
    ++layer_creations_;
}

// Turns the pieces into rectangles (x, y, width, height) made of 64-pixel tiles that together
// cover every visible piece. The rectangles never overlap, so a pixel under several pieces is
// still blurred only once. Returns nothing when no piece touches the frame.
std::vector<Vec4f> mask_areas(std::span<const MaskPiece> pieces, uint32_t w, uint32_t h) {
    constexpr uint32_t kTile = 64;
    constexpr size_t kMaxAreas = 64;
    const uint32_t cols = (w + kTile - 1) / kTile, rows = (h + kTile - 1) / kTile;
    if (cols == 0 || rows == 0) return {};
    // Each piece marks its tiles in a table of differences, summed once.
    std::vector<int32_t> marks(size_t(cols + 1) * (rows + 1), 0);
    // The table has one column and one row more than there are tiles, so that the closing marks of
    // a piece reaching the right or bottom edge have somewhere to go.
    auto at = [&](uint32_t c, uint32_t r) -> int32_t& { return marks[size_t(r) * (cols + 1) + c]; };
    // Starts inside out, so the first visible piece sets all four edges. If it is still inside out
    // after the loop, nothing was visible.
    Vec4f box{float(w), float(h), 0, 0};
    for (const auto& p : pieces) {
        const double l = std::max(double(p.rect[0]), 0.0), t = std::max(double(p.rect[1]), 0.0);
        const double r = std::min(double(p.rect[0]) + p.rect[2], double(w)), b = std::min(double(p.rect[1]) + p.rect[3], double(h));
        // Skips pieces that are empty or wholly outside the frame. For the others the clamped
        // edges keep the tile indices below within the table.
        if (!(r > l && b > t)) continue;
        const uint32_t c0 = uint32_t(l) / kTile, r0 = uint32_t(t) / kTile;
        const uint32_t c1 = std::min((uint32_t(std::ceil(r)) + kTile - 1) / kTile, cols);
        const uint32_t r1 = std::min((uint32_t(std::ceil(b)) + kTile - 1) / kTile, rows);
        // Four corner marks stand for a filled block once summed. A piece with x 70 to 130 and y
        // 10 to 60 has c0 = 1, c1 = 3, r0 = 0, r1 = 1, and the running sums leave 1 in columns 1
        // and 2 of row 0 and 0 elsewhere.
        ++at(c0, r0), --at(c1, r0), --at(c0, r1), ++at(c1, r1);
        box = {std::min(box[0], float(c0 * kTile)), std::min(box[1], float(r0 * kTile)),
               std::max(box[2], float(std::min(c1 * kTile, w))), std::max(box[3], float(std::min(r1 * kTile, h)))};
    }
    if (!(box[2] > box[0])) return {};
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c)
            at(c, r) += (c ? at(c - 1, r) : 0) + (r ? at(c, r - 1) : 0) - (c && r ? at(c - 1, r - 1) : 0);
    // Runs of marked tiles per row; a run equal to one of the row above grows it.
    std::vector<Vec4f> out;
    // Indices into out of the areas that reached the previous row and the current one. Only those
    // in above may grow, so a run that returns after an empty row starts a new area instead of
    // bridging the gap.
    std::vector<size_t> above, here;
    for (uint32_t r = 0; r < rows; ++r) {
        here.clear();
        for (uint32_t c = 0; c < cols;) {
            if (at(c, r) <= 0) {
                ++c;
                continue;
            }
            uint32_t e = c;
            while (e < cols && at(e, r) > 0) ++e;
            const float x = float(c * kTile), x1 = float(std::min(e * kTile, w));
            const float y = float(r * kTile), y1 = float(std::min((r + 1) * kTile, h));
            // Comparing floats exactly works because both sides come from the same whole-pixel
            // tile edges.
            auto same = std::find_if(above.begin(), above.end(), [&](size_t i) { return out[i][0] == x && out[i][2] == x1 - x; });
            if (same != above.end()) {
                out[*same][3] = y1 - out[*same][1];
                here.push_back(*same);
            } else {
                here.push_back(out.size());
                out.push_back({x, y, x1 - x, y1 - y});
            }
            c = e;
        }
        std::swap(above, here);
        // Scattered pieces could yield a great many small draws; past 64 areas a single box around
        // all pieces replaces them, trading some extra blurred pixels for fewer draws.
        if (out.size() > kMaxAreas) return {{box[0], box[1], box[2] - box[0], box[3] - box[1]}};
    }
    return out;
}

// Appends the blur and pixelate draws to the layer list. Each draw covers whole tiles, and the
// coverage texture made from its pieces tells the masked pixels from the rest. Kind 2 is left out
// here because build() draws it as a dimming record.
void Renderer::mask_draws(const Frame& frame, std::vector<DrawCall>& layer) {
    const double W = frame.width, H = frame.height;
    const auto& sc = frame.screen;
    // Blur and pixelate masks, each kind in one pass: the coverage of all its
    // pieces first, then one blur over the tiles they touch. The kinds follow
    // the order in which they first appear.
    std::vector<uint8_t> kinds;
    for (const auto& mk : frame.masks)
        if (mk.kind != 2 && std::find(kinds.begin(), kinds.end(), mk.kind) == kinds.end()) kinds.push_back(mk.kind);
    for (const uint8_t kind : kinds) {
        // All draws of one kind hold the same pointer. draw_pass() compares these pointers to see
        // that the coverage it has already drawn still applies.
        auto pieces = std::make_shared<std::vector<MaskPiece>>();
        // Screen texture coordinates at layer position x: u0 + x × su (the
        // same for every mask of a frame).
        std::optional<std::array<double, 4>> map;
        for (const auto& mk : frame.masks) {
            if (mk.kind != kind || !(mk.w > 0 && mk.h > 0)) continue;
            // Example: a mask at x = 100, 200 wide, with u = 0.25 and uw = 0.5 gives su = 0.0025
            // and u0 = 0.25 - 100 × 0.0025 = 0. An area at x = 64 then starts at u = 0.16. The
            // division is why empty masks are skipped first.
            if (!map) map = {{mk.u - mk.x * mk.uw / mk.w, mk.uw / mk.w, mk.v - mk.y * mk.vh / mk.h, mk.vh / mk.h}};
            pieces->push_back({f4(mk.x, mk.y, mk.w, mk.h), f4(mk.radius, mk.opacity, mk.amount, 0)});
        }
        if (pieces->empty()) continue;
        const auto [u0, su, v0, sv] = *map;
        for (const Vec4f& a : mask_areas(*pieces, side(W), side(H))) {
            Draw d = base(W, H, MODE_MASK);
            d.rect = d.shape = a;
            d.uv = f4(u0 + a[0] * su, v0 + a[1] * sv, a[2] * su, a[3] * sv);
            d.p2 = f4(0, 0, 0, kind == 1 ? FLAG_PIXELATE : 0);
            d.p3 = f4(sc.u, sc.v, sc.uw, sc.vh);
            layer.push_back({d, TexId::Screen, {}, pieces});
        }
    }
}

// Translates a frame into records for the layer and for the target; list order is paint order.
// Apart from the texts, which may be rendered and uploaded on the way, nothing reaches the GPU
// here. Each background branch adds exactly one record, so the background is always the first
// target draw, which the covered area set further down depends on.
std::pair<std::vector<DrawCall>, std::vector<DrawCall>> Renderer::build(const Frame& frame, const Style& style) {
    const double W = frame.width, H = frame.height;
    // Style lengths are given for a frame 1080 pixels high: at 2160 they double.
    const double s = H / 1080.0;
    std::vector<DrawCall> layer, target;
    const bool brand = find(TexId::BrandLogo) != nullptr;
    const TexId credit_tex = brand ? TexId::BrandLogo : TexId::Mark;
    const TexId water_tex = brand ? TexId::BrandLogo : TexId::MarkGlow;

    // Background.
    {
        auto flat = [&](Vec4f c) {
            Draw d = base(W, H, MODE_GRADIENT);
            d.rect = d.shape = f4(0, 0, W, H);
            // A flat colour is a gradient with one stop. All four stops are filled with the same
            // colour, so the direction has no influence.
            d.g0 = f4(0, -1, 0, 0);
            d.out[3] = 1;
            for (auto& st : d.stops) st = c;
            return d;
        };
        const auto& bg = style.background.v;
        if (frame.card_background) {
            Draw d = base(W, H, MODE_GRADIENT);
            d.rect = d.shape = f4(0, 0, W, H);
            d.g0 = f4(std::sin(kPi), -std::cos(kPi), 0, 0);
            d.out[3] = 2;
            auto c = style.brand.background;
            d.stops[0] = colour(c);
            // The second colour is the brand colour lifted by 22, 22 and 30 levels, capped at 255
            // so that a light brand colour cannot overflow: a red of 240 becomes 255, not 262.
            Vec4f lift = f4(std::min(c.r() + 22, 255) / 255.0, std::min(c.g() + 22, 255) / 255.0,
                            std::min(c.b() + 30, 255) / 255.0, 1.0);
            d.stops[1] = d.stops[2] = d.stops[3] = lift;
            d.stop_pos = f4(0, 1, 1, 1);
            target.push_back({d, TexId::Blank});
        } else if (auto* c = std::get_if<project::model::Background::Color>(&bg)) {
            target.push_back({flat(colour(c->color)), TexId::Blank});
        } else if (auto* g = std::get_if<project::model::Background::Gradient>(&bg)) {
            Draw d = base(W, H, MODE_GRADIENT);
            d.rect = d.shape = f4(0, 0, W, H);
            double th = g->angle * kDeg;
            // Angle 0 points up and 90 to the right, since y grows downwards; 135 gives (0.71,
            // 0.71), towards the bottom right.
            d.g0 = f4(std::sin(th), -std::cos(th), 0, 0);
            size_t n = g->stops.size();
            // A record has room for four stops. Further stops are dropped and missing ones repeat
            // the last: three stops fill the slots as 0, 1, 2, 2. Without any stop the background
            // is opaque black.
            for (size_t i = 0; i < 4; ++i) {
                if (n == 0) {
                    d.stops[i] = f4(0, 0, 0, 1);
                    d.stop_pos[i] = 0;
                } else {
                    const auto& st = g->stops[std::min(i, n - 1)];
                    d.stops[i] = colour(st.color);
                    d.stop_pos[i] = float(st.position);
                }
            }
            d.out[3] = n == 0 ? 1.0f : float(std::min<size_t>(n, 4));
            target.push_back({d, TexId::Blank});
        } else if (find(TexId::Background)) {
            Draw d = base(W, H, MODE_TEXTURE);
            d.rect = d.shape = f4(0, 0, W, H);
            auto [iw, ih] = background_size_;
            if (iw <= 0 || ih <= 0) {
                d.uv = f4(0, 0, 1, 1);
            } else {
                // Crops the picture to the frame's shape so it fills the frame undistorted. A 4000
                // × 2000 picture in a 1920 × 1080 frame has a = 2 and b = 1.78, so r = 0.89 and
                // the middle 89% of its width is used.
                double a = iw / ih, b = W / H;
                if (a > b) {
                    double r = b / a;
                    d.uv = f4((1 - r) / 2, 0, r, 1);
                } else {
                    double q = a / b;
                    d.uv = f4(0, (1 - q) / 2, 1, q);
                }
            }
            d.p2[0] = float(style.background_blur * s + frame.screen_blur);
            target.push_back({d, TexId::Background});
        } else {
            // No background picture is loaded, so a dark grey takes its place.
            target.push_back({flat(f4(30 / 255.0, 30 / 255.0, 34 / 255.0, 1)), TexId::Blank});
        }
    }

    // Credit mark.
    if (frame.credit_mark && frame.credit_mark->opacity > 0.002) {
        const Tex* t = find(credit_tex);
        if (t && t->width >= 2 && t->height > 0) {
            const auto& m = *frame.credit_mark;
            double h = std::max(m.size, 1.0);
            double w = t->width * h / t->height;
            Draw d = base(W, H, MODE_TEXTURE);
            d.rect = d.shape = f4(m.x - w / 2, m.y - h / 2, w, h);
            d.xform = f4(m.x, m.y, m.angle, 0);
            d.p0[3] = float(m.opacity);
            d.p2[1] = float(m.blur_x);
            d.p2[2] = float(m.blur_y);
            target.push_back({d, credit_tex});
        }
    }

    // Screen group.
    if (!frame.screen_hidden) {
        const auto& sc = frame.screen;
        // An index rather than a pointer, because later push_back calls may move the records in
        // memory.
        std::optional<size_t> shadow_at;
        if (sc.shadow_intensity > 0) {
            shadow_at = layer.size();
            double bx = sc.x, by = sc.y, bw = sc.w, bh = sc.h, br = sc.radius;
            if (frame.device_body) {
                bx = frame.device_body->x, by = frame.device_body->y, bw = frame.device_body->w,
                bh = frame.device_body->h, br = frame.device_body->radius;
            }
            double k = sc.shadow_scale;
            double dist = sc.shadow_distance * k;
            // The blur length becomes a standard deviation. Beyond three of these a Gaussian is
            // practically zero, so the quad is widened by 3 × sigma + 2: a blur of 40 at scale 1
            // gives sigma 24 and a margin of 74 pixels.
            double sigma = std::max(sc.shadow_blur * k, 1.0) * 0.6;
            double m = 3 * sigma + 2;
            double phi = sc.shadow_angle * kPi / 180.0;
            Draw d = base(W, H, MODE_SHADOW);
            d.shape = f4(bx + dist * std::cos(phi), by + dist * std::sin(phi), bw, bh);
            d.rect = f4(d.shape[0] - m, d.shape[1] - m, std::max(bw + 2 * m, 0.0), std::max(bh + 2 * m, 0.0));
            d.color = f4(0, 0, 0, 0.85 * sc.shadow_intensity);
            d.p0 = f4(br, 0, 0, 1);
            d.p2[0] = float(sigma);
            layer.push_back({d, TexId::Blank});
        }
        auto part = [&](const engine::device::Part& p) {
            Draw d = base(W, H, MODE_FILL);
            // rect is the quad that is drawn and shape the form inside it. The extra pixel on each
            // side leaves room for the smoothed edge, which would otherwise be cut off.
            d.rect = f4(p.x - 1, p.y - 1, std::max(p.w + 2, 0.0), std::max(p.h + 2, 0.0));
            d.shape = f4(p.x, p.y, p.w, p.h);
            d.color = rgba8(p.top_color);
            d.p1 = rgba8(p.bottom_color);
            d.p4 = rgba8(p.rim_color);
            d.p0 = f4(p.radius, 0, 0, 1);
            d.p2[0] = float(p.rim);
            layer.push_back({d, TexId::Blank});
        };
        for (const auto& p : frame.device_parts)
            if (!p.front) part(p);
        {
            Draw d = base(W, H, MODE_WINDOW);
            d.rect = f4(sc.x - 1, sc.y - 1, std::max(sc.w + 2, 0.0), std::max(sc.h + 2, 0.0));
            d.shape = f4(sc.x, sc.y, sc.w, sc.h);
            d.uv = f4(sc.u, sc.v, sc.uw, sc.vh);
            d.p0 = f4(sc.radius, sc.inner_radius, sc.border, 1);
            d.p1 = rgba8(sc.border_color);
            d.p1[3] = float(d.p1[3] * sc.border_alpha);
            if (!frame.ripples.empty()) {
                // A record has room for one ripple, so only the last in the list is drawn.
                const auto& r = frame.ripples.back();
                d.p3 = f4(r.x, r.y, r.progress, r.strength);
                d.p4[0] = float(r.radius);
            }
            d.p4[1] = fast_sampling ? 1.0f : 0.0f;
            layer.push_back({d, screen_bound ? TexId::Screen : TexId::Blank});
            // The shadow under the window only shows around it.
            if (shadow_at) layer[*shadow_at].covered = window_opaque_area(d);
        }
        // Has to be read while the window is still the last layer draw. Front parts and masks are
        // blended on top later, and blending over opaque pixels leaves them opaque, so the area
        // stays valid.
        const Vec4f layer_opaque = window_opaque_area(layer.back().draw);
        for (const auto& p : frame.device_parts)
            if (p.front) part(p);
        // Dimming masks go before the blur and pixelate draws, so where the two kinds overlap the
        // blur ends up on top.
        for (const auto& mk : frame.masks) {
            if (mk.kind != 2) continue;
            Draw d = base(W, H, MODE_DIM);
            d.rect = d.p3 = f4(mk.clip_x, mk.clip_y, mk.clip_w, mk.clip_h);
            d.shape = f4(mk.x, mk.y, mk.w, mk.h);
            d.color = f4(0, 0, 0, std::clamp(mk.amount, 0.0, 1.0));
            d.p0 = f4(mk.radius, mk.clip_radius, 3 * sc.shadow_scale, mk.opacity);
            layer.push_back({d, TexId::Blank});
        }
        if (screen_bound) mask_draws(frame, layer);
        Draw d = base(W, H, MODE_COMPOSITE);
        d.rect = d.shape = f4(0, 0, W, H);
        d.p0[3] = float(frame.cut_fade);
        d.p2[1] = float(sc.blur_x);
        d.p2[2] = float(sc.blur_y);
        d.p4 = f4(0, sc.zoom_blur, sc.zoom_x, sc.zoom_y);
        // The check below compares sizes because a layer shrunk to the GPU's limit no longer
        // matches the target pixel for pixel. In that case no background pixels are skipped.
        target.push_back({d, TexId::Layer});
        // The background (always the first target draw) only shows where
        // the composited layer lets it through.
        if (layer_size_ && *layer_size_ == std::make_pair(side(W), side(H)) && !target.empty())
            target.front().covered = composite_opaque_area(d, layer_opaque);
    }

    // Click circles.
    for (const auto& c : frame.circles) {
        double r = std::max(c.radius, 0.5);
        double m = c.softness + 3;
        Draw d = base(W, H, MODE_CIRCLE);
        d.rect = f4(c.x - r - m, c.y - r - m, std::max(2 * r + 2 * m, 0.0), std::max(2 * r + 2 * m, 0.0));
        d.shape = f4(c.x - r, c.y - r, 2 * r, 2 * r);
        d.color = f4(0.87, 0.87, 0.87, 1);
        d.p0[3] = float(c.opacity);
        d.p2[0] = float(std::max(c.softness, 1.0));
        target.push_back({d, TexId::Blank});
    }

    // Cursor.
    if (frame.cursor && frame.cursor->opacity > 0.002) {
        const auto& c = *frame.cursor;
        // A cursor image that has not been loaded falls back to image 0; if that is missing too,
        // no cursor is drawn.
        uint32_t i = find(TexId::Cursor(c.image)) ? c.image : 0;
        auto shape = cursor_shapes_.find(i);
        const Tex* t = find(TexId::Cursor(i));
        if (shape != cursor_shapes_.end() && t && t->height > 0) {
            double ch = shape->second.height * c.size * c.scale;
            double cw = t->width * ch / t->height;
            Draw d = base(W, H, MODE_TEXTURE);
            // The hotspot is a fraction of the picture, and the quad is shifted so that this point
            // lands on the cursor position. For a 40 × 60 cursor with hotspot (0.25, 0.1) the quad
            // starts 10 pixels left of it and 6 above.
            d.rect = d.shape = f4(c.x - shape->second.hotspot.x * cw, c.y - shape->second.hotspot.y * ch, cw, ch);
            // The rotation pivots on the cursor position, so the hotspot stays put while the
            // picture turns. The cursor's angle is in degrees and is converted here; the credit
            // mark's angle is passed on as it is.
            d.xform = f4(c.x, c.y, c.angle * kPi / 180.0, 2 * c.blur + std::hypot(c.blur_x, c.blur_y) + 2);
            d.p0[3] = float(c.opacity);
            d.p2 = f4(c.blur, c.blur_x, c.blur_y, 0);
            target.push_back({d, TexId::Cursor(i)});
        }
    }

    // Camera.
    auto camera_draw = [&](const engine::scene::CameraLayer& c, float flags) {
        Draw d = base(W, H, MODE_TEXTURE);
        d.rect = d.shape = f4(c.x, c.y, c.w, c.h);
        d.xform = f4(0, 0, 0, 1);
        d.uv = f4(c.u, c.v, c.uw, c.vh);
        d.p0 = f4(c.radius, c.border, c.squircle, c.opacity);
        d.p2 = f4(c.blur, 0, 0, flags);
        d.p4 = {c.border_color[0], c.border_color[1], c.border_color[2], c.border_color[3]};
        return d;
    };
    if (camera_bound && frame.bubble) {
        const auto& b = *frame.bubble;
        if (b.shadow) {
            double alpha, phi, dist, blur;
            if (style.shadow.intensity > 0) {
                alpha = 0.85 * style.shadow.intensity;
                phi = style.shadow.angle * kPi / 180.0;
                dist = style.shadow.distance * s;
                blur = style.shadow.blur * s;
            } else {
                // With the style's shadow switched off the bubble still gets one of its own,
                // straight down and sized by the frame: at H = 1080 the distance is 8.64 and the
                // blur 32.4.
                alpha = 0.45, phi = kPi / 2, dist = 0.008 * H, blur = 0.03 * H;
            }
            double sigma = std::max(blur, 1.0) * 0.6;
            double m = 3 * sigma + 2;
            Draw d = base(W, H, MODE_SHADOW);
            d.shape = f4(b.x + 0.6 * dist * std::cos(phi), b.y + 0.6 * dist * std::sin(phi), b.w, b.h);
            d.rect = f4(d.shape[0] - m, d.shape[1] - m, std::max(b.w + 2 * m, 0.0), std::max(b.h + 2 * m, 0.0));
            // Multiplied by the bubble's opacity so that the shadow fades together with the
            // bubble.
            d.color = f4(0, 0, 0, alpha * b.opacity);
            d.p0 = f4(b.radius, 0, 0, 1);
            d.p2[0] = float(sigma);
            target.push_back({d, TexId::Blank});
        }
        target.push_back({camera_draw(b, FLAG_ROUNDED + (b.mirror ? FLAG_MIRROR : 0)), TexId::Camera});
    }
    if (camera_bound && frame.camera)
        target.push_back({camera_draw(*frame.camera, frame.camera->mirror ? FLAG_MIRROR : 0), TexId::Camera});

    // Callouts: step badges, then boxes and arrows.
    for (const auto& c : frame.callouts) {
        if (c.kind != 2 || !(c.opacity > 0.002)) continue;
        double r = std::max(2.2 * c.width, 6.0);
        Draw d = base(W, H, MODE_CIRCLE);
        d.rect = f4(c.x0 - r - 2, c.y0 - r - 2, std::max(2 * r + 4, 0.0), std::max(2 * r + 4, 0.0));
        d.shape = f4(c.x0 - r, c.y0 - r, 2 * r, 2 * r);
        d.color = rgba8(c.color);
        // The badge's own alpha is overridden; only the callout's opacity makes it transparent.
        // Boxes and arrows below keep the alpha of their colour.
        d.color[3] = 1;
        d.p0[3] = float(c.opacity);
        d.p2[0] = 1;
        target.push_back({d, TexId::Blank});
    }
    for (const auto& c : frame.callouts) {
        if (c.kind == 2 || !(c.opacity > 0.002)) continue;
        double m = c.width + 2;
        Draw d = base(W, H, MODE_CALLOUT);
        d.rect = f4(c.x - m, c.y - m, std::max(c.w + 2 * m, 0.0), std::max(c.h + 2 * m, 0.0));
        d.shape = f4(c.x, c.y, c.w, c.h);
        d.p0 = f4(c.width, 2.6 * c.width, 0.6 * c.width, c.opacity);
        d.p3 = f4(c.x0, c.y0, c.x1, c.y1);
        d.p4 = rgba8(c.color);
        d.out[3] = c.kind == 1 ? 0.0f : 1.0f;
        target.push_back({d, TexId::Blank});
    }

    // Watermark.
    if (!frame.card_background && style.watermark) {
        const Tex* t = find(water_tex);
        if (t && t->width >= 2 && t->height > 0) {
            // Sits in the bottom left corner, 58 pixels high with a margin of 34 in a 1080-pixel
            // frame, or 116 and 68 at 2160. The width follows the picture's proportions.
            double h = std::max(58 * s, 1.0);
            double w = t->width * h / t->height;
            Draw d = base(W, H, MODE_TEXTURE);
            d.rect = d.shape = f4(34 * s, H - 34 * s - h, w, h);
            d.p0[3] = 0.92f;
            if (std::abs(frame.mark_spin) > 0.0001) d.xform = f4(34 * s + w / 2, H - 34 * s - h / 2, frame.mark_spin, 0);
            target.push_back({d, water_tex});
        }
    }

    text_step(frame, target);
    return {std::move(layer), std::move(target)};
}

// Adds one textured quad per text, last of all, so texts lie above everything else. Rendered texts
// stay in textures_ under a key made of the wording, size and box settings. Colour, opacity, blur
// and reveal go into the draw record instead, so animating them needs no new rendering.
void Renderer::text_step(const Frame& frame, std::vector<DrawCall>& target) {
    used_text_keys_.clear();
    const double W = frame.width, H = frame.height;
    const uint32_t max_side = std::min(text::kMaxSide, gpu_.max_texture_size());
    for (const auto& t : frame.texts) {
        // Rounding to whole pixels lets nearly equal sizes share one texture: 31.6 and 32.4 both
        // become 32. Sizes below 4 are raised to 4.
        uint32_t px = std::max(util::sat_round<uint32_t>(t.size), 4u);
        uint32_t rp = util::sat_round<uint32_t>(std::max(t.radius, 0.0));
        uint64_t key = text::key(t.text, px, t.keycap, t.backdrop, rp);
        TexId id = TexId::Text(key);
        if (!find(id)) {
            auto img = text_cache_->render(t.text, t.keycap, t.backdrop, float(px), float(t.radius), max_side);
            if (!img) {
                problem(std::move(img).error().context("drawing a text"));
                continue;
            }
            // Rendering succeeded but gave no picture, so there is nothing to draw or report.
            if (!*img) continue;
            if (!upload(id, **img, false)) continue;
        }
        used_text_keys_.push_back(key);
        const Tex* tex = find(id);
        double tw = tex->width, th = tex->height;
        // Left-aligned texts start 0.55 × size + 1 pixels before their position, which is 23 for a
        // size of 40. Others are centred on it.
        double offset = t.left ? 0.55 * px + 1 : tw / 2;
        Draw d = base(W, H, MODE_TEXTURE);
        d.rect = d.shape = f4(t.x - offset, t.y - th / 2, tw, th);
        d.xform = f4(0, 0, 0, 2 * t.blur);
        d.color = {t.color[0], t.color[1], t.color[2], t.color[3]};
        d.p0[3] = float(t.opacity);
        // Stretches 0..1 to -0.06..1.06. The soft edge is 0.06 wide, so it lies wholly before the
        // text at 0 and wholly past it at 1; without the stretch the ends would stay partly faded.
        if (t.reveal) d.p1 = f4(std::clamp(*t.reveal, 0.0, 1.0) * 1.12 - 0.06, 0.06, 1, 0);
        d.p2[0] = float(t.blur);
        target.push_back({d, id});
    }
    // The count covers all textures, but only texts this frame does not use are dropped. Those in
    // use must stay, as the records just added look them up by id when they are drawn.
    if (textures_.size() > 96) {
        std::unordered_set<uint64_t> used(used_text_keys_.begin(), used_text_keys_.end());
        std::erase_if(textures_, [&](const auto& kv) {
            return kv.first.tag == TexId::Tag::Text && !used.contains(kv.first.payload);
        });
    }
}

// Returns the program for a variant, compiling it on first use, or null if that fails. The key
// packs the mode into the top byte, the tap counts into the next two and the features below, so
// features must fit in 40 bits or keys would collide. A failed key is remembered, so the compile
// is not repeated and the problem is reported once.
const Program* Renderer::program_for(std::optional<Variant> v) {
    // The general program has a key no variant can have.
    const uint64_t key = v ? uint64_t(v->mode & 0xFF) << 56 | uint64_t(v->taps_x & 0xFF) << 48 |
                                 uint64_t(v->taps_y & 0xFF) << 40 | v->features
                           : ~uint64_t(0);
    if (auto it = programs_.find(key); it != programs_.end()) return &it->second;
    if (program_failed_.contains(key)) return nullptr;
    auto p = compile_program(v);
    if (!p) {
        program_failed_.insert(key);
        problem(std::move(p).error().context(
            v ? fmt::format("compiling the layer shader for mode {} (variant {})", v->mode, v->features)
              : std::string("compiling the layer shader")));
        return nullptr;
    }
    return &programs_.emplace(key, *p).first->second;
}

// Clears one target and draws the records in order. Record i of the list is read from slot
// first_slot + i, so the uniform buffer must already hold both lists. Blend, viewport and test
// state are set here in full rather than taken over from earlier GL work.
void Renderer::draw_pass(unsigned fbo, uint32_t w, uint32_t h, const std::vector<DrawCall>& draws,
                         size_t first_slot, const float clear[4]) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, GLsizei(w), GLsizei(h));
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // The usual "over" blend for premultiplied colours.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glActiveTexture(GL_TEXTURE0);
    glBindSampler(0, sampler_);
    const Tex* blank = find(TexId::Blank);
    const Program* current = nullptr;
    const std::vector<MaskPiece>* covered_by = nullptr;  // whose coverage the coverage texture holds
    for (size_t i = 0; i < draws.size(); ++i) {
        if (mode_of(draws[i].draw.out[2]) == MODE_MASK) {
            const Draw& md = draws[i].draw;
            const MaskPiece own{md.shape, f4(md.p0[0], md.p0[3], md.p2[0], 0)};
            const std::vector<MaskPiece>* shared = draws[i].pieces.get();
            // Coverage is drawn only when the texture does not already hold this group's pieces. A
            // mask without a shared list always draws its own single piece.
            if (!shared || shared != covered_by) {
                // The coverage of this draw's pieces, within the area it covers
                // (and, for a group, every area of the group).
                Vec4f area = md.rect;
                if (shared)
                    for (size_t k = i + 1; k < draws.size() && draws[k].pieces.get() == shared; ++k) {
                        // Grows the cleared area to span the draws of the group. The loop stops at
                        // the first record with another list, so a group's draws must follow one
                        // another, as mask_draws() adds them.
                        const Vec4f& o = draws[k].draw.rect;
                        const float l = std::min(area[0], o[0]), t = std::min(area[1], o[1]);
                        area = {l, t, std::max(area[0] + area[2], o[0] + o[2]) - l, std::max(area[1] + area[3], o[1] + o[3]) - t};
                    }
                const bool drawn = shared ? draw_coverage(*shared, w, h, area) : draw_coverage({&own, 1}, w, h, area);
                covered_by = drawn ? shared : nullptr;
                // Back to this pass's target and state.
                glBindFramebuffer(GL_FRAMEBUFFER, fbo);
                glViewport(0, 0, GLsizei(w), GLsizei(h));
                glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
                // draw_coverage() has switched programs, so the next draw must select its own
                // again even if it is the same as before.
                current = nullptr;
                if (!drawn) continue;
            }
            glActiveTexture(GL_TEXTURE1);
            glBindTexture(GL_TEXTURE_2D, cover_.texture->name());
            glActiveTexture(GL_TEXTURE0);
        }
        const Tex* t = find(draws[i].tex);
        if (!t) t = blank;
        const gpu::Texture* texture = t && t->texture ? t->texture.get() : nullptr;
        const Program* prog =
            !use_variants ? program_for(std::nullopt)
                          : program_for(variant_of(draws[i].draw, texture ? texture->width() : 1, texture ? texture->height() : 1));
        // The draw is left out but the pass goes on. Slots are counted by i, so the later records
        // still find their own data.
        if (!prog) continue;
        if (prog != current) {
            current = prog;
            glUseProgram(prog->program);
            glUniform1f(prog->flip_location, 1.0f);
            glUniform1i(prog->texture_location, 0);
            if (prog->cover_location >= 0) glUniform1i(prog->cover_location, 1);
        }
        glBindBufferRange(GL_UNIFORM_BUFFER, 0, draws_buffer_, GLintptr((first_slot + i) * slot_bytes_),
                          sizeof(Draw));
        glBindTexture(GL_TEXTURE_2D, texture ? texture->name() : 0);
        const Vec4f& hole = draws[i].covered;
        if (!(hole[2] > hole[0] && hole[3] > hole[1])) {
            glDrawArrays(GL_TRIANGLES, 0, 6);
            continue;
        }
        auto [x0, x1] = centres_within(hole[0], hole[2], w);
        auto [y0, y1] = centres_within(hole[1], hole[3], h);
        glEnable(GL_SCISSOR_TEST);
        // Full-width strips above and below the hole, then the pieces left and right of it. For a
        // hole of 20..60 by 10..50 in 100 × 80 they hold 1000 + 3000 + 800 + 1600 = 6400 pixels,
        // which is 8000 less the hole's 1600. They must not overlap, because translucent pixels
        // would be blended twice.
        const int64_t bands[4][4] = {{0, 0, w, y0}, {0, y1, w, h}, {0, y0, x0, y1}, {x1, y0, w, y1}};
        for (const auto& b : bands) {
            if (b[2] <= b[0] || b[3] <= b[1]) continue;
            // Offscreen targets hold the top row first, so window rows are output rows.
            glScissor(GLint(b[0]), GLint(b[1]), GLsizei(b[2] - b[0]), GLsizei(b[3] - b[1]));
            glDrawArrays(GL_TRIANGLES, 0, 6);
        }
        glDisable(GL_SCISSOR_TEST);
    }
    // Both units are left empty, because the layer and the coverage texture are drawn into again
    // later and must not be bound for sampling then.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Draws the pieces into the coverage texture, which is as large as the pass that reads it. The
// program and buffers are made on first use. A failed compile is final, while a failed texture is
// tried again on the next call. Framebuffer, viewport, blend function and program are left
// changed; draw_pass() sets them back.
bool Renderer::draw_coverage(std::span<const MaskPiece> pieces, uint32_t w, uint32_t h, Vec4f area) {
    if (cover_.failed) return false;
    if (!cover_.program.program) {
        auto p = compile_cover_program();
        if (!p) {
            cover_.failed = true;
            problem(std::move(p).error().context("compiling the mask coverage shader"));
            return false;
        }
        cover_.program = *p;
        glGenVertexArrays(1, &cover_.vao);
        glGenBuffers(1, &cover_.vbo);
        glGenFramebuffers(1, &cover_.fbo);
        glBindVertexArray(cover_.vao);
        glBindBuffer(GL_ARRAY_BUFFER, cover_.vbo);
        // A MaskPiece is read as two vectors of four floats, the rectangle and then the settings.
        // The divisor makes both advance once per instance, so all six vertices of a quad see the
        // same piece.
        for (GLuint a = 0; a < 2; ++a) {
            glEnableVertexAttribArray(a);
            glVertexAttribPointer(a, 4, GL_FLOAT, GL_FALSE, sizeof(MaskPiece),
                                  reinterpret_cast<const void*>(a * sizeof(Vec4f)));
            glVertexAttribDivisor(a, 1);
        }
        glBindVertexArray(0);
    }
    if (!cover_.texture || cover_.texture->width() != w || cover_.texture->height() != h) {
        auto tex = gpu::Texture::create(gpu_, w, h, 1, false, "mask coverage");
        if (!tex) {
            problem(std::move(tex).error().context("creating the mask coverage"));
            cover_.texture.reset();
            return false;
        }
        cover_.texture = std::move(*tex);
    }
    // The texture is drawn into now, so no unit may still sample it.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindFramebuffer(GL_FRAMEBUFFER, cover_.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, cover_.texture->name(), 0);
    glViewport(0, 0, GLsizei(w), GLsizei(h));
    // Only the area the mask draws read needs clearing.
    auto [x0, x1] = centres_within(area[0], area[0] + area[2], w);
    auto [y0, y1] = centres_within(area[1], area[1] + area[3], h);
    if (x1 > x0 && y1 > y0) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(GLint(x0), GLint(y0), GLsizei(x1 - x0), GLsizei(y1 - y0));
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    }
    // The amount's bytes must arrive exactly as written: no dithering.
    glDisable(GL_DITHER);
    // Colour is overwritten, so the last piece over a pixel decides its amount, while alpha builds
    // up: two pieces of 0.5 over each other give 0.5 + 0.5 × 0.5 = 0.75.
    glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(cover_.program.program);
    glUniform2f(cover_.program.size_location, float(w), float(h));
    glBindBuffer(GL_ARRAY_BUFFER, cover_.vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(pieces.size_bytes()), pieces.data(), GL_STREAM_DRAW);
    glBindVertexArray(cover_.vao);
    glDrawArraysInstanced(GL_TRIANGLES, 0, 6, GLsizei(pieces.size()));
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Dithering is on by default in GL, so it is switched back on for the passes that follow.
    glEnable(GL_DITHER);
    return true;
}

void Renderer::render(const Frame& frame, const Style& style, const gpu::Texture& target) {
    if (auto st = gpu_.make_current(); !st) {
        problem(std::move(st).error());
        return;
    }
    // Discards errors left by earlier GL work, so that those reported at the end of submit()
    // belong to this frame.
    gpu::take_gl_errors();
    uint32_t tw = std::max(side(frame.width), 1u), th = std::max(side(frame.height), 1u);
    ensure_layer(tw, th);
    auto [layer, targets] = build(frame, style);
    submit(layer, targets, target);
}

// Uploads all records at once, then runs the layer pass before the target pass, because the
// composite draw samples the finished layer.
void Renderer::submit(const std::vector<DrawCall>& layer_in, const std::vector<DrawCall>& targets_in,
                      const gpu::Texture& target) {
    if (auto st = gpu_.make_current(); !st) {
        problem(std::move(st).error());
        return;
    }
    const std::vector<DrawCall>* lp = &layer_in;
    const std::vector<DrawCall>* tp = &targets_in;
    std::vector<DrawCall> layer_cut, target_cut;
    size_t n = lp->size() + tp->size();
    if (n > kMaxDraws) {
        problem(util::Error::format("a frame of {} draws is cut to {}", n, kMaxDraws));
        // The layer list is served first and the target list gets what is left: with 60000 layer
        // and 10000 target draws, 5536 of the latter remain.
        layer_cut.assign(lp->begin(), lp->begin() + std::min(lp->size(), kMaxDraws));
        target_cut.assign(tp->begin(), tp->begin() + (kMaxDraws - layer_cut.size()));
        lp = &layer_cut;
        tp = &target_cut;
        n = kMaxDraws;
    }
    const auto& layer = *lp;
    const auto& targets = *tp;
    // The uniform buffer grows when a frame needs more slots (a brush mask
    // draws one record per dab).
    glBindBuffer(GL_UNIFORM_BUFFER, draws_buffer_);
    if (n > draws_capacity_) {
        // Doubling keeps reallocations rare: from 256, a frame of 600 draws leads to 1024 slots.
        // The old contents are lost, which does no harm because every slot in use is written again
        // below.
        size_t cap = draws_capacity_;
        while (cap < n) cap *= 2;
        draws_capacity_ = cap;
        glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(cap * slot_bytes_), nullptr, GL_DYNAMIC_DRAW);
    }
    if (n > 0) {
        std::vector<uint8_t> block(n * slot_bytes_, 0);
        size_t i = 0;
        // Layer records first, then target records. The target pass relies on this order when it
        // passes layer.size() as its first slot.
        for (const auto* list : {&layer, &targets})
            for (const auto& dc : *list) std::memcpy(block.data() + (i++) * slot_bytes_, &dc.draw, sizeof(Draw));
        glBufferSubData(GL_UNIFORM_BUFFER, 0, GLsizeiptr(block.size()), block.data());
    }

    GLuint fbo[2] = {0, 0};
    glGenFramebuffers(2, fbo);
    const float clear_layer[4] = {0, 0, 0, 0};
    // The target starts opaque black and the layer fully transparent, so that the background shows
    // wherever the screen group draws nothing.
    const float clear_target[4] = {0, 0, 0, 1};
    if (const Tex* lt = find(TexId::Layer)) {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo[0]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, lt->texture->name(), 0);
        draw_pass(fbo[0], lt->texture->width(), lt->texture->height(), layer, 0, clear_layer);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, fbo[1]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.name(), 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
        draw_pass(fbo[1], target.width(), target.height(), targets, layer.size(), clear_target);
    else
        problem(util::Error("the target texture cannot be drawn into"));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(2, fbo);
    for (auto& e : gpu::take_gl_errors()) problem(util::Error(e).context("drawing a frame"));
}

// Renders into a temporary texture and reads it back as RGBA. A frame that rounds to no pixels
// gives an empty image, not an error. Problems met while drawing do not fail the call either; they
// are collected as for any other frame.
util::Result<Image> Renderer::render_to_image(const Frame& frame, const Style& style) {
    uint32_t w = side(frame.width), h = side(frame.height);
    if (w == 0 || h == 0) return Image{w, h, {}};
    const uint32_t max = gpu_.max_texture_size();
    // Checked up front because render() would only shrink the layer and carry on, whereas a
    // snapshot has to have the size that was asked for.
    if (w > max || h > max)
        return util::failf("a {}×{} frame is larger than the GPU's largest texture of {} pixels", w, h, max);
    auto target = TRY(gpu::Texture::create(gpu_, w, h, 1, false, "snapshot"));
    render(frame, style, *target);
    auto bytes = TRY(gpu::read_texture(gpu_, *target, w, h, gpu::Order::Rgba));
    return Image{w, h, std::move(bytes)};
}

}  // namespace render
