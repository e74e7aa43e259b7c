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

#include "capture/preview.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr double kSeconds = 10;

pid_t spawn(const std::vector<std::string>& argv, bool quiet = true) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (quiet) {
            if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(127);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void end(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// CPU seconds a running process has used (user + system), from /proc.
double cpu_of(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    const auto close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(s.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double self_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Screen {
    pid_t xvfb = -1, motion = -1;
    std::string display;
    Screen() {
        for (int n = 150; n < 250; ++n)
            if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
                display = ":" + std::to_string(n);
                break;
            }
        xvfb = spawn({"Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"});
        for (int i = 0; i < 300 && !fs::exists("/tmp/.X11-unix/X" + display.substr(1)); ++i) std::this_thread::sleep_for(20ms);
        setenv("DISPLAY", display.c_str(), 1);
        motion = spawn({"ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-f", "sdl2",
                        "Motion"});
        std::this_thread::sleep_for(2s);
    }
    ~Screen() {
        end(motion);
        end(xvfb);
    }
};

void BM_DisplayPreviewInto640x360(benchmark::State& state) {
    Screen screen;
    for (auto _ : state) {
        auto started = capture::preview::LivePreview::start(capture::preview::Display{0}, 0, 30, false, {});
        if (!started) {
            state.SkipWithError(started.error().joined().c_str());
            return;
        }
        std::optional<capture::preview::LivePreview> preview(std::move(*started));
        preview->set_view_size(640, 360);
        std::this_thread::sleep_for(1s);
        const double x0 = cpu_of(screen.xvfb), s0 = self_cpu();
        const auto t0 = std::chrono::steady_clock::now();
        uint64_t frames = 0;
        while (std::chrono::steady_clock::now() - t0 < std::chrono::duration<double>(kSeconds)) {
            if (auto b = preview->take_buffer()) ++frames;  // the home view takes each frame as a texture
            std::this_thread::sleep_for(5ms);
        }
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double ours = (self_cpu() - s0 + cpu_of(screen.xvfb) - x0) / secs;
        preview.reset();

        const double fx0 = cpu_of(screen.xvfb);
        const auto f0 = std::chrono::steady_clock::now();
        const pid_t ff = spawn({"ffmpeg", "-v", "error", "-f", "x11grab", "-framerate", "30", "-video_size", "1920x1080", "-i",
                                screen.display, "-t", std::to_string(int(kSeconds)), "-vf", "scale=640:360:flags=lanczos",
                                "-f", "null", "-"});
        int status = 0;
        rusage ru{};
        wait4(ff, &status, 0, &ru);
        const double fsecs = std::chrono::duration<double>(std::chrono::steady_clock::now() - f0).count();
        const double ff_cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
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
