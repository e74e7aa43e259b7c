// The editor preview's delivered frame rate while the demo plays at
// 1920 × 1080: the preview thread renders each frame (screen movie decoded
// and uploaded, composited, read back) while the caller posts the next one
// as soon as a frame arrives, as the editor's loop does. Beside it, in the
// same run, ffmpeg decoding the demo's screen movie and scaling it to
// 1920 × 1080: the rate of the movie work alone. The target is at least 30
// delivered frames per second on 8 llvmpipe threads.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "../tests/test_support/run_command.h"
#include "app/demo.h"
#include "app/editor/preview.h"
#include "project/project.h"
#include "render/gpu.h"

namespace {

namespace fs = std::filesystem;

struct Demo {
    fs::path dir;
    fs::path package;
    std::optional<render::gpu::Gpu> gpu;
    project::LoadedPackage loaded;

    Demo() {
        std::string tmpl = (fs::temp_directory_path() / "vellamor-bench-preview-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) return;
        dir = tmpl;
        auto pkg = app::demo::ensure(dir);
        if (!pkg) {
            std::fprintf(stderr, "demo: %s\n", pkg.error().joined().c_str());
            return;
        }
        package = *pkg;
        auto l = project::Package(package).load();
        if (l) loaded = std::move(*l);
        auto g = render::gpu::Gpu::headless();
        if (g) gpu = *g;
        const char* lp = std::getenv("LP_NUM_THREADS");
        std::printf("GPU: %s; threads: %s\n", gpu ? gpu->label().c_str() : "none",
                    lp ? lp : std::to_string(std::thread::hardware_concurrency()).c_str());
    }
    ~Demo() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

Demo& demo() {
    static Demo d;
    return d;
}

void BM_PreviewDeliveredFrames(benchmark::State& state) {
    Demo& d = demo();
    if (!d.gpu || d.package.empty()) {
        state.SkipWithError("no GPU or no demo package");
        return;
    }
    auto preview = app::preview::Preview::create(*d.gpu, d.package, d.loaded.project, d.loaded.recording);
    const double step = 1000.0 / preview->scene().fps;
    const double length = preview->scene().time_map.playback_len();
    // Warm up: the first frame opens the movies and prepares the style.
    preview->draw(0, 1920, 1080);
    preview->wait_idle(120000);
    preview->take();
    double t = step;
    uint64_t delivered = 0;
    for (auto _ : state) {
        // Keep one request waiting behind the one being rendered.
        preview->draw(t, 1920, 1080);
        t = t + step < length ? t + step : step;
        if (!preview->wait_frame(60000)) {
            state.SkipWithError("the preview delivered no frame");
            break;
        }
        if (preview->take()) ++delivered;
    }
    state.counters["frames_per_second"] = benchmark::Counter(double(delivered), benchmark::Counter::kIsRate);
    if (auto p = preview->problem()) std::fprintf(stderr, "preview: %s\n", p->c_str());
}
BENCHMARK(BM_PreviewDeliveredFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(8.0);

void BM_FfmpegDecodeAndScale(benchmark::State& state) {
    Demo& d = demo();
    if (d.package.empty()) {
        state.SkipWithError("no demo package");
        return;
    }
    const fs::path movie = d.package / "recording" / d.loaded.recording.meta.screen.file;
    const double frames = d.loaded.recording.meta.duration_ms / 1000.0 * d.loaded.recording.meta.screen.fps;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto [status, out] = test_support::run_command(
            {"ffmpeg", "-v", "error", "-i", movie.string(), "-vf", "scale=1920:1080", "-f", "null", "-"});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (status != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    state.counters["frames_per_second"] = frames * double(state.iterations()) / seconds;
}
BENCHMARK(BM_FfmpegDecodeAndScale)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
