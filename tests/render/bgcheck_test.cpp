/*
 * Exercises the background check from its parts up to a full run: the pixel comparison, the base
 * style and step list, the checkerboard picture, then run() itself. run() gets its frames through
 * a callback that takes a style and returns an image or an error. One test can therefore feed it
 * flat frames without a GPU, while the last one renders a synthetic project and expects every
 * outcome to pass.
 */
#include "render/bgcheck.h"

#include <gtest/gtest.h>

#include "gpu_fixture.h"
#include "synthetic_project.h"
#include "test_support/temp_dir.h"

namespace {

using render::Image;
namespace bgcheck = render::bgcheck;

Image solid(uint32_t w, uint32_t h, uint8_t v) { return Image{w, h, std::vector<uint8_t>(size_t(w) * h * 4, v)}; }

TEST(BackgroundCheck, ComparesTheBorderBand) {
    auto a = solid(1280, 800, 10), b = solid(1280, 800, 10);
    EXPECT_EQ(*bgcheck::changed(a, b, false, 30), 0.0);
    // Every pixel changed: the band alone counts 97,536 pixels, all changed.
    auto c = solid(1280, 800, 30);
    // 97,536 is what a 24-pixel band along all four sides holds: 1280 × 800 − 1232 × 752. The
    // colour sum differs by 3 × 20 = 60, above the tolerance of 30.
    EXPECT_EQ(*bgcheck::changed(c, a, false, 30), 1.0);
    // Change only the interior: nothing in the band changed.
    auto d = a;
    for (uint32_t y = 100; y < 700; ++y)
        for (uint32_t x = 100; x < 1100; ++x) d.pixels[(size_t(y) * 1280 + x) * 4] = 200;
    EXPECT_EQ(*bgcheck::changed(d, a, false, 30), 0.0);
    // With the whole-frame flag set the same edit counts: 600,000 of 1,024,000 pixels, about
    // 0.586.
    EXPECT_NEAR(*bgcheck::changed(d, a, true, 30), 600.0 * 1000 / (1280 * 800), 1e-9);
    // Tolerance: 10 per channel (sum 30) does not count, a sum of 31 does.
    auto e = solid(4, 4, 20), f = e;
    for (size_t i = 0; i < f.pixels.size(); i += 4) f.pixels[i] = f.pixels[i + 1] = f.pixels[i + 2] = 30;
    EXPECT_EQ(*bgcheck::changed(f, e, true, 30), 0.0);
    f.pixels[2] = 31;
    EXPECT_EQ(*bgcheck::changed(f, e, true, 30), 1.0 / 16);
    // Empty frames and different sizes.
    EXPECT_EQ(*bgcheck::changed(solid(5, 0, 1), solid(5, 0, 2), false, 0), 0.0);
    // No pixels must give 0, not a division of zero by zero; both a zero height and a zero width
    // are tried.
    EXPECT_EQ(*bgcheck::changed(solid(0, 5, 1), solid(0, 5, 2), false, 0), 0.0);
    auto bad = bgcheck::changed(solid(2, 2, 0), solid(2, 3, 0), false, 0);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message().find("frames of different sizes"), std::string::npos);
}

TEST(BackgroundCheck, BaseAndSteps) {
    project::model::Style s;
    s.padding = 0;
    auto b = bgcheck::base(s);
    EXPECT_EQ(b.padding, 8);
    EXPECT_EQ(std::get<project::model::Aspect::Ratio>(b.aspect.v).w, 16u);
    s.padding = 3;
    s.aspect.v = project::model::Aspect::Ratio{4, 3};
    b = bgcheck::base(s);
    // Only the zero padding above became 8; a 3 stays 3, so 8 is not a minimum.
    EXPECT_EQ(b.padding, 3);
    EXPECT_EQ(std::get<project::model::Aspect::Ratio>(b.aspect.v).w, 4u);

    auto st = bgcheck::steps("/x.png");
    // The checks below index into the list, so they pin the order of the steps as well as their
    // number.
    ASSERT_EQ(st.size(), 22u);
    EXPECT_EQ(st[0].label, "wallpaper Sunset");
    EXPECT_EQ(st[8].label, "wallpaper Snow");
    EXPECT_EQ(st[19].label, "padding");
    EXPECT_TRUE(st[19].whole_frame);
    EXPECT_EQ(st[21].tolerance, 12u);
}

TEST(BackgroundCheck, CheckerboardPicture) {
    test_support::TempDir dir;
    ASSERT_TRUE(bgcheck::checkerboard(dir.path() / "c.png"));
    auto img = Image::from_png(dir.path() / "c.png");
    ASSERT_TRUE(img);
    ASSERT_EQ(img->width, 320u);
    ASSERT_EQ(img->height, 200u);
    auto at = [&](uint32_t x, uint32_t y) { return &img->pixels[(size_t(y) * 320 + x) * 4]; };
    EXPECT_EQ(at(0, 0)[0], 240);
    // Moving 20 pixels right changes the shade, and 20 more down changes it back.
    EXPECT_EQ(at(20, 0)[2], 200);
    EXPECT_EQ(at(20, 20)[0], 240);
}

TEST(BackgroundCheck, RenderErrorEndsTheRun) {
    int calls = 0;
    auto r = bgcheck::run({}, "/x.png", [&](const project::model::Style&) -> util::Result<Image> {
        // The count must still be 5 afterwards, which shows that nothing is rendered once a call
        // has failed.
        if (++calls == 5) return util::fail("boom");
        return solid(4, 4, uint8_t(calls));
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "boom");
    EXPECT_EQ(calls, 5);
}

// All 22 steps pass on a real project frame rendered on the GPU.
TEST(BackgroundCheck, AllStepsPassOnASyntheticProject) {
    REQUIRE_GPU();
    test_support::TempDir dir;
    auto image = dir.path() / "checker.png";
    ASSERT_TRUE(bgcheck::checkerboard(image));
    auto rec = test_support::synthetic_recording();
    auto project = project::new_project("check", rec);
    // Auto-reframe would pan the padded window toward the cursor until it
    // touches the frame's edge and covers part of the compared band.
    project.style.auto_reframe = false;
    auto renderer = test_support::make_renderer();
    auto screen = test_support::synthetic_screen(640, 400);
    ASSERT_TRUE(renderer.upload(render::TexId::Screen, screen, false));
    renderer.screen_bound = true;
    auto render = [&](const project::model::Style& style) -> util::Result<Image> {
        // Each render works on its own copy of the project, and with the time fixed at 500 the
        // style is the only input that varies between frames.
        auto p = project;
        p.style = style;
        engine::scene::Scene scene(p, rec, 30);
        auto frame = scene.frame(500, 400);
        renderer.prepare(p.style, rec, dir.path());
        return renderer.render_to_image(frame, p.style);
    };
    auto outcomes = bgcheck::run(project.style, image.string(), render);
    ASSERT_TRUE(outcomes) << outcomes.error().joined();
    ASSERT_EQ(outcomes->size(), 22u);
    // EXPECT rather than ASSERT lets one run list every failing step with its measured and
    // required share.
    for (const auto& o : *outcomes) EXPECT_TRUE(o.passed()) << o.label << ": " << o.changed << " < " << o.needs;
    for (auto& p : renderer.take_problems()) ADD_FAILURE() << p.joined();
}

}  // namespace
