// A whole export against the ffmpeg command line on the same machine in the
// same run: a synthetic 1280 × 800 (2× scale) 10 s recording to 1080p30
// H.264 "social" with the default style and automatic zooms, against ffmpeg
// decoding the same recording and encoding it at the same size, rate control
// and encoder settings through a plain scale filter. Prints both times and
// their ratio (target at most 1.5 on an 8-core machine), and the frames per
// second of a GIF export of the same project.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/test_support/run_command.h"
#include "export/job.h"
#include "synth/synth.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path& work_dir() {
    static const fs::path dir = [] {
        std::string t = (fs::temp_directory_path() / "vellamor-export-bench-XXXXXX").string();
        if (!mkdtemp(t.data())) std::abort();
        return fs::path(t);
    }();
    return dir;
}

// The recording, written once per run.
const fs::path* package() {
    static const fs::path* p = []() -> const fs::path* {
        auto* path = new fs::path(work_dir() / "Bench.vellamor");
        auto w = synth::write_package(*path, 1280, 800, 10.0);
        if (!w) {
            std::fprintf(stderr, "synthetic recording: %s\n", w.error().joined().c_str());
            return nullptr;
        }
        return path;
    }();
    return p;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

export_::ExportSettings settings(export_::ExportFormat format, uint32_t height, uint32_t fps) {
    export_::ExportSettings s;
    s.format = format;
    s.height = height;
    s.fps = fps;
    s.quality = export_::Quality::Social;
    s.codec = export_::Codec::H264;
    return s;
}

void BM_Export1080p30Social(benchmark::State& state) {
    const fs::path* pkg = package();
    if (!pkg) {
        state.SkipWithError("no synthetic recording");
        return;
    }
    for (auto _ : state) {
        auto job = export_::job_for_package(*pkg, settings(export_::ExportFormat::Mp4, 1080, 30),
                                            work_dir() / "ours.mp4");
        if (!job) {
            state.SkipWithError(job.error().joined().c_str());
            return;
        }
        std::atomic<bool> cancel{false};
        auto t0 = Clock::now();
        auto st = export_::run(*job, nullptr, cancel);
        const double ours = seconds_since(t0);
        if (!st) {
            state.SkipWithError(st.error().joined().c_str());
            return;
        }
        // The same size, rate control and encoder settings as our writer:
        // x264 veryfast, High profile, constant quality 18.2 ("social"),
        // key frame every 2 s, BT.709 tags.
        t0 = Clock::now();
        const int rc =
            test_support::run_command({"ffmpeg", "-v", "error", "-y", "-i", (*pkg / "recording" / "screen.mov").string(),
                                       "-vf", fmt::format("scale={}:{}", st->width, st->height), "-r", "30", "-c:v",
                                       "libx264", "-preset", "veryfast", "-profile:v", "high", "-crf", "18.20", "-g",
                                       "60", "-pix_fmt", "yuv420p", "-color_primaries", "bt709", "-color_trc",
                                       "iec61966-2-1", "-colorspace", "bt709", "-an",
                                       (work_dir() / "theirs.mp4").string()})
                .first;
        const double theirs = seconds_since(t0);
        if (rc != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.counters["ours_s"] = ours;
        state.counters["ffmpeg_s"] = theirs;
        state.counters["ratio"] = ours / theirs;
        std::printf("export %ux%u 30 fps H.264 social (%llu frames): ours %.2f s, ffmpeg %.2f s, ratio %.3f (target <= 1.5)\n",
                    st->width, st->height, static_cast<unsigned long long>(st->frames), ours, theirs, ours / theirs);
    }
}
BENCHMARK(BM_Export1080p30Social)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ExportGif(benchmark::State& state) {
    const fs::path* pkg = package();
    if (!pkg) {
        state.SkipWithError("no synthetic recording");
        return;
    }
    for (auto _ : state) {
        auto job = export_::job_for_package(*pkg, settings(export_::ExportFormat::Gif, 720, 15),
                                            work_dir() / "ours.gif");
        if (!job) {
            state.SkipWithError(job.error().joined().c_str());
            return;
        }
        std::atomic<bool> cancel{false};
        const auto t0 = Clock::now();
        auto st = export_::run(*job, nullptr, cancel);
        const double secs = seconds_since(t0);
        if (!st) {
            state.SkipWithError(st.error().joined().c_str());
            return;
        }
        state.counters["fps"] = double(st->frames) / secs;
        std::printf("GIF export %ux%u 15 fps: %llu frames in %.2f s, %.1f frames per second, %llu bytes\n", st->width,
                    st->height, static_cast<unsigned long long>(st->frames), secs, double(st->frames) / secs,
                    static_cast<unsigned long long>(st->bytes));
    }
}
BENCHMARK(BM_ExportGif)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
