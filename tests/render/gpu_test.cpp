/*
 * Checks the device layer: naming a headless adapter, reading textures back, refusing bad texture
 * sizes and drawing from a second thread. The tests skip or stop early through REQUIRE_GPU and
 * then share one device, while those that draw or upload build their own renderer on it. Pixel
 * values are chosen so that swapped channels or padded rows show up.
 */
#include "render/gpu.h"

#include <gtest/gtest.h>

#include <thread>

#include "gpu_fixture.h"
#include "render/compositor.h"

namespace {

using test_support::pixel;

TEST(Gpu, HeadlessNamesItsAdapter) {
    REQUIRE_GPU();
    const auto& gpu = *test_support::shared_gpu();
    EXPECT_FALSE(gpu.label().empty());
    if (gpu.label().find("llvmpipe") != std::string::npos) {
        EXPECT_TRUE(gpu.software());
        EXPECT_NE(gpu.label().find("(software)"), std::string::npos);
    }
    EXPECT_GE(gpu.max_texture_size(), 2048u);
    // A second device in the same process works beside the first.
    auto other = render::gpu::Gpu::headless();
    ASSERT_TRUE(other) << other.error().joined();
    EXPECT_FALSE(other->same_device(gpu));
    // Makes the shared context current again, so that work after the second device's creation runs
    // on the shared one.
    ASSERT_TRUE(gpu.make_current());
}

// Read-back returns exactly width × 4 bytes per row whatever the width.
TEST(Gpu, ReadBackRowsAreUnpadded) {
    REQUIRE_GPU();
    auto r = test_support::make_renderer();
    // The widths rise and then fall, so the same texture id is uploaded again at both larger and
    // smaller sizes.
    for (uint32_t w : {1u, 64u, 65u, 3u}) {
        const uint32_t h = 3;
        render::Image img{w, h, {}};
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) img.pixels.insert(img.pixels.end(), {uint8_t(x), uint8_t(y * 50), 7, 255});
        ASSERT_TRUE(r.upload(render::TexId::Background, img, false));
        auto bytes = render::gpu::read_texture(r.gpu(), *r.find(render::TexId::Background)->texture, w, h);
        ASSERT_TRUE(bytes) << bytes.error().joined();
        ASSERT_EQ(bytes->size(), size_t(w) * h * 4) << w;
        EXPECT_EQ(*bytes, img.pixels) << "width " << w;
        auto bgra = render::gpu::read_texture(r.gpu(), *r.find(render::TexId::Background)->texture, w, h,
                                              render::gpu::Order::Bgra);
        ASSERT_TRUE(bgra);
        // The first texel is {0, 0, 7, 255} in RGBA, so BGRA order puts the 7 first and the 0
        // third.
        EXPECT_EQ((*bgra)[0], 7);
        EXPECT_EQ((*bgra)[2], 0);
    }
    auto none = render::gpu::read_texture(r.gpu(), *r.find(render::TexId::Blank)->texture, 2, 1);
    EXPECT_FALSE(none);
}

TEST(Gpu, TooLargeTextureIsRefused) {
    REQUIRE_GPU();
    const auto& gpu = *test_support::shared_gpu();
    auto t = render::gpu::Texture::create(gpu, gpu.max_texture_size() + 1, 4, 1, false, "big");
    ASSERT_FALSE(t);
    EXPECT_NE(t.error().message().find("largest texture"), std::string::npos);
    EXPECT_FALSE(render::gpu::Texture::create(gpu, 0, 4, 1, false, "empty"));
}

// A device made on one thread draws and reads back on another, with its own context.
TEST(Gpu, OtherThreadGetsItsOwnContext) {
    REQUIRE_GPU();
    bool ok = false;
    std::thread t([&] {
        auto r = render::Renderer::create(*test_support::shared_gpu());
        // Leaves ok false, so a failure on the worker is reported by the check after join.
        if (!r) return;
        auto f = test_support::empty_frame(8, 8);
        auto img = r->render_to_image(f, test_support::flat_style(10, 200, 30));
        ok = img && img->pixels.size() == 8 * 8 * 4 && pixel(*img, 3, 3)[1] == 200;
    });
    t.join();
    EXPECT_TRUE(ok);
}

}  // namespace
