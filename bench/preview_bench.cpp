// A display preview at 30 frames per second shrunk into a 640 × 360 view,
// beside `ffmpeg -f x11grab -framerate 30 ... -vf scale=640:360:flags=lanczos
// -f null -` on the same private Xvfb with the same moving picture. Both are
// measured as CPU seconds per second of the grabbing process plus Xvfb; the
// target is at most 1.0 for ours. Needs Xvfb and ffmpeg.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "capture/preview.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr double kSeconds = 10;

using namespace bench;

void BM_DisplayPreviewInto640x360(benchmark::State& state) {
    MovingScreen screen{150};
    for (auto _ : state) {
        auto started = capture::preview::LivePreview::start(capture::preview::Display{0}, 0, 30, false, {});
        if (!started) {
            state.SkipWithError(started.error().joined().c_str());
            return;
        }
        std::optional<capture::preview::LivePreview> preview(std::move(*started));
        preview->set_view_size(640, 360);
        std::this_thread::sleep_for(1s);
        const double x0 = cpu_of(screen.xvfb), s0 = own_cpu();
        const auto t0 = std::chrono::steady_clock::now();
        uint64_t frames = 0;
        while (std::chrono::steady_clock::now() - t0 < std::chrono::duration<double>(kSeconds)) {
            if (auto b = preview->take_buffer()) ++frames;  // the home view takes each frame as a texture
            std::this_thread::sleep_for(5ms);
        }
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double ours = (own_cpu() - s0 + cpu_of(screen.xvfb) - x0) / secs;
        preview.reset();

        const double fx0 = cpu_of(screen.xvfb);
        const auto f0 = std::chrono::steady_clock::now();
        const pid_t ff = spawn({"ffmpeg", "-v", "error", "-f", "x11grab", "-framerate", "30", "-video_size", "1920x1080", "-i",
                                screen.display, "-t", std::to_string(int(kSeconds)), "-vf", "scale=640:360:flags=lanczos",
                                "-f", "null", "-"});
        const double ff_cpu = wait_cpu(ff).first;
        const double fsecs = std::chrono::duration<double>(std::chrono::steady_clock::now() - f0).count();
        const double theirs = (ff_cpu + cpu_of(screen.xvfb) - fx0) / fsecs;

        state.counters["ours_cpu_per_s"] = ours;
        state.counters["ffmpeg_cpu_per_s"] = theirs;
        state.counters["frames_per_s"] = double(frames) / secs;
        std::printf("display preview 30 fps into 640x360: ours %.2f CPU-s/s (%.1f frames/s), ffmpeg x11grab %.2f CPU-s/s "
                    "(target: ours <= 1.0)\n",
                    ours, double(frames) / secs, theirs);
    }
}

BENCHMARK(BM_DisplayPreviewInto640x360)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
