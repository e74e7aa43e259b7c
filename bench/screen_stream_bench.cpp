// The screen stream of a 1920 × 1080 display at 30 frames per second with
// moving content (ffplay showing testsrc2 over the whole screen), in BGRA and
// in '420v', beside `ffmpeg -f x11grab` of the same display (BGRA, and with
// `-vf format=nv12`). Measured: CPU seconds of the grabbing process plus Xvfb
// per captured second, and gaps between delivered frames longer than 1.5
// frame periods. Targets: at most 1.0 (BGRA) and 1.15 ('420v'), no gaps.
// VELLAMOR_BENCH_SECONDS sets the length (30 by default). Needs Xvfb, ffplay
// and ffmpeg.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "platform/screen_stream.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace bench;

double seconds_to_capture() { return seconds_from_env(30); }

// A private X server with moving content over the whole screen.
struct Stage : MovingScreen {
    Stage() : MovingScreen(250) {}
};

// Only ours counts frames, gaps and skipped; ffmpeg leaves them at 0. ok starts as false, so a
// stream that failed to start comes back as a failed run with zero cost.
struct Result {
    double cpu_per_s = 0;  // process + Xvfb, per captured second
    double process = 0, xserver = 0;
    uint64_t frames = 0, gaps = 0, skipped = 0;
    bool ok = false;
};

Result ours(Stage& stage, uint32_t format, double secs) {
    Result r;
    platform::screen::StreamConfig cfg;
    cfg.source = platform::screen::Source::of_display(0);
    cfg.min_interval = 1.0 / 30;
    cfg.pixel_format = format;
    std::mutex mu;
    std::vector<double> times;
    // Room for 40 stamps a second, 1200 for 30 s against about 900 expected, so the callback need
    // not regrow the vector while frames arrive.
    times.reserve(size_t(secs * 40));
    // Both counters are read before the stream starts and again after it is stopped, so the cost
    // of setting up and tearing down is part of the result.
    const double x0 = cpu_of(stage.xvfb), p0 = own_cpu();
    auto stream = platform::screen::Stream::start(
        cfg,
        [&](platform::screen::Frame&& f) {
            // Frames of another status leave no time stamp, so a long stretch without complete
            // frames shows up as a gap.
            if (f.status != platform::screen::FrameStatus::Complete) return;
            std::lock_guard lock(mu);
            times.push_back(f.time);
        },
        [](const platform::screen::StopError&) {});
    if (!stream) return r;
    std::this_thread::sleep_for(std::chrono::duration<double>(secs));
    (void)(*stream)->stop();
    r.skipped = (*stream)->stats().skipped;
    r.process = own_cpu() - p0;
    r.xserver = cpu_of(stage.xvfb) - x0;
    std::lock_guard lock(mu);
    r.frames = times.size();
    // A step of more than 50 ms counts as one gap, however long it is: stamps at 0, 33 and 100 ms
    // give one gap, for the 67 ms step.
    for (size_t i = 1; i < times.size(); ++i)
        if (times[i] - times[i - 1] > 1.5 / 30) ++r.gaps;
    // The cost is divided by the span between the first and last frame: 900 frames a thirtieth of
    // a second apart span 29.97 s. With fewer than two frames there is no span, and the requested
    // length stands in.
    const double captured = times.size() > 1 ? times.back() - times.front() : secs;
    r.cpu_per_s = (r.process + r.xserver) / captured;
    r.ok = true;
    return r;
}

Result ffmpeg(Stage& stage, bool nv12, double secs) {
    Result r;
    std::vector<std::string> args{"ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-draw_mouse", "0", "-framerate",
                                  "30", "-video_size", "1920x1080", "-i", stage.display, "-t", std::to_string(secs)};
    // ffmpeg applies options to the file named after them, so the filter has to follow the input
    // and precede the null output.
    if (nv12) args.insert(args.end(), {"-vf", "format=nv12"});
    args.insert(args.end(), {"-f", "null", "-"});
    const double x0 = cpu_of(stage.xvfb);
    const auto [cpu, ok] = wait_cpu(spawn(args));
    r.process = cpu;
    r.xserver = cpu_of(stage.xvfb) - x0;
    r.cpu_per_s = (r.process + r.xserver) / secs;
    r.ok = ok;
    return r;
}

void BM_ScreenStream1080p30(benchmark::State& state) {
    Stage stage;
    const double secs = seconds_to_capture();
    for (auto _ : state) {
        // The four captures run one after another, as each charges the X server's whole CPU time
        // during its run to itself; two at once would count each other's load.
        const Result bgra = ours(stage, platform::kBGRA, secs);
        const Result yuv = ours(stage, platform::k420v, secs);
        const Result ff = ffmpeg(stage, false, secs);
        const Result ff_nv12 = ffmpeg(stage, true, secs);
        // A failed ffmpeg run only marks its line in the report, while a stream that did not start
        // ends the benchmark.
        if (!bgra.ok || !yuv.ok) {
            state.SkipWithError("the screen stream did not start");
            return;
        }
        state.counters["bgra_cpu_per_s"] = bgra.cpu_per_s;
        state.counters["420v_cpu_per_s"] = yuv.cpu_per_s;
        state.counters["ffmpeg_cpu_per_s"] = ff.cpu_per_s;
        state.counters["ffmpeg_nv12_cpu_per_s"] = ff_nv12.cpu_per_s;
        state.counters["gaps"] = double(bgra.gaps + yuv.gaps);
        std::printf("screen stream 1920x1080 at 30 fps, %.0f s of motion (CPU-s per captured s, process + Xvfb):\n"
                    "  ours BGRA:           %.3f (process %.2f s + Xvfb %.2f s), %llu frames, %llu gaps, %llu skipped\n"
                    "  ours '420v':         %.3f (process %.2f s + Xvfb %.2f s), %llu frames, %llu gaps, %llu skipped\n"
                    "  ffmpeg x11grab:      %.3f (process %.2f s + Xvfb %.2f s)%s\n"
                    "  ffmpeg x11grab nv12: %.3f (process %.2f s + Xvfb %.2f s)%s\n"
                    "  (targets: BGRA <= 1.0, '420v' <= 1.15, no gaps)\n",
                    secs, bgra.cpu_per_s, bgra.process, bgra.xserver, (unsigned long long)bgra.frames,
                    (unsigned long long)bgra.gaps, (unsigned long long)bgra.skipped, yuv.cpu_per_s, yuv.process,
                    yuv.xserver, (unsigned long long)yuv.frames, (unsigned long long)yuv.gaps,
                    (unsigned long long)yuv.skipped, ff.cpu_per_s, ff.process, ff.xserver, ff.ok ? "" : " (failed)",
                    ff_nv12.cpu_per_s, ff_nv12.process, ff_nv12.xserver, ff_nv12.ok ? "" : " (failed)");
    }
}

// One iteration is already four captures, two minutes at the default length. Real time is reported
// since the thread mostly sleeps or waits.
BENCHMARK(BM_ScreenStream1080p30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
