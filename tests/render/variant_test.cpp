// Draw-time shortcuts of the renderer must not change a pixel: the program
// variant made for a record draws what the general program draws, and
// leaving out the pixels that a later opaque draw covers changes nothing.
#include <gtest/gtest.h>

#include <random>

#include "engine/scene.h"
#include "gpu_fixture.h"
#include "project/new_project.h"
#include "render/shader.h"
#include "synthetic_project.h"

namespace {

using render::Draw;
using render::DrawCall;
using render::TexId;
namespace feature = render::feature;

constexpr uint32_t kW = 96, kH = 64;

Draw record(render::Mode mode, float x, float y, float w, float h) {
    return test_support::record(mode, x, y, w, h, kW, kH);
}

// An opaque two-tone backdrop, so that alpha and blending show.
Draw backdrop() {
    Draw d = record(render::MODE_GRADIENT, 0, 0, kW, kH);
    d.g0 = {1, 0, 0, 0};
    d.out[3] = 2;
    d.stops[0] = {0.2f, 0.5f, 0.8f, 1};
    d.stops[1] = {0.9f, 0.7f, 0.1f, 1};
    d.stop_pos = {0, 1, 1, 1};
    return d;
}

render::Image noise(uint32_t w, uint32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    render::Image img{w, h, {}};
    for (uint32_t i = 0; i < w * h; ++i) {
        uint8_t a = uint8_t(rng() % 2 ? 255 : rng());
        // Premultiplied: no channel above alpha.
        img.pixels.insert(img.pixels.end(), {uint8_t(rng() % (a + 1u)), uint8_t(rng() % (a + 1u)),
                                             uint8_t(rng() % (a + 1u)), a});
    }
    return img;
}

render::Image draw(render::Renderer& r, const std::vector<DrawCall>& layer, const std::vector<DrawCall>& target) {
    return test_support::draw_lists(r, kW, kH, layer, target);
}

int worst_difference(const render::Image& a, const render::Image& b) {
    int worst = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return worst;
}

struct Case {
    const char* name;
    Draw draw;
    TexId tex = TexId::Blank;
    bool in_layer = false;  // drawn into the layer and composited plainly
};

Draw window(float x, float y, float w, float h, std::array<float, 4> uv) {
    Draw d = record(render::MODE_WINDOW, x, y, w, h);
    d.rect = {x - 1, y - 1, w + 2, h + 2};
    d.uv = uv;
    d.p0 = {6, 3, 2, 1};
    d.p1 = {0.1f, 0.1f, 0.1f, 1};
    return d;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    auto add = [&](const char* name, Draw d, TexId tex = TexId::Blank, bool layer = false) {
        out.push_back({name, d, tex, layer});
    };
    // TEXTURE on a 40 × 30 mipmapped picture (Background).
    Draw t = record(render::MODE_TEXTURE, 10, 8, 60, 40);
    add("texture_plain", t, TexId::Background);
    Draw tb = t;
    tb.p2[0] = 3;
    add("texture_blur", tb, TexId::Background);
    Draw ts = t;
    ts.xform = {40, 28, 0.3f, 8};
    ts.p2 = {1.5f, 7, -3, render::FLAG_MIRROR};
    add("texture_smear_rotated_mirrored", ts, TexId::Background);
    Draw tw = t;
    tw.p1 = {0.55f, 0.06f, 1, 0};
    tw.color = {1, 0.5f, 0.25f, 0.8f};
    add("texture_wipe_tinted", tw, TexId::Background);
    Draw tr = t;
    tr.p0 = {12, 3, 0, 0.9f};
    tr.p2[3] = render::FLAG_ROUNDED;
    tr.p4 = {1, 0, 0, 1};
    add("texture_rounded_border", tr, TexId::Background);
    Draw te = tr;
    te.p0 = {12, 0, 4, 1};
    add("texture_superellipse", te, TexId::Background);

    // WINDOW on a 160 × 120 screen (Screen), at several footprints.
    add("window_one_to_one", window(8, 4, 80, 56, {0.25f, 0.25f, 0.5f, 0.4667f}), TexId::Screen, true);
    add("window_magnified", window(8, 4, 80, 56, {0.3f, 0.3f, 0.2f, 0.2f}), TexId::Screen, true);
    add("window_minified_1_8", window(8, 4, 80, 56, {0, 0, 0.9f, 0.84f}), TexId::Screen, true);
    add("window_minified_uneven", window(20, 10, 50, 40, {0, 0, 1, 1}), TexId::Screen, true);
    add("window_grid", window(30, 20, 30, 20, {0, 0, 1, 1}), TexId::Screen, true);
    Draw fast = window(8, 4, 80, 56, {0, 0, 1, 1});
    fast.p4[1] = 1;
    add("window_fast", fast, TexId::Screen, true);
    Draw rip = window(8, 4, 80, 56, {0, 0, 1, 1});
    rip.p3 = {40, 30, 0.4f, 1};
    rip.p4[0] = 40;
    add("window_ripple", rip, TexId::Screen, true);
    Draw faded = window(8, 4, 80, 56, {0, 0, 0.9f, 0.84f});
    faded.p0[3] = 0.6f;
    add("window_faded", faded, TexId::Screen, true);

    // MASK on the screen, both kinds.
    Draw m = record(render::MODE_MASK, 20, 10, 40, 30);
    m.uv = {0.2f, 0.2f, 0.4f, 0.4f};
    m.p0 = {5, 0, 0, 1};
    m.p2 = {6, 0, 0, 0};
    m.p3 = {0, 0, 1, 1};
    add("mask_blur", m, TexId::Screen);
    m.p2[3] = render::FLAG_PIXELATE;
    add("mask_pixelate", m, TexId::Screen);

    // Shapes without a texture.
    Draw c = record(render::MODE_CALLOUT, 20, 12, 50, 36);
    c.rect = {10, 2, 70, 56};
    c.p0 = {3, 7.8f, 1.8f, 1};
    c.p3 = {15, 50, 70, 10};
    c.p4 = {1, 0, 0, 1};
    add("callout_box", c);
    c.out[3] = 1;
    add("callout_arrow", c);
    Draw f = record(render::MODE_FILL, 10, 10, 70, 40);
    f.rect = {9, 9, 72, 42};
    f.color = {0.3f, 0.3f, 0.3f, 1};
    f.p1 = {0.1f, 0.1f, 0.1f, 1};
    f.p4 = {0.8f, 0.8f, 0.8f, 1};
    f.p0 = {10, 0, 0, 1};
    add("fill_plain", f);
    f.p2[0] = 3;
    add("fill_border", f);
    Draw s = record(render::MODE_SHADOW, 0, 0, kW, kH);
    s.shape = {20, 14, 50, 30};
    s.color = {0, 0, 0, 0.8f};
    s.p0 = {8, 0, 0, 1};
    s.p2[0] = 6;
    add("shadow", s);
    Draw ci = record(render::MODE_CIRCLE, 30, 20, 30, 30);
    ci.color = {0.9f, 0.9f, 0.9f, 1};
    ci.p2[0] = 2;
    add("circle", ci);
    Draw dm = record(render::MODE_DIM, 5, 5, 80, 50);
    dm.shape = {30, 20, 20, 15};
    dm.p3 = {5, 5, 80, 50};
    dm.color = {0, 0, 0, 0.6f};
    dm.p0 = {4, 6, 3, 1};
    add("dim", dm);
    return out;
}

TEST(ShaderVariants, DrawWhatTheGeneralProgramDraws) {
    REQUIRE_GPU();
    auto r = test_support::make_renderer();
    auto pic = noise(40, 30, 3);
    ASSERT_TRUE(r.upload(TexId::Background, pic, true));
    auto screen = noise(160, 120, 5);
    for (size_t i = 3; i < screen.pixels.size(); i += 4) screen.pixels[i] = 255;  // a screen is opaque
    ASSERT_TRUE(r.upload(TexId::Screen, screen, false));

    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        std::vector<DrawCall> layer, target{{backdrop(), TexId::Blank}};
        if (c.in_layer) {
            layer.push_back({c.draw, c.tex});
            Draw comp = record(render::MODE_COMPOSITE, 0, 0, kW, kH);
            target.push_back({comp, TexId::Layer});
        } else {
            target.push_back({c.draw, c.tex});
        }
        r.use_variants = false;
        auto general = draw(r, layer, target);
        r.use_variants = true;
        auto variant = draw(r, layer, target);
        EXPECT_LE(worst_difference(general, variant), 1);
        // The draw did paint something different from the backdrop alone.
        auto bare = draw(r, {}, {{backdrop(), TexId::Blank}});
        EXPECT_GT(worst_difference(bare, variant), 20);
    }

    // The composite's smears, over a layer holding a minified window.
    for (auto [vx, vy, zs] : {std::array<float, 3>{9, 4, 0}, {0, 0, 0.08f}, {6, 0, 0.05f}, {0.3f, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "composite " << vx << "," << vy << " zoom " << zs);
        Draw comp = record(render::MODE_COMPOSITE, 0, 0, kW, kH);
        comp.p2 = {0, vx, vy, 0};
        comp.p4 = {0, zs, 50, 30};
        comp.p0[3] = 0.9f;
        std::vector<DrawCall> layer{{window(8, 4, 80, 56, {0, 0, 1, 1}), TexId::Screen}};
        std::vector<DrawCall> target{{backdrop(), TexId::Blank}, {comp, TexId::Layer}};
        r.use_variants = false;
        auto general = draw(r, layer, target);
        r.use_variants = true;
        EXPECT_LE(worst_difference(general, draw(r, layer, target)), 1);
    }
}

TEST(ShaderVariants, FollowTheRecord) {
    using render::variant_of;
    // A window at 1:1 samples once; minified it takes the cubic path with
    // floor(4f) + 1 texels per axis; beyond 4 texels per pixel the grid.
    Draw w = window(0, 0, 100, 80, {0, 0, 1, 1});
    w.p0 = {0, 0, 0, 1};
    EXPECT_EQ(variant_of(w, 100, 80).features, 0u);
    auto v = variant_of(w, 180, 120);  // 1.8 and 1.5 texels per pixel
    EXPECT_EQ(v.features, feature::kMinify | feature::kArea);
    EXPECT_EQ(v.taps_x, 8u);
    EXPECT_EQ(v.taps_y, 7u);
    EXPECT_EQ(variant_of(w, 500, 80).features, feature::kMinify | feature::kArea | feature::kGrid);
    w.p4[1] = 1;
    EXPECT_EQ(variant_of(w, 500, 80).features, feature::kMinify | feature::kFast);
    // The inset counts: the screen fills the shape less the inset.
    Draw inset = window(0, 0, 100, 80, {0, 0, 1, 1});
    inset.p0 = {0, 0, 10, 1};
    EXPECT_EQ(variant_of(inset, 80, 60).features, 0u);

    // A blur under half a texel, or a velocity under half a pixel, is no blur.
    Draw t = record(render::MODE_TEXTURE, 0, 0, 100, 100);
    t.p2 = {0.45f, 0.3f, 0.3f, 0};
    EXPECT_EQ(variant_of(t, 100, 100).features, 0u);
    t.p2 = {0.5f, 0.3f, 0.4f, 0};  // exactly at the thresholds: kept
    EXPECT_EQ(variant_of(t, 100, 100).features, feature::kSmear | feature::kBlur);
    // A mode outside 1..9 is TEXTURE.
    t.out[2] = 12;
    EXPECT_EQ(variant_of(t, 100, 100).mode, uint32_t(render::MODE_TEXTURE));
}

project::model::Project covered_project(const project::recording::Recording& rec) {
    auto p = project::new_project("covered", rec);
    p.style.auto_reframe = false;
    p.style.aspect.v = project::model::Aspect::Ratio{16, 10};
    return p;
}

// The frames with the most and the least of the window on screen, moving or not.
std::vector<engine::scene::Frame> sample_frames(const project::model::Project& p,
                                                const project::recording::Recording& rec) {
    engine::scene::Scene scene(p, rec, 30);
    std::vector<engine::scene::Frame> out;
    bool moving = false, zoomed = false;
    for (int n = 0; n <= 300; ++n) {
        auto f = scene.frame(n * 1000.0 / 30, 240);
        if (n == 30) out.push_back(f);
        if (!zoomed && f.screen.w > f.width * 1.2) zoomed = true, out.push_back(f);
        if (!moving && std::hypot(f.screen.blur_x, f.screen.blur_y) > 2) moving = true, out.push_back(f);
    }
    return out;
}

TEST(CoveredAreas, LeaveTheFrameUnchanged) {
    REQUIRE_GPU();
    auto rec = test_support::synthetic_recording();
    auto project = covered_project(rec);
    auto r = test_support::make_renderer();
    r.prepare(project.style, rec, std::nullopt);
    ASSERT_TRUE(r.upload(TexId::Screen, test_support::synthetic_screen(1280, 800), false));
    r.screen_bound = true;
    auto frames = sample_frames(project, rec);
    ASSERT_GE(frames.size(), 2u);
    int holes = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& f = frames[i];
        const uint32_t w = uint32_t(std::lround(f.width)), h = uint32_t(std::lround(f.height));
        r.ensure_layer(w, h);
        auto [layer, target] = r.build(f, project.style);
        auto render = [&](const std::vector<DrawCall>& l, const std::vector<DrawCall>& t) {
            auto tex = render::gpu::Texture::create(r.gpu(), w, h, 1, false, "covered");
            EXPECT_TRUE(tex);
            r.submit(l, t, **tex);
            auto bytes = render::gpu::read_texture(r.gpu(), **tex, w, h);
            EXPECT_TRUE(bytes);
            return *bytes;
        };
        auto with = render(layer, target);
        for (auto* list : {&layer, &target})
            for (auto& dc : *list) {
                if (dc.covered[2] > dc.covered[0]) ++holes;
                dc.covered = {};
            }
        auto without = render(layer, target);
        ASSERT_EQ(with.size(), without.size());
        size_t differ = 0;
        for (size_t k = 0; k < with.size(); ++k) differ += std::abs(int(with[k]) - int(without[k])) > 1;
        EXPECT_EQ(differ, 0u);
    }
    // The shadow and the background were really cut in these frames.
    EXPECT_GE(holes, 2);
    for (auto& p : r.take_problems()) ADD_FAILURE() << p.joined();
}

TEST(CoveredAreas, OnlyUnderAFullyOpaqueWindow) {
    REQUIRE_GPU();
    auto rec = test_support::synthetic_recording();
    auto project = covered_project(rec);
    auto r = test_support::make_renderer();
    r.prepare(project.style, rec, std::nullopt);
    r.screen_bound = true;
    auto f = sample_frames(project, rec).front();
    r.ensure_layer(uint32_t(std::lround(f.width)), uint32_t(std::lround(f.height)));
    ASSERT_GT(f.screen.shadow_intensity, 0);
    auto [layer, target] = r.build(f, project.style);
    ASSERT_EQ(layer.front().draw.out[2], float(render::MODE_SHADOW));
    const auto& hole = layer.front().covered;
    EXPECT_GT(hole[2], hole[0]);
    // Inside the window by more than its corner radius.
    EXPECT_GE(hole[0], f.screen.x + f.screen.radius);
    EXPECT_LE(hole[2], f.screen.x + f.screen.w - f.screen.radius);
    EXPECT_GT(target.front().covered[2], target.front().covered[0]);

    // A fading cut lets both the shadow's middle and the background show.
    f.cut_fade = 0.5;
    auto [l2, t2] = r.build(f, project.style);
    EXPECT_GT(l2.front().covered[2], l2.front().covered[0]);  // the window itself is still opaque in the layer
    EXPECT_FALSE(t2.front().covered[2] > t2.front().covered[0]);
    // A strong zoom blur smears the layer's edge over the whole frame.
    f.cut_fade = 1;
    f.screen.zoom_blur = 5;
    auto [l3, t3] = r.build(f, project.style);
    EXPECT_FALSE(t3.front().covered[2] > t3.front().covered[0]);
}

}  // namespace
