// One headless GPU device and renderer shared by the GPU tests of a run.
// Tests that need the GPU skip, saying why, only when no EGL device opens.
#pragma once

#include <gtest/gtest.h>

#include <optional>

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

inline const uint8_t* pixel(const render::Image& img, uint32_t x, uint32_t y) {
    return &img.pixels[(size_t(y) * img.width + x) * 4];
}

}  // namespace test_support
