// Per-mode probes of the layer shader: single draw records into a small target.
#include "render/shader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "gpu_fixture.h"

namespace {

using render::Draw;
using render::DrawCall;
using render::TexId;
using test_support::pixel;

constexpr uint32_t kW = 32, kH = 32;

// Fills in a draw record for the fixed 32 × 32 target. The probes then set the fields their mode
// reads; the same field can mean different things in different modes, as out[3] does for gradients
// and callouts.
Draw record(render::Mode mode, float x, float y, float w, float h) {
    return test_support::record(mode, x, y, w, h, kW, kH);
}

// An opaque white base that covers the target, so that a probe can tell from the colour whether
// something was drawn over it or left it showing.
Draw white_backdrop() {
    Draw d = record(render::MODE_GRADIENT, 0, 0, kW, kH);
    d.g0 = {0, -1, 0, 0};
    // For a gradient, out[3] is the number of stops in use. With one stop the result is flat, so
    // the direction in g0 has no effect.
    d.out[3] = 1;
    for (auto& s : d.stops) s = {1, 1, 1, 1};
    return d;
}

// The target list comes first here and the layer second, the reverse of draw_lists, so that most
// probes can leave the layer out.
render::Image draw(render::Renderer& r, const std::vector<DrawCall>& target, const std::vector<DrawCall>& layer = {}) {
    return test_support::draw_lists(r, kW, kH, layer, target);
}

// A 16 × 16 opaque texture of random texels, uploaded as the screen.
render::Image random_screen(render::Renderer& r, uint32_t w = 16, uint32_t h = 16) {
    // The fixed seed gives the same texels on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    render::Image img{w, h, {}};
    for (uint32_t i = 0; i < w * h; ++i)
        img.pixels.insert(img.pixels.end(), {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 255});
    EXPECT_TRUE(r.upload(TexId::Screen, img, false));
    return img;
}

TEST(LayerShader, CompilesOnThisDevice) {
    REQUIRE_GPU();
    // compile_program takes no device and works on the context that is current on this thread, so
    // one has to be made current first.
    ASSERT_TRUE(test_support::shared_gpu()->make_current());
    auto p = render::compile_program();
    ASSERT_TRUE(p) << p.error().joined();
    // OpenGL reports a uniform it cannot find with a negative location.
    EXPECT_GE(p->flip_location, 0);
    // 272 bytes are 17 groups of four 32-bit floats. A field added to or removed from the record
    // changes this size and fails here.
    EXPECT_EQ(sizeof(Draw), 272u);
}

// One named case: run gets a renderer and makes its own checks, and name becomes part of the
// test's name.
struct Probe {
    const char* name;
    std::function<void(render::Renderer&)> run;
};
// The test's listing shows the probe by name, not as raw bytes.
void PrintTo(const Probe& p, std::ostream* os) { *os << p.name; }

class ModeProbe : public ::testing::TestWithParam<Probe> {};

TEST_P(ModeProbe, Holds) {
    REQUIRE_GPU();
    // A fresh renderer for each probe keeps textures uploaded by one from reaching the next.
    auto r = test_support::make_renderer();
    GetParam().run(r);
}

const Probe kProbes[] = {
    {"one_stop_gradient_is_flat",
     [](render::Renderer& r) {
         Draw d = record(render::MODE_GRADIENT, 0, 0, kW, kH);
         d.g0 = {0.6f, -0.8f, 0, 0};
         d.out[3] = 1;
         d.stops[0] = {0.2f, 0.4f, 0.6f, 1};
         // This red stop lies outside the count of one, so any trace of it in the result means the
         // shader read past the stops in use. The expected bytes are the first stop times 255: 51,
         // 102 and 153.
         d.stops[1] = {1, 0, 0, 1};
         d.stop_pos = {0, 1, 1, 1};
         auto img = draw(r, {{d, TexId::Blank}});
         for (uint32_t y = 0; y < kH; ++y)
             for (uint32_t x = 0; x < kW; ++x) {
                 const uint8_t* p = pixel(img, x, y);
                 ASSERT_NEAR(p[0], 51, 1);
                 ASSERT_NEAR(p[1], 102, 1);
                 ASSERT_NEAR(p[2], 153, 1);
             }
     }},
    {"two_stops_at_one_place_step_hard",
     [](render::Renderer& r) {
         Draw d = record(render::MODE_GRADIENT, 0, 0, kW, kH);
         d.g0 = {1, 0, 0, 0};  // left to right
         d.out[3] = 2;
         d.stops[0] = {1, 0, 0, 1};
         d.stops[1] = {0, 0, 1, 1};
         // Both stops sit at 0.5, which is x = 16 of 32. Columns 14 and 17 are probed, leaving out
         // the two that touch the edge, and neither may show a mix.
         d.stop_pos = {0.5f, 0.5f, 0, 0};
         auto img = draw(r, {{d, TexId::Blank}});
         EXPECT_EQ(pixel(img, 14, 5)[0], 255);
         EXPECT_EQ(pixel(img, 17, 5)[2], 255);
         EXPECT_EQ(pixel(img, 17, 5)[0], 0);
     }},
    {"window_at_one_to_one_reproduces_texels",
     [](render::Renderer& r) {
         auto screen = random_screen(r);
         for (float fast : {0.0f, 1.0f}) {
             // The quad has the size of the texture and whole-pixel corners, so texel (x, y) must
             // land on target pixel (x + 4, y + 8) unchanged, on both paths chosen by p4[1].
             Draw d = record(render::MODE_WINDOW, 4, 8, 16, 16);
             d.p0 = {0, 0, 0, 1};
             d.p4[1] = fast;
             auto img = draw(r, {{d, TexId::Screen}});
             for (uint32_t y = 0; y < 16; ++y)
                 for (uint32_t x = 0; x < 16; ++x)
                     for (int c = 0; c < 3; ++c)
                         ASSERT_EQ(pixel(img, x + 4, y + 8)[c], screen.pixels[(y * 16 + x) * 4 + c])
                             << x << "," << y << " fast " << fast;
         }
     }},
    {"window_shows_screen_opaque_and_inset_band",
     [](render::Renderer& r) {
         render::Image half{2, 1, {255, 0, 0, 0, 0, 0, 0, 0}};  // transparent texels
         ASSERT_TRUE(r.upload(TexId::Screen, half, false));
         Draw d = record(render::MODE_WINDOW, 0, 0, kW, kH);
         d.p0 = {0, 0, 4, 1};     // inset of 4 px
         d.p1 = {0, 1, 0, 1};     // green band
         auto img = draw(r, {{white_backdrop(), TexId::Blank}, {d, TexId::Screen}});
         EXPECT_EQ(pixel(img, 1, 16)[1], 255);  // band
         EXPECT_EQ(pixel(img, 1, 16)[0], 0);
         EXPECT_EQ(pixel(img, 16, 16)[3], 255);  // screen forced opaque: backdrop does not show through
         // Both texels have green 0 and alpha 0. If their alpha were honoured, the white backdrop
         // would show and green would be 255.
         EXPECT_LT(pixel(img, 16, 16)[1], 10);
     }},
    {"callout_box_is_transparent_inside",
     [](render::Renderer& r) {
         Draw d = record(render::MODE_CALLOUT, 4, 4, 24, 24);
         // The drawn area is widened to the whole target, while the box stays at 4 to 28, so its
         // top outline is found at y = 4.
         d.rect = {0, 0, kW, kH};
         d.p0 = {2, 5.2f, 1.2f, 1};
         d.p4 = {1, 0, 0, 1};
         d.out[3] = 0;  // box
         auto img = draw(r, {{white_backdrop(), TexId::Blank}, {d, TexId::Blank}});
         const uint8_t* inside = pixel(img, 16, 16);
         EXPECT_EQ(inside[0], 255);
         EXPECT_EQ(inside[1], 255);
         EXPECT_EQ(inside[2], 255);
         const uint8_t* edge = pixel(img, 16, 4);  // on the outline
         EXPECT_EQ(edge[0], 255);
         // White and the red outline both have red at 255, so only the drop in green shows that
         // the outline was drawn.
         EXPECT_LT(edge[1], 40);
     }},
    {"callout_arrow_covers_its_shaft",
     [](render::Renderer& r) {
         Draw d = record(render::MODE_CALLOUT, 2, 16, 28, 0);
         d.rect = {0, 0, kW, kH};
         d.p0 = {3, 7.8f, 1.8f, 1};
         // The arrow runs from (2, 16) to (30, 16). It is blue on white, so low red at (10, 16)
         // means the shaft covers that pixel, while (10, 2) lies 14 px above it.
         d.p3 = {2, 16, 30, 16};
         d.p4 = {0, 0, 1, 1};
         d.out[3] = 1;
         auto img = draw(r, {{white_backdrop(), TexId::Blank}, {d, TexId::Blank}});
         EXPECT_LT(pixel(img, 10, 16)[0], 40);
         EXPECT_EQ(pixel(img, 10, 2)[0], 255);
     }},
    {"mask_never_picks_colour_outside_its_crop",
     [](render::Renderer& r) {
         // Screen: left half green, right half red; the crop keeps the left half.
         render::Image img{16, 16, {}};
         for (uint32_t y = 0; y < 16; ++y)
             for (uint32_t x = 0; x < 16; ++x)
                 img.pixels.insert(img.pixels.end(), x < 8 ? std::initializer_list<uint8_t>{0, 255, 0, 255}
                                                           : std::initializer_list<uint8_t>{255, 0, 0, 255});
         ASSERT_TRUE(r.upload(TexId::Screen, img, false));
         for (float pix : {0.0f, render::FLAG_PIXELATE}) {
             Draw d = record(render::MODE_MASK, 0, 0, kW, kH);
             // The uv range and the crop both end at 0.5, which is the border between green texel
             // 7 and red texel 8. Filtering across that border would mix in red.
             d.uv = {0, 0, 0.5f, 1};  // the mask covers the visible (cropped) screen
             d.p0 = {0, 0, 0, 1};
             // 32 is not a multiple of 12, so the last block reaches past the edge of the mask.
             // Its colour must still come from inside the crop.
             d.p2 = {12, 0, 0, pix};  // 12 px blocks
             d.p3 = {0, 0, 0.5f, 1};  // crop
             auto out = draw(r, {{d, TexId::Screen}});
             for (uint32_t y = 0; y < kH; ++y)
                 for (uint32_t x = 0; x < kW; ++x) ASSERT_EQ(pixel(out, x, y)[0], 0) << x << "," << y << " " << pix;
         }
     }},
    {"unknown_modes_draw_as_texture",
     [](render::Renderer& r) {
         render::Image blue{1, 1, {0, 0, 255, 255}};
         ASSERT_TRUE(r.upload(TexId::Background, blue, false));
         for (float mode : {0.0f, 10.0f, 250.0f}) {
             Draw d = record(render::MODE_TEXTURE, 0, 0, kW, kH);
             // out[2] carries the mode number. Writing it directly allows values that have no mode
             // of their own, here 10 and 250, beside the plain 0.
             d.out[2] = mode;
             auto img = draw(r, {{d, TexId::Background}});
             EXPECT_EQ(pixel(img, 5, 5)[2], 255) << mode;
         }
     }},
    {"texture_margin_stays_empty",
     [](render::Renderer& r) {
         render::Image blue{1, 1, {0, 0, 255, 255}};
         ASSERT_TRUE(r.upload(TexId::Background, blue, false));
         Draw d = record(render::MODE_TEXTURE, 8, 8, 16, 16);
         // A margin of 6 px around the quad, which spans 8 to 24. The probe at x = 4 falls in that
         // margin and must stay black, and the one at x = 12 shows the texture.
         d.xform = {0, 0, 0, 6};
         auto img = draw(r, {{d, TexId::Background}});
         EXPECT_EQ(pixel(img, 4, 16)[2], 0);
         EXPECT_EQ(pixel(img, 12, 16)[2], 255);
     }},
    {"texture_rounded_mask_with_border",
     [](render::Renderer& r) {
         render::Image blue{1, 1, {0, 0, 255, 255}};
         ASSERT_TRUE(r.upload(TexId::Camera, blue, false));
         Draw d = record(render::MODE_TEXTURE, 0, 0, kW, kH);
         // A radius of 16 is half the side of 32, so the rounded corners meet and leave no
         // straight edges.
         d.p0 = {16, 3, 0, 1};                      // a circle with a 3 px border
         d.p2[3] = render::FLAG_ROUNDED;
         d.p4 = {1, 1, 0, 1};                       // yellow border
         auto img = draw(r, {{d, TexId::Camera}});
         EXPECT_EQ(pixel(img, 0, 0)[3], 255);       // corner: clear colour (black, opaque target)
         EXPECT_EQ(pixel(img, 0, 0)[2], 0);
         EXPECT_EQ(pixel(img, 16, 16)[2], 255);     // centre: texture
         EXPECT_EQ(pixel(img, 16, 1)[0], 255);      // top edge: border
         EXPECT_EQ(pixel(img, 16, 1)[1], 255);
     }},
    {"shadow_is_dense_inside_and_fades_out",
     [](render::Renderer& r) {
         Draw d = record(render::MODE_SHADOW, 0, 0, kW, kH);
         // The shadow's shape covers 8 to 24 inside a quad as large as the target, which leaves 8
         // px on each side for the fade.
         d.shape = {8, 8, 16, 16};
         d.color = {0, 0, 0, 1};
         d.p2[0] = 1;
         auto img = draw(r, {{white_backdrop(), TexId::Blank}, {d, TexId::Blank}});
         EXPECT_LT(pixel(img, 16, 16)[0], 10);
         EXPECT_GT(pixel(img, 1, 1)[0], 245);
     }},
    {"circle_fills_with_darker_rim",
     [](render::Renderer& r) {
         Draw d = record(render::MODE_CIRCLE, 0, 0, kW, kH);
         // The circle has its centre at (16, 16) and a radius of 12, so (16, 5) lies just inside
         // the top edge and (1, 1) well outside.
         d.shape = {4, 4, 24, 24};
         d.color = {1, 1, 1, 1};
         d.p2[0] = 1;
         auto img = draw(r, {{d, TexId::Blank}});
         EXPECT_EQ(pixel(img, 16, 16)[0], 255);
         EXPECT_LT(pixel(img, 16, 5)[0], 255);  // rim inside the edge
         EXPECT_EQ(pixel(img, 1, 1)[0], 0);
     }},
    {"fill_runs_top_to_bottom_colour",
     [](render::Renderer& r) {
         Draw d = record(render::MODE_FILL, 0, 0, kW, kH);
         d.color = {1, 0, 0, 1};
         d.p1 = {0, 0, 1, 1};
         auto img = draw(r, {{d, TexId::Blank}});
         // Pixel centres lie half a row inside the quad, so the first row is already slightly
         // blended: 255 × (1 − 0.5 / 32) is about 251, not 255.
         EXPECT_GT(pixel(img, 16, 0)[0], 240);
         EXPECT_GT(pixel(img, 16, 31)[2], 240);
     }},
    {"dim_darkens_outside_the_hole_only",
     [](render::Renderer& r) {
         Draw d = record(render::MODE_DIM, 0, 0, kW, kH);
         d.shape = {10, 10, 12, 12};
         d.p3 = {0, 0, kW, kH};
         // Half-opaque black over white gives 127.5, hence 128 with a small tolerance; the hole
         // from 10 to 22 must leave the white untouched.
         d.color = {0, 0, 0, 0.5f};
         d.p0 = {0, 0, 1, 1};
         auto img = draw(r, {{white_backdrop(), TexId::Blank}, {d, TexId::Blank}});
         EXPECT_EQ(pixel(img, 16, 16)[0], 255);
         EXPECT_NEAR(pixel(img, 2, 2)[0], 128, 2);
     }},
    {"composite_copies_the_layer",
     [](render::Renderer& r) {
         Draw fill = record(render::MODE_FILL, 0, 0, kW, 16);
         // Equal top and bottom colours make the fill flat, and its height of 16 leaves the lower
         // half of the layer transparent.
         fill.color = fill.p1 = {0, 1, 0, 1};
         Draw comp = record(render::MODE_COMPOSITE, 0, 0, kW, kH);
         // At half opacity, opaque green over white keeps green at 255 and halves red to about
         // 128. Where the layer is empty, the white stays.
         comp.p0[3] = 0.5f;
         auto img = draw(r, {{white_backdrop(), TexId::Blank}, {comp, TexId::Layer}}, {{fill, TexId::Blank}});
         // The layer's top half (rows from the top) lands in the top half.
         EXPECT_NEAR(pixel(img, 5, 4)[0], 128, 2);
         EXPECT_EQ(pixel(img, 5, 4)[1], 255);
         EXPECT_EQ(pixel(img, 5, 28)[0], 255);
     }},
};

// GoogleTest accepts only letters, digits and underscores in these names and needs them to be
// unique, so a new probe's name must keep to that.
INSTANTIATE_TEST_SUITE_P(Modes, ModeProbe, ::testing::ValuesIn(kProbes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
