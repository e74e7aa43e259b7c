// A synthetic project's frame, from the scene through the GPU, against a
// golden picture (tests/data/render/synthetic_640x400.png). To refresh it
// after a deliberate change, run with VELLAMOR_WRITE_GOLDEN=1 and look at it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gpu_fixture.h"
#include "render/png_write.h"
#include "synthetic_project.h"

namespace {

project::model::Project golden_project(const project::recording::Recording& rec) {
    auto p = project::new_project("golden", rec);
    // Scene time moves the picture when this is on; the golden needs a fixed framing.
    p.style.auto_reframe = false;
    // At an output height of 400 this ratio gives the golden's width: 400 × 16 / 10 = 640.
    p.style.aspect.v = project::model::Aspect::Ratio{16, 10};
    p.style.cursor.click_effect.v = project::model::ClickEffect::Circle{};
    project::model::Mask blur;
    blur.id = 90, blur.start = 0, blur.end = 10000, blur.rect = {0.6, 0.2, 0.3, 0.3};
    // The copy keeps the 0 to 10000 span, so both masks are active at the time of the compared
    // frame.
    project::model::Mask pix = blur;
    pix.id = 91, pix.kind = project::model::MaskKind::Pixelate, pix.rect = {0.22, 0.6, 0.2, 0.2};
    p.timeline.masks = {blur, pix};
    project::model::Callout box;
    box.id = 92, box.start = 0, box.end = 10000, box.kind = project::model::CalloutKind::Box;
    box.rect = {0.2, 0.12, 0.3, 0.3};
    box.text = "Look here";
    project::model::Callout arrow = box;
    // The negative height is deliberate input: from (0.1, 0.85) the far corner lies at (0.25,
    // 0.65).
    arrow.id = 93, arrow.kind = project::model::CalloutKind::Arrow, arrow.rect = {0.1, 0.85, 0.15, -0.2};
    p.timeline.callouts = {box, arrow};
    return p;
}

TEST(GoldenFrame, SyntheticProjectAt640x400) {
    REQUIRE_GPU();
    auto rec = test_support::synthetic_recording();
    auto project = golden_project(rec);
    engine::scene::Scene scene(project, rec, 30);
    engine::scene::Frame frame;
    // Only the last frame is kept, but the earlier ones must be requested in order because the
    // springs carry state from frame to frame.
    for (double t = 0; t <= 1400; t += 1000.0 / 30) frame = scene.frame(t, 400);  // let the springs run
    auto r = test_support::make_renderer();
    r.prepare(project.style, rec, std::nullopt);
    ASSERT_TRUE(r.upload(render::TexId::Screen, test_support::synthetic_screen(1280, 800), false));
    r.screen_bound = true;
    auto img = r.render_to_image(frame, project.style);
    ASSERT_TRUE(img) << img.error().joined();
    for (auto& p : r.take_problems()) ADD_FAILURE() << p.joined();
    ASSERT_EQ(img->width, 640u);
    ASSERT_EQ(img->height, 400u);

    const auto golden_path = std::filesystem::path(VELLAMOR_TEST_DATA) / "render/synthetic_640x400.png";
    // The null test must come first, as a std::string cannot be built from a null pointer. Any
    // value other than 1 leaves the golden alone.
    if (const char* w = std::getenv("VELLAMOR_WRITE_GOLDEN"); w && std::string(w) == "1") {
        ASSERT_TRUE(render::write_png(golden_path, img->width, img->height, img->pixels));
        // The skip also returns, so a fresh golden is not compared with itself.
        GTEST_SKIP() << "golden written to " << golden_path;
    }
    auto golden = render::Image::from_png(golden_path);
    ASSERT_TRUE(golden) << golden.error().joined();
    // The loop below indexes both pictures with one counter, so their sizes must agree first.
    ASSERT_EQ(golden->width, img->width);
    ASSERT_EQ(golden->height, img->height);
    size_t off = 0, worst = 0;
    for (size_t i = 0; i < img->pixels.size(); ++i) {
        size_t d = size_t(std::abs(int(img->pixels[i]) - int(golden->pixels[i])));
        worst = std::max(worst, d);
        // Counts bytes, not pixels: of 640 × 400 × 4 = 1,024,000, fewer than 2,048 may differ by
        // more than 6.
        off += d > 6;
    }
    // Small tolerance: other GPUs round and filter a little differently.
    EXPECT_LT(double(off) / img->pixels.size(), 0.002) << "worst difference " << worst;
}

}  // namespace
