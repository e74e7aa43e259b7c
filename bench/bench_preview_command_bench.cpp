// `vellamor bench-preview`: the editor preview's frame rate on a synthetic
// 2560 × 1600 recording, beside ffmpeg decoding the same screen movie in the
// same run: at 1920 × 1080 (target at least 30 frames per second with
// LP_NUM_THREADS=8 on an 8-core machine without a GPU) and at the command's
// default 2400 × 1500 over 240 frames.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/shell/snapshot.h"
#include "synth/synth.h"
#include "../tests/test_support/run_command.h"

namespace {

namespace fs = std::filesystem;

const fs::path* package() {
    static const fs::path* p = []() -> const fs::path* {
        std::string t = (fs::temp_directory_path() / "vellamor-preview-bench-XXXXXX").string();
        if (!mkdtemp(t.data())) return nullptr;
        auto* path = new fs::path(fs::path(t) / "Bench.vellamor");
        if (auto w = synth::write_package(*path, 2560, 1600, 10.0); !w) {
            std::fprintf(stderr, "synthetic recording: %s\n", w.error().joined().c_str());
            return nullptr;
        }
        return path;
    }();
    return p;
}

// Frames per second of ffmpeg decoding the screen movie to nothing.
double ffmpeg_decode_rate(const fs::path& movie) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = test_support::run_command({"ffmpeg", "-v", "error", "-i", movie.string(), "-f", "null", "-"});
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r.first == 0 && s > 0 ? 600.0 / s : 0;  // 10 s at 60 frames per second
}

void BM_BenchPreviewCommand(benchmark::State& state) {
    ::setenv("LP_NUM_THREADS", "8", 0);
    const fs::path* pkg = package();
    if (!pkg) {
        state.SkipWithError("no synthetic recording");
        return;
    }
    const auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    for (auto _ : state) {
        auto fps = app::snapshot::bench_preview(*pkg, w, h, 240);
        if (!fps) {
            state.SkipWithError(fps.error().joined().c_str());
            return;
        }
        state.counters["preview_fps"] = *fps;
        state.counters["ffmpeg_decode_fps"] = ffmpeg_decode_rate(*pkg / "recording" / "screen.mov");
    }
}
BENCHMARK(BM_BenchPreviewCommand)->Args({1920, 1080})->Args({2400, 1500})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
