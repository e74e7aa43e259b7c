// The editor's preview as a viewer sees it: the application runs on the demo
// project in a 1440 × 900 window on a private Xvfb (one pixel per point),
// Space plays the recording part, and ffmpeg grabs the preview rectangle at
// 60 frames per second for 4 s through mpdecimate; the distinct frames per
// second are counted (target: at least 25 on an 8-core machine without a
// GPU), once the playhead is seen moving, with the CPU time that the
// application's main thread and the whole process (the software
// rasteriser's threads included) spend meanwhile. The same run gives
// `bench-preview`'s rate at the preview's size, printed beside it.
// Needs Xvfb, xdotool and ffmpeg; the vellamor binary is looked for beside
// this one.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/shell/snapshot.h"
#include "bench_support.h"
#include "app/shell/whatsnew.h"
#include "platform/x11_window.h"
#include "render/png_write.h"
#include "test_support/temp_dir.h"
#include "test_support/xserver.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kWidth = 1440, kHeight = 900;

fs::path vellamor() { return fs::read_symlink("/proc/self/exe").parent_path() / "vellamor"; }

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

bool fill_at(const platform::x11win::Pixels& p, int x, int y) {
    const uint8_t* q = p.rgba.data() + (size_t(y) * p.width + size_t(x)) * 4;
    // The preview area's fill, dark or light.
    return (q[0] == 28 && q[1] == 28 && q[2] == 30) || (q[0] == 228 && q[1] == 228 && q[2] == 231);
}

// The first row below the central area (the timeline panel's top).
int area_bottom(const platform::x11win::Pixels& p) {
    int y = 45;
    while (y < int(p.height) && fill_at(p, 4, y)) ++y;
    return y;
}

// Whether the timeline panel (where the playhead runs) differs between two grabs.
bool timeline_changed(const platform::x11win::Pixels& a, const platform::x11win::Pixels& b, int top) {
    if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size()) return true;
    const size_t from = size_t(std::max(top, 0)) * a.width * 4;
    return !std::equal(a.rgba.begin() + std::ptrdiff_t(std::min(from, a.rgba.size())), a.rgba.end(), b.rgba.begin() + std::ptrdiff_t(std::min(from, b.rgba.size())));
}

// The preview rectangle in the window's pixels: inside the central area's
// fill (below the 40-point toolbar, above the timeline panel), where the
// fill stops; centred vertically in the area.
std::optional<Rect> preview_rect(const platform::x11win::Pixels& p) {
    const int x0 = 4;
    const int area_bottom = ::area_bottom(p);
    const int mid = (40 + area_bottom) / 2;
    int left = x0, right = int(p.width) - 330, top = 41;
    while (left < right && fill_at(p, left, mid)) ++left;
    while (right > left && fill_at(p, right, mid)) --right;
    const int cx = (left + right) / 2;
    while (top < mid && fill_at(p, cx, top)) ++top;
    const int bottom = area_bottom - (top - 40);
    if (right - left < 100 || bottom - top < 100) return std::nullopt;
    return Rect{left, top, (right - left + 1) & ~1, (bottom - top) & ~1};
}

void BM_EditorWindowPreview(benchmark::State& state) {
    auto x = test_support::XServer::start(test_support::XServerOptions(1920, 1080).with_dpi(96));
    if (!x) return state.SkipWithError(x.error().joined().c_str());
    test_support::TempDir home, runtime;
    fs::permissions(runtime.path(), fs::perms::owner_all);
    const fs::path settings = home.path() / ".config" / "vellamor" / "settings.json";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << "{\"last_version\": \"" << app::whatsnew::kVersion << "\"}";
    std::vector<std::string> env = (*x)->env();
    for (std::string e : std::vector<std::string>{"HOME=" + home.path().string(), "XDG_RUNTIME_DIR=" + runtime.path().string(),
                          "XDG_CONFIG_HOME=" + (home.path() / ".config").string(), "GSETTINGS_BACKEND=memory",
                          "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"})
        env.push_back(e);

    auto made = test_support::run_program({vellamor().string(), "demo"}, env, 120s);
    if (made.status != 0) return state.SkipWithError(("vellamor demo: " + made.err).c_str());
    const fs::path demo = made.out.substr(0, made.out.find('\n'));

    test_support::Child app = test_support::Child::spawn({vellamor().string(), "gui", demo.string()}, env);
    auto win = (*x)->wait_for_window("^Vellamor Demo$", 120s);
    if (!win) return state.SkipWithError("the editor window never showed");
    (*x)->run({"xdotool", "windowsize", std::to_string(*win), std::to_string(kWidth), std::to_string(kHeight)});
    (*x)->run({"xdotool", "mousemove", "1900", "1070"});  // off the window

    // Wait for the relayout at the new size, then find the preview.
    std::optional<Rect> r;
    test_support::ScopedDisplay on(**x);
    platform::x11win::Pixels last;
    for (auto until = std::chrono::steady_clock::now() + 120s; !r && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(500ms);
        auto g = platform::x11win::grab(nullptr, *win);
        if (g && g->width == kWidth && g->height == kHeight) r = preview_rect(*g);
        if (g) last = std::move(*g);
    }
    if (!r) {
        const fs::path shot = fs::temp_directory_path() / "vellamor-editor-window-bench.png";
        (void)render::write_png(shot, last.width, last.height, last.rgba);
        return state.SkipWithError(("no preview rectangle in the window; see " + shot.string()).c_str());
    }
    auto geo = (*x)->run({"xdotool", "getwindowgeometry", "--shell", std::to_string(*win)});
    int wx = 0, wy = 0;
    std::istringstream s(geo.out);
    for (std::string line; std::getline(s, line);) {
        if (line.starts_with("X=")) wx = std::stoi(line.substr(2));
        if (line.starts_with("Y=")) wy = std::stoi(line.substr(2));
    }

    double distinct = 0, main_cores = 0, all_cores = 0;
    for (auto _ : state) {
        // Into the recording (the title card runs to 2.2 s), then play.
        for (int i = 0; i < 3; ++i) (*x)->run({"xdotool", "key", "shift+Right"});
        std::this_thread::sleep_for(500ms);
        const auto before = platform::x11win::grab(nullptr, *win);
        (*x)->run({"xdotool", "key", "space"});
        // Count nothing until playback has started: the playhead moves in the timeline.
        bool playing = false;
        for (auto until = std::chrono::steady_clock::now() + 10s; !playing && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(100ms);
            auto now = platform::x11win::grab(nullptr, *win);
            playing = before && now && timeline_changed(*before, *now, area_bottom(*before));
        }
        if (!playing) return state.SkipWithError("playback did not start: Space left the playhead where it was");
        const double main_before = bench::cpu_of_thread(app.pid(), app.pid());
        const double all_before = bench::cpu_of(app.pid());
        const auto started = std::chrono::steady_clock::now();
        const std::string input = (*x)->display() + "+" + std::to_string(wx + r->x) + "," + std::to_string(wy + r->y);
        auto grabbed = (*x)->run({"ffmpeg", "-v", "error", "-f", "x11grab", "-framerate", "60", "-video_size",
                                  std::to_string(r->w) + "x" + std::to_string(r->h), "-t", "4", "-i", input, "-vf",
                                  "mpdecimate", "-fps_mode", "vfr", "-f", "framecrc", "-"},
                                 120s);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        main_cores = (bench::cpu_of_thread(app.pid(), app.pid()) - main_before) / seconds;
        all_cores = (bench::cpu_of(app.pid()) - all_before) / seconds;
        (*x)->run({"xdotool", "key", "space"});
        if (grabbed.status != 0)
            return state.SkipWithError(("ffmpeg ended with " + std::to_string(grabbed.status) + ": " + grabbed.err).c_str());
        int frames = 0;
        std::istringstream lines(grabbed.out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] != '#') ++frames;
        distinct = frames / 4.0;
    }
    app.stop();
    state.counters["distinct_fps"] = distinct;
    state.counters["main_thread_cores"] = main_cores;
    state.counters["process_cores"] = all_cores;
    state.counters["preview_w"] = r->w;
    state.counters["preview_h"] = r->h;
    auto fps = app::snapshot::bench_preview(demo, uint32_t(r->w), uint32_t(r->h), 240);
    if (fps) state.counters["bench_preview_fps"] = *fps;
    std::fprintf(stderr,
                 "editor window preview %dx%d: %.1f distinct frames per second (target 25); bench-preview at that "
                 "size: %s renders per second; while playing, the main thread used %.0f%% of a core and the "
                 "process %.1f cores\n",
                 r->w, r->h, distinct, fps ? std::to_string(int(*fps + 0.5)).c_str() : "no", main_cores * 100,
                 all_cores);
}
BENCHMARK(BM_EditorWindowPreview)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
