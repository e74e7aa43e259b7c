// One headless GPU device and renderer shared by the GPU tests of a run.
// Tests that need the GPU skip, saying why, only when no EGL device opens.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engine/frame.h"
#include "project/style.h"
#include "render/compositor.h"
#include "render/gpu.h"

namespace test_support {

inline std::optional<render::gpu::Gpu>& shared_gpu(std::string* why = nullptr) {
    static std::string reason;
    static std::optional<render::gpu::Gpu> gpu = [] {
        auto g = render::gpu::Gpu::headless();
        if (!g) {
            reason = g.error().joined();
            return std::optional<render::gpu::Gpu>();
        }
        return std::optional<render::gpu::Gpu>(*g);
    }();
    if (why) *why = reason;
    return gpu;
}

#define REQUIRE_GPU()                                                                         \
    do {                                                                                      \
        std::string why_;                                                                     \
        if (!test_support::shared_gpu(&why_)) GTEST_SKIP() << "no EGL GPU device: " << why_; \
    } while (0)

// A fresh renderer on the shared device.
inline render::Renderer make_renderer() {
    auto r = render::Renderer::create(*shared_gpu());
    if (!r) ADD_FAILURE() << r.error().joined();
    return std::move(*r);
}

// A style with a flat background, no watermark.
inline project::model::Style flat_style(uint8_t r, uint8_t g, uint8_t b) {
    project::model::Style s;
    s.background.v = project::model::Background::Color{project::model::Color::rgba(r, g, b)};
    s.watermark = false;
    return s;
}

// A frame of the given size with the screen group hidden.
inline engine::scene::Frame empty_frame(double w, double h) {
    engine::scene::Frame f;
    f.width = w;
    f.height = h;
    f.screen_hidden = true;
    return f;
}

// A draw record of a mode over a quad (rect and shape alike), for an output of w × h.
inline render::Draw record(render::Mode mode, float x, float y, float w, float h, uint32_t out_w, uint32_t out_h) {
    render::Draw d;
    d.rect = d.shape = {x, y, w, h};
    d.out = {float(out_w), float(out_h), float(mode), 0};
    return d;
}

// Draws prepared lists (layer, then target) into a new w × h texture and
// reads it back; any problem the renderer reports fails the test.
inline render::Image draw_lists(render::Renderer& r, uint32_t w, uint32_t h, const std::vector<render::DrawCall>& layer,
                                const std::vector<render::DrawCall>& target) {
    auto tex = render::gpu::Texture::create(r.gpu(), w, h, 1, false, "probe");
    EXPECT_TRUE(tex);
    r.ensure_layer(w, h);
    r.submit(layer, target, **tex);
    auto bytes = render::gpu::read_texture(r.gpu(), **tex, w, h);
    EXPECT_TRUE(bytes);
    for (auto& p : r.take_problems()) ADD_FAILURE() << p.joined();
    return render::Image{w, h, bytes ? std::move(*bytes) : std::vector<uint8_t>(size_t(w) * h * 4)};
}

inline const uint8_t* pixel(const render::Image& img, uint32_t x, uint32_t y) {
    return &img.pixels[(size_t(y) * img.width + x) * 4];
}

}  // namespace test_support
