// Milliseconds per 1080p output frame of a synthetic 2560 × 1600 recording:
// the screen frame is copied in, the frame is composited on the GPU and read
// back, as an export without zero-copy does. Three frames: no zoom with
// shadow and padding; a 2× zoom while it moves (motion and zoom blur); a
// blur mask with a callout. The GPU's thread count is printed (llvmpipe uses
// LP_NUM_THREADS or one thread per processor).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "../tests/render/synthetic_project.h"
#include "engine/scene.h"
#include "render/compositor.h"

namespace {

struct Setup {
    std::optional<render::gpu::Gpu> gpu;
    std::vector<uint8_t> bgra;  // the screen frame, 2560 × 1600
    project::recording::Recording rec = test_support::synthetic_recording();
};

Setup& setup() {
    static Setup s = [] {
        Setup s;
        auto g = render::gpu::Gpu::headless();
        if (g) s.gpu = *g;
        auto img = test_support::synthetic_screen();
        s.bgra = img.pixels;
        for (size_t i = 0; i < s.bgra.size(); i += 4) std::swap(s.bgra[i], s.bgra[i + 2]);
        const char* lp = std::getenv("LP_NUM_THREADS");
        std::printf("GPU: %s; threads: %s\n", s.gpu ? s.gpu->label().c_str() : "none",
                    lp ? lp : std::to_string(std::thread::hardware_concurrency()).c_str());
        return s;
    }();
    return s;
}

project::model::Project bench_project(int kind) {
    auto& s = setup();
    auto p = project::new_project("bench", s.rec);
    p.style.aspect.v = project::model::Aspect::Ratio{16, 9};
    p.style.auto_reframe = false;
    if (kind != 1) p.timeline.zooms.clear();
    if (kind == 2) {
        project::model::Mask m;
        m.id = 100, m.start = 0, m.end = 10000, m.rect = {0.55, 0.15, 0.35, 0.4}, m.amount = 24;
        p.timeline.masks = {m};
        project::model::Callout c;
        c.id = 101, c.start = 0, c.end = 10000, c.kind = project::model::CalloutKind::Box;
        c.rect = {0.2, 0.1, 0.3, 0.3};
        c.text = "Here";
        p.timeline.callouts = {c};
    }
    return p;
}

// The frame to draw: for the zoom case, the frame of a 2× zoom with the most
// blur while it moves; otherwise the frame at 1.5 s.
engine::scene::Frame pick_frame(const project::model::Project& p, int kind) {
    engine::scene::Scene scene(p, setup().rec, 30);
    engine::scene::Frame best;
    double best_blur = -1;
    for (int n = 0; n <= 300; ++n) {
        auto f = scene.frame(n * 1000.0 / 30, 1080);
        if (kind != 1) {
            if (n == 45) return f;
            continue;
        }
        double blur = std::hypot(f.screen.blur_x, f.screen.blur_y) + f.screen.zoom_blur * 100;
        bool zoomed = f.screen.w > f.width * 1.3;
        if (zoomed && blur > best_blur) best_blur = blur, best = f;
    }
    return best;
}

void BM_Frame1080(benchmark::State& state, int kind) {
    auto& s = setup();
    if (!s.gpu) {
        state.SkipWithError("no EGL GPU device");
        return;
    }
    auto project = bench_project(kind);
    auto frame = pick_frame(project, kind);
    auto r = render::Renderer::create(*s.gpu);
    if (!r) {
        state.SkipWithError(r.error().joined().c_str());
        return;
    }
    r->prepare(project.style, s.rec, std::nullopt);
    r->screen_bound = true;
    for (auto _ : state) {
        (void)r->upload_video(render::TexId::Screen, {s.bgra, 2560 * 4, 2560, 1600});
        auto img = r->render_to_image(frame, project.style);
        benchmark::DoNotOptimize(img);
    }
    state.counters["zoom"] = frame.screen.w / std::max(frame.width, 1.0) * 1.0;
    state.counters["draws"] = double(r->build(frame, project.style).first.size() + r->build(frame, project.style).second.size());
}

BENCHMARK_CAPTURE(BM_Frame1080, no_zoom_shadow_padding, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Frame1080, zoom2x_motion_blur, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Frame1080, blur_mask_callout, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
