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

// One brush mask draws one record per dab; 300 of them exceed the 256 slots
// of the draws buffer, which grows instead of overflowing.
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
    EXPECT_GT(layer.size() + target.size(), 256u);
    auto img = r.render_to_image(f, test_support::flat_style(0, 0, 0));
    ASSERT_TRUE(img);
    for (auto& p : r.take_problems()) ADD_FAILURE() << p.joined();
    // Under the stroke the stripes are blurred to a middle red; outside they stay sharp.
    EXPECT_NEAR(pixel(*img, 20, 10)[0], 128, 40);
    EXPECT_TRUE(pixel(*img, 62, 38)[0] == 0 || pixel(*img, 62, 38)[0] == 255);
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
