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
#include "project/draw_limits.h"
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

// Renders the busiest moment of a project built by the benchmarks below at
// `height` lines, or says that loading it refuses it for asking too much.
void render_many(benchmark::State& state, const project::model::Project& p, double height) {
    auto& s = setup();
    if (auto ok = project::check_draw_limits(p); !ok) {
        state.SkipWithError(("refused at load: " + ok.error().joined()).c_str());
        return;
    }
    engine::scene::Scene scene(p, s.rec, 30);
    auto frame = scene.frame(1500, height);
    auto r = render::Renderer::create(*s.gpu);
    if (!r) {
        state.SkipWithError(r.error().joined().c_str());
        return;
    }
    r->prepare(p.style, s.rec, std::nullopt);
    r->screen_bound = true;
    (void)r->upload_video(render::TexId::Screen, {s.bgra, 2560 * 4, 2560, 1600});
    for (auto _ : state) {
        auto img = r->render_to_image(frame, p.style);
        benchmark::DoNotOptimize(img);
    }
    state.counters["masks"] = double(frame.masks.size());
    state.counters["callouts"] = double(frame.callouts.size());
    state.counters["draws"] = double(r->build(frame, p.style).first.size());
}

// Many masks at once, each kind in one pass: `count` blur masks (or brush
// dabs) of `size` (a fraction of the screen's side) scattered over the
// screen, drawn at `height` lines. A project past the drawing limits is
// refused at load: the benchmark then reports the refusal instead of a time.
void BM_ManyMasks(benchmark::State& state, int count, double size, double height, bool brush) {
    auto& s = setup();
    if (!s.gpu) {
        state.SkipWithError("no EGL GPU device");
        return;
    }
    auto p = bench_project(0);
    uint32_t seed = 12345;
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) / 4294967296.0; };
    if (brush) {
        project::model::Mask m;
        m.id = 100, m.start = 0, m.end = 10000, m.kind = project::model::MaskKind::Brush;
        for (int i = 0; i < count; ++i) m.dabs.push_back({float(next()), float(next()), float(size / 2)});
        p.timeline.masks = {m};
    } else {
        for (int i = 0; i < count; ++i) {
            project::model::Mask m;
            m.id = uint64_t(100 + i), m.start = 0, m.end = 10000, m.amount = 8 + 24 * next();
            m.kind = i % 2 ? project::model::MaskKind::Pixelate : project::model::MaskKind::Blur;
            m.rect = {next() * (1 - size), next() * (1 - size), size, size};
            p.timeline.masks.push_back(m);
        }
    }
    render_many(state, p, height);
}

// `count` callouts at once (boxes, arrows and numbered steps in turn), at `height` lines.
void BM_ManyCallouts(benchmark::State& state, int count, double height) {
    auto& s = setup();
    if (!s.gpu) {
        state.SkipWithError("no EGL GPU device");
        return;
    }
    auto p = bench_project(0);
    uint32_t seed = 777;
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) / 4294967296.0; };
    for (int i = 0; i < count; ++i) {
        project::model::Callout c;
        c.id = uint64_t(100 + i), c.start = 0, c.end = 10000;
        c.kind = project::model::CalloutKind(i % 3);
        c.rect = {next() * 0.8, next() * 0.8, 0.05 + 0.15 * next(), 0.05 + 0.15 * next()};
        c.step = uint32_t(i + 1);
        p.timeline.callouts.push_back(c);
    }
    render_many(state, p, height);
}

BENCHMARK_CAPTURE(BM_ManyCallouts, callouts_2000_2160, 2000, 2160)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ManyCallouts, callouts_1000000_1080, 1000000, 1080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ManyMasks, blur_10000_small_1080, 10000, 0.04, 1080, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ManyMasks, blur_10000_whole_1080, 10000, 1.0, 1080, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ManyMasks, none_2160, 0, 1.0, 2160, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ManyMasks, blur_1_whole_2160, 1, 1.0, 2160, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ManyMasks, blur_16_whole_2160, 16, 1.0, 2160, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ManyMasks, blur_64_whole_2160, 64, 1.0, 2160, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ManyMasks, blur_1_small_1080, 1, 0.04, 1080, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ManyMasks, brush_20000_dabs_2160, 20000, 0.02, 2160, true)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_CAPTURE(BM_Frame1080, no_zoom_shadow_padding, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Frame1080, zoom2x_motion_blur, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Frame1080, blur_mask_callout, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
