// CPU-drawn art: wallpapers at the renderer's size, the marks the renderer
// draws at start-up, the largest icon of the icon set, and text images.
#include <benchmark/benchmark.h>

#include "render/art.h"
#include "render/icon.h"
#include "render/text.h"

namespace {

// DoNotOptimize takes each result as used, so the compiler cannot drop the drawing whose time is
// measured.
void BM_Wallpaper1920x1200(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(render::art::wallpaper("aurora", 1920, 1200));
}
// Real time decides the iteration count and the reported rate, so work done on threads other than
// the calling one would still count.
BENCHMARK(BM_Wallpaper1920x1200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WallpaperThumbnail(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(render::art::wallpaper("sunset", 96, 60));
}
BENCHMARK(BM_WallpaperThumbnail)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Mark256(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(render::icon::render_mark_with(256, state.range(0) != 0));
}
// The argument becomes the second parameter of render_mark_with: 0 passes false and 1 passes true,
// giving one result for each.
BENCHMARK(BM_Mark256)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Icon(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(render::icon::render(uint32_t(state.range(0))));
}
BENCHMARK(BM_Icon)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_TextCaption(benchmark::State& state) {
    // Built once, outside the loop: whatever the cache keeps from the first render is there for
    // the later iterations, which ask for the same text.
    render::text::TextCache tc;
    for (auto _ : state)
        benchmark::DoNotOptimize(tc.render("The quick brown fox jumps over the lazy dog", false, true, 48, 0));
}
BENCHMARK(BM_TextCaption)->Unit(benchmark::kMillisecond);

void BM_LineWidth(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(fonts::line_width("The quick brown fox jumps over the lazy dog", 48));
}
BENCHMARK(BM_LineWidth);

}  // namespace

BENCHMARK_MAIN();
