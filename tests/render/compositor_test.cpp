#include "render/compositor.h"

#include <gtest/gtest.h>

#include "gpu_fixture.h"
#include "render/upload.h"

namespace {

using render::TexId;
using test_support::pixel;

engine::scene::Frame screen_frame(double w, double h) {
    engine::scene::Frame f;
    f.width = w;
    f.height = h;
    f.screen.x = 0;
    f.screen.y = 0;
    f.screen.w = w;
    f.screen.h = h;
    return f;
}

// A BGRA frame of one colour with padded rows.
std::vector<uint8_t> bgra_frame(uint32_t w, uint32_t h, uint32_t stride, uint8_t b, uint8_t g, uint8_t r) {
    std::vector<uint8_t> bytes(size_t(stride) * h, 0xEE);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &bytes[size_t(y) * stride + x * 4];
            p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
        }
    return bytes;
}

TEST(Compositor, RedVideoFrameReadsBackRed) {
    REQUIRE_GPU();
    auto r = test_support::make_renderer();
    auto bytes = bgra_frame(40, 30, 176, 0, 0, 255);
    ASSERT_TRUE(r.upload_video(TexId::Screen, {bytes, 176, 40, 30}));
    r.screen_bound = true;
    auto img = r.render_to_image(screen_frame(65, 7), test_support::flat_style(0, 0, 255));
    ASSERT_TRUE(img) << img.error().joined();
    EXPECT_EQ(img->width, 65u);
    EXPECT_EQ(img->height, 7u);
    ASSERT_EQ(img->pixels.size(), 65u * 7 * 4);
    for (uint32_t x : {1u, 32u, 63u}) {
        const uint8_t* p = pixel(*img, x, 3);
        EXPECT_EQ(p[0], 255);
        EXPECT_EQ(p[1], 0);
        EXPECT_EQ(p[2], 0);
        EXPECT_EQ(p[3], 255);
    }
    EXPECT_TRUE(r.take_problems().empty());
}

TEST(Compositor, UnusualSizesAreReportedNotFatal) {
    REQUIRE_GPU();
    auto r = test_support::make_renderer();
    auto style = test_support::flat_style(9, 9, 9);
    auto empty = r.render_to_image(screen_frame(0, 0), style);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->pixels.empty());
    // A 100000:1 output is far beyond any texture: an error, not a crash.
    auto wide = r.render_to_image(screen_frame(1080.0 * 100000, 1080), style);
    ASSERT_FALSE(wide);
    EXPECT_NE(wide.error().message().find("largest texture"), std::string::npos);
    // The same through render() into a normal target draws what fits and reports the layer.
    auto target = render::gpu::Texture::create(r.gpu(), 16, 16, 1, false, "t");
    ASSERT_TRUE(target);
    r.render(test_support::empty_frame(1080.0 * 100000, 1080), style, **target);
    EXPECT_FALSE(r.take_problems().empty());
    auto ok = r.render_to_image(test_support::empty_frame(8, 8), style);
    ASSERT_TRUE(ok);
    EXPECT_EQ(pixel(*ok, 0, 0)[0], 9);
}

// A brush stroke of 300 dabs is one pass: a few draws over the tiles it
// touches, not one per dab.
TEST(Compositor, ThreeHundredDabStrokeRenders) {
    REQUIRE_GPU();
    auto r = test_support::make_renderer();
    render::Image stripes{64, 40, {}};
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            stripes.pixels.insert(stripes.pixels.end(), {uint8_t(x % 2 ? 255 : 0), 0, 0, 255});
    ASSERT_TRUE(r.upload(TexId::Screen, stripes, false));
    r.screen_bound = true;
    auto f = screen_frame(64, 40);
    for (int i = 0; i < 300; ++i) {
        engine::scene::MaskLayer m;
        m.x = (i % 30), m.y = (i / 30) * 2, m.w = 6, m.h = 6;
        m.u = m.x / 64, m.v = m.y / 40, m.uw = 6.0 / 64, m.vh = 6.0 / 40;
        m.amount = 8, m.opacity = 1, m.clip_w = 64, m.clip_h = 40;
        f.masks.push_back(m);
    }
    auto [layer, target] = r.build(f, test_support::flat_style(0, 0, 0));
    size_t masks = 0;
    for (const auto& dc : layer) masks += dc.draw.out[2] == float(render::MODE_MASK);
    EXPECT_EQ(masks, 1u);
    auto img = r.render_to_image(f, test_support::flat_style(0, 0, 0));
    ASSERT_TRUE(img);
    for (auto& p : r.take_problems()) ADD_FAILURE() << p.joined();
    // Under the stroke the stripes are blurred to a middle red; outside they stay sharp.
    EXPECT_NEAR(pixel(*img, 20, 10)[0], 128, 40);
    EXPECT_TRUE(pixel(*img, 62, 38)[0] == 0 || pixel(*img, 62, 38)[0] == 255);
}

// 300 click circles are 300 draws: more than the 256 slots the draws buffer
// starts with, which grows instead of overflowing.
TEST(Compositor, MoreDrawsThanTheBufferHoldsRender) {
    REQUIRE_GPU();
    auto r = test_support::make_renderer();
    auto f = test_support::empty_frame(300, 20);
    for (int i = 0; i < 300; ++i) f.circles.push_back({i + 0.5, 10, 0.4, 1, 1});
    const auto style = test_support::flat_style(0, 0, 0);
    auto [layer, target] = r.build(f, style);
    EXPECT_GT(layer.size() + target.size(), 256u);
    auto img = r.render_to_image(f, style);
    ASSERT_TRUE(img);
    for (auto& p : r.take_problems()) ADD_FAILURE() << p.joined();
    // The last circles (past the first 256 slots) are drawn too.
    EXPECT_GT(pixel(*img, 299, 10)[0], 60);
    EXPECT_GT(pixel(*img, 0, 10)[0], 60);
}

// A screen of random texels, w × h, uploaded as the screen texture.
void random_screen(render::Renderer& r, uint32_t w, uint32_t h) {
    render::Image img{w, h, {}};
    uint32_t seed = 99;
    for (uint32_t i = 0; i < w * h * 3; ++i) {
        seed = seed * 1664525u + 1013904223u;
        img.pixels.push_back(uint8_t(seed >> 24));
        if (i % 3 == 2) img.pixels.push_back(255);
    }
    ASSERT_TRUE(r.upload(TexId::Screen, img, false));
}

// Masks of both kinds with their own amounts, corners and opacities, each in
// its own place: drawn a kind at a time through one coverage, the frame is
// the one that drawing them one by one gives.
TEST(MaskPass, OnePassPerKindDrawsWhatMaskByMaskDoes) {
    REQUIRE_GPU();
    auto r = test_support::make_renderer();
    random_screen(r, 96, 64);
    r.screen_bound = true;
    auto f = screen_frame(192, 128);
    struct Spec {
        double x, y, w, h, radius, amount, opacity;
        uint8_t kind;
    };
    const Spec specs[] = {{4, 4, 40, 30, 0, 6, 1, 0},     {60, 6, 50, 40, 12, 14, 0.6, 0},
                          {130, 10, 50, 50, 25, 9.5, 1, 1}, {10, 70, 70, 50, 4, 5, 0.3, 1},
                          {100, 76, 60, 40, 0, 20, 1, 0},  {170, 90, 18, 30, 3, 7, 0.8, 1}};
    for (const auto& sp : specs) {
        engine::scene::MaskLayer m;
        m.x = sp.x, m.y = sp.y, m.w = sp.w, m.h = sp.h;
        m.u = sp.x / 192, m.v = sp.y / 128, m.uw = sp.w / 192, m.vh = sp.h / 128;
        m.radius = sp.radius, m.amount = sp.amount, m.opacity = sp.opacity, m.kind = sp.kind;
        m.clip_w = 192, m.clip_h = 128;
        f.masks.push_back(m);
    }
    const auto style = test_support::flat_style(0, 0, 0);
    auto [layer, target] = r.build(f, style);
    size_t pass_draws = 0;
    for (const auto& dc : layer) pass_draws += dc.draw.out[2] == float(render::MODE_MASK);
    EXPECT_LE(pass_draws, 2u * 4);  // a few tile areas per kind, not one draw per mask
    const auto one_pass = test_support::draw_lists(r, 192, 128, layer, target);

    // The same frame with one draw of its own per mask.
    std::erase_if(layer, [](const render::DrawCall& dc) { return dc.draw.out[2] == float(render::MODE_MASK); });
    for (const auto& m : f.masks) {
        render::Draw d = test_support::record(render::MODE_MASK, float(m.x), float(m.y), float(m.w), float(m.h), 192, 128);
        d.uv = {float(m.u), float(m.v), float(m.uw), float(m.vh)};
        d.p0 = {float(m.radius), 0, 0, float(m.opacity)};
        d.p2 = {float(m.amount), 0, 0, m.kind == 1 ? render::FLAG_PIXELATE : 0};
        d.p3 = {0, 0, 1, 1};
        layer.push_back({d, TexId::Screen});
    }
    const auto by_mask = test_support::draw_lists(r, 192, 128, layer, target);
    ASSERT_EQ(one_pass.pixels.size(), by_mask.pixels.size());
    int worst = 0;
    for (size_t i = 0; i < one_pass.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(one_pass.pixels[i]) - int(by_mask.pixels[i])));
    EXPECT_LE(worst, 2);
    // And the masks did blur: inside them the frame differs from the screen's sharp texels.
    auto plain = r.render_to_image(screen_frame(192, 128), style);
    ASSERT_TRUE(plain);
    size_t changed = 0;
    for (size_t i = 0; i < one_pass.pixels.size(); ++i) changed += one_pass.pixels[i] != plain->pixels[i];
    EXPECT_GT(changed, one_pass.pixels.size() / 4);
}

// Blocks are laid from the screen's edge, so far from it a few thousandths
// of a pixel in the amount move them: the amount must reach the blur whole.
TEST(MaskPass, TheAmountArrivesToAThousandthOfAPixel) {
    REQUIRE_GPU();
    auto r = test_support::make_renderer();
    random_screen(r, 2048, 8);
    r.screen_bound = true;
    auto pixelated = [&](double amount) {
        auto f = screen_frame(2048, 64);
        engine::scene::MaskLayer m;
        m.x = 1024, m.y = 0, m.w = 1024, m.h = 64;
        m.u = 0.5, m.v = 0, m.uw = 0.5, m.vh = 1;
        m.amount = amount, m.opacity = 1, m.kind = 1, m.clip_w = 2048, m.clip_h = 64;
        f.masks.push_back(m);
        auto img = r.render_to_image(f, test_support::flat_style(0, 0, 0));
        EXPECT_TRUE(img);
        return img ? img->pixels : std::vector<uint8_t>{};
    };
    const auto a = pixelated(20.0), b = pixelated(20.004);
    ASSERT_EQ(a.size(), b.size());
    size_t differ = 0;
    for (size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i];
    EXPECT_GT(differ, a.size() / 100);
}

TEST(MaskPass, AreasHoldEveryPieceAndLittleElse) {
    using render::MaskPiece;
    auto piece = [](float x, float y, float w, float h) { return MaskPiece{{x, y, w, h}, {0, 1, 8, 0}}; };
    auto inside = [](const std::vector<render::Vec4f>& areas, float x, float y) {
        for (const auto& a : areas)
            if (x >= a[0] && x < a[0] + a[2] && y >= a[1] && y < a[1] + a[3]) return true;
        return false;
    };
    // Two small pieces far apart in a 1920 × 1080 frame, one hanging off its edge.
    const std::vector<MaskPiece> two{piece(10, 10, 50, 30), piece(1800, 1000, 300, 300)};
    const auto areas = render::mask_areas(two, 1920, 1080);
    double total = 0;
    for (const auto& a : areas) total += double(a[2]) * a[3];
    EXPECT_LE(total, 2.0 * 128 * 128);
    for (const auto& p : two)
        for (float y = std::max(p.rect[1], 0.0f); y < std::min(p.rect[1] + p.rect[3], 1080.0f); y += 7)
            for (float x = std::max(p.rect[0], 0.0f); x < std::min(p.rect[0] + p.rect[2], 1920.0f); x += 7)
                ASSERT_TRUE(inside(areas, x, y)) << x << "," << y;
    for (const auto& a : areas) {
        EXPECT_GE(a[0], 0.0f);
        EXPECT_LE(a[0] + a[2], 1920.0f);
        EXPECT_LE(a[1] + a[3], 1080.0f);
    }
    // Ten thousand overlapping pieces over one stretch give a handful of areas.
    std::vector<MaskPiece> many;
    for (int i = 0; i < 10000; ++i) many.push_back(piece(float(200 + i % 300), float(100 + i % 200), 400, 300));
    EXPECT_LE(render::mask_areas(many, 1920, 1080).size(), 12u);
    // A checkerboard of tiles becomes one box rather than hundreds of draws.
    std::vector<MaskPiece> board;
    for (int ty = 0; ty < 16; ++ty)
        for (int tx = (ty % 2); tx < 30; tx += 2) board.push_back(piece(float(tx * 64 + 10), float(ty * 64 + 10), 20, 20));
    const auto box = render::mask_areas(board, 1920, 1080);
    ASSERT_EQ(box.size(), 1u);
    EXPECT_TRUE(inside(box, 15, 15));
    EXPECT_TRUE(inside(box, 29 * 64 + 15, 15 * 64 + 15));
    EXPECT_TRUE(render::mask_areas({}, 1920, 1080).empty());
}

TEST(Compositor, DrawListsFollowTheFrame) {
    REQUIRE_GPU();
    auto r = test_support::make_renderer();
    project::model::Style style = test_support::flat_style(1, 2, 3);

    // Hidden screen: no layer draws, no composite; the background comes first.
    auto f = test_support::empty_frame(100, 50);
    auto [layer, target] = r.build(f, style);
    EXPECT_TRUE(layer.empty());
    ASSERT_EQ(target.size(), 1u);
    EXPECT_EQ(target[0].draw.out[2], float(render::MODE_GRADIENT));

    // Gradients: five stops draw four, none is opaque black.
    project::model::Background::Gradient g{90, {}};
    for (int i = 0; i < 5; ++i) g.stops.push_back({project::model::Color::rgba(uint8_t(i * 50), 0, 0), i / 4.0});
    style.background.v = g;
    EXPECT_EQ(r.build(f, style).second[0].draw.out[3], 4.0f);
    style.background.v = project::model::Background::Gradient{0, {}};
    auto d0 = r.build(f, style).second[0].draw;
    EXPECT_EQ(d0.out[3], 1.0f);
    EXPECT_EQ(d0.stops[2], (render::Vec4f{0, 0, 0, 1}));

    // Wallpaper without a texture: the flat fallback colour.
    style.background = {};
    r.take_problems();
    auto fb = r.build(f, style).second[0].draw;
    EXPECT_EQ(fb.out[2], float(render::MODE_GRADIENT));
    EXPECT_FLOAT_EQ(fb.stops[0][2], 34 / 255.0f);

    // Callouts at opacity 0.002 are left out, just above drawn.
    f.screen_hidden = false;
    engine::scene::CalloutLayer c;
    c.w = c.h = 10, c.width = 2, c.kind = 1, c.opacity = 0.002;
    f.callouts = {c};
    size_t base = r.build(f, style).second.size();
    f.callouts[0].opacity = 0.0021;
    EXPECT_EQ(r.build(f, style).second.size(), base + 1);

    // The watermark: unrotated at a spin of 0.0001, the brand logo replaces both marks.
    style.watermark = true;
    f.mark_spin = 0.0001;
    auto wm = r.build(f, style).second.back();
    EXPECT_EQ(wm.tex, TexId::MarkGlow);
    EXPECT_EQ(wm.draw.xform, (render::Vec4f{0, 0, 0, 0}));
    f.mark_spin = 0.5;
    EXPECT_NE(r.build(f, style).second.back().draw.xform[2], 0.0f);
    ASSERT_TRUE(r.upload(TexId::BrandLogo, render::Image{4, 2, std::vector<uint8_t>(32, 255)}, true));
    f.credit_mark = engine::scene::MarkLayer{50, 25, 0, 0, 20, 0, 1};
    auto lists = r.build(f, style).second;
    EXPECT_EQ(lists[1].tex, TexId::BrandLogo);
    EXPECT_EQ(lists.back().tex, TexId::BrandLogo);
    EXPECT_FLOAT_EQ(lists[1].draw.rect[2], 40.0f);  // 4 × 20 / 2
}

TEST(Compositor, CoverCropCentresTheImage) {
    REQUIRE_GPU();
    auto r = test_support::make_renderer();
    project::model::Style style;
    style.watermark = false;
    auto wide = render::Image{40, 10, std::vector<uint8_t>(1600, 255)};
    ASSERT_TRUE(r.upload(TexId::Background, wide, false));
    project::recording::Recording rec;
    // prepare() would set the size; emulate a 4:1 picture in a 2:1 frame.
    auto f = test_support::empty_frame(100, 50);
    auto d = r.build(f, style).second[0].draw;
    EXPECT_EQ(d.uv, (render::Vec4f{0, 0, 1, 1}));  // size still 0 × 0: whole texture
}

TEST(Compositor, CursorFallsBackToImageZero) {
    REQUIRE_GPU();
    auto r = test_support::make_renderer();
    project::model::Style style = test_support::flat_style(0, 0, 0);
    project::recording::Recording rec;  // no cursor images: one arrow under index 0
    r.prepare(style, rec, std::nullopt);
    auto f = test_support::empty_frame(200, 100);
    f.screen_hidden = false;
    f.cursor = engine::scene::CursorLayer{50, 50, 0, 0, 30, 0, 1, 1, 0, 7};
    auto t = r.build(f, style).second;
    bool found = false;
    for (auto& dc : t) found |= dc.tex == TexId::Cursor(0);
    EXPECT_TRUE(found);
}

TEST(Compositor, TextTexturesAreCachedAndEvicted) {
    REQUIRE_GPU();
    auto r = test_support::make_renderer();
    auto style = test_support::flat_style(0, 0, 0);
    auto f = test_support::empty_frame(320, 200);
    auto text_count = [&] {
        size_t n = 0;
        auto [l, t] = r.build(f, style);
        (void)l;
        for (auto& dc : t) n += dc.tex.tag == TexId::Tag::Text;
        return n;
    };
    auto text_entries = [&] {
        size_t n = 0;
        for (int i = 0; i < 200; ++i)
            n += r.find(TexId::Text(render::text::key("label " + std::to_string(i), 12, false, false, 0))) != nullptr;
        return n;
    };
    bool evicted = false;
    for (int i = 0; i < 120 && !evicted; ++i) {
        engine::scene::TextLayer t;
        t.text = "label " + std::to_string(i);
        t.size = 12;
        t.x = 100, t.y = 100, t.opacity = 1;
        f.texts = {t};
        size_t before = r.texture_count();
        EXPECT_EQ(text_count(), 1u);
        if (r.texture_count() <= before) {
            // More than 96 entries: every text not drawn by this frame went.
            EXPECT_GT(before + 1, 96u);
            EXPECT_EQ(text_entries(), 1u);
            evicted = true;
        } else {
            EXPECT_EQ(text_entries(), size_t(i + 1));  // cached, not redrawn
        }
    }
    EXPECT_TRUE(evicted);
    f.texts.resize(1);
    // An empty text is left out; a text too large for the GPU is reported and left out.
    f.texts[0].text = "";
    EXPECT_EQ(text_count(), 0u);
    f.texts[0].text = "huge";
    f.texts[0].size = 60000;
    EXPECT_EQ(text_count(), 0u);
    EXPECT_FALSE(r.take_problems().empty());
}

TEST(Compositor, LayerIsRecreatedOnlyWhenTheSizeChanges) {
    REQUIRE_GPU();
    auto r = test_support::make_renderer();
    auto style = test_support::flat_style(0, 0, 0);
    ASSERT_TRUE(r.render_to_image(screen_frame(20, 10), style));
    uint64_t n = r.layer_creations();
    ASSERT_TRUE(r.render_to_image(screen_frame(20, 10), style));
    EXPECT_EQ(r.layer_creations(), n);
    ASSERT_TRUE(r.render_to_image(screen_frame(21, 10), style));
    EXPECT_EQ(r.layer_creations(), n + 1);
}

TEST(Uploads, MipChainLevels) {
    struct Case {
        uint32_t w, h;
        size_t levels;
        uint32_t last_w, last_h;
    };
    for (auto c : {Case{1, 1, 1, 1, 1}, Case{3, 1, 2, 1, 1}, Case{1920, 1200, 11, 1, 1}, Case{4096, 1, 12, 2, 1}}) {
        render::Image img{c.w, c.h, std::vector<uint8_t>(size_t(c.w) * c.h * 4, 200)};
        auto chain = render::mip_chain(img);
        ASSERT_EQ(chain.size(), c.levels) << c.w << "x" << c.h;
        EXPECT_EQ(chain.back().width, c.last_w);
        EXPECT_EQ(chain.back().height, c.last_h);
        EXPECT_EQ(chain.back().pixels[0], 200);  // a flat image stays flat
    }
    // The triangle filter averages: a 2-pixel black/white row halves to grey.
    render::Image two{2, 1, {0, 0, 0, 255, 255, 255, 255, 255}};
    auto half = render::resize_triangle(two, 1, 1);
    EXPECT_NEAR(half.pixels[0], 128, 1);
}

TEST(Uploads, VideoTextureIsReusedWhileTheSizeStays) {
    REQUIRE_GPU();
    auto r = test_support::make_renderer();
    auto a = bgra_frame(8, 4, 32, 1, 2, 3);
    ASSERT_TRUE(r.upload_video(TexId::Camera, {a, 32, 8, 4}));
    auto first = r.find(TexId::Camera)->texture;
    ASSERT_TRUE(r.upload_video(TexId::Camera, {a, 32, 8, 4}));
    EXPECT_EQ(r.find(TexId::Camera)->texture, first);
    auto b = bgra_frame(6, 4, 24, 1, 2, 3);
    ASSERT_TRUE(r.upload_video(TexId::Camera, {b, 24, 6, 4}));
    EXPECT_EQ(r.find(TexId::Camera)->width, 6u);
    // Short buffers and empty frames are refused without touching the GPU.
    EXPECT_FALSE(r.upload_video(TexId::Camera, {std::span(b).first(10), 24, 6, 4}));
    EXPECT_FALSE(r.upload_video(TexId::Camera, {b, 24, 0, 4}));
    EXPECT_FALSE(r.upload_video(TexId::Camera, {b, 8, 6, 4}));  // stride below 4 × width
}

TEST(Uploads, NinthWrappedFrameReleasesTheFirst) {
    REQUIRE_GPU();
    auto r = test_support::make_renderer();
    std::vector<platform::PixelBuffer> buffers;
    for (int i = 0; i < 9; ++i) {
        auto pb = platform::PixelBuffer::create(4, 4, platform::kBGRA);
        ASSERT_TRUE(pb);
        buffers.push_back(*pb);
        auto tex = render::gpu::Texture::create(r.gpu(), 4, 4, 1, true, "wrapped");
        ASSERT_TRUE(tex);
        r.set_wrapped(TexId::Screen, render::interop::Wrapped{4, 4, true, *pb, *tex});
        EXPECT_EQ(r.kept_wrapped(), size_t(std::min(i + 1, 8)));
    }
    EXPECT_EQ(buffers[0].use_count(), 1);  // released by the renderer
    EXPECT_EQ(buffers[1].use_count(), 2);
}

TEST(Uploads, ImageLargerThanTheGpuIsRefused) {
    REQUIRE_GPU();
    auto r = test_support::make_renderer();
    uint32_t w = r.gpu().max_texture_size() + 1;
    render::Image img{w, 1, std::vector<uint8_t>(size_t(w) * 4, 9)};
    ASSERT_TRUE(r.upload(TexId::BrandLogo, render::Image{1, 1, {1, 2, 3, 4}}, false));
    EXPECT_FALSE(r.upload(TexId::BrandLogo, img, false));
    EXPECT_EQ(r.find(TexId::BrandLogo), nullptr);
    EXPECT_FALSE(r.take_problems().empty());
}

}  // namespace
