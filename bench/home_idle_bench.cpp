// The home window at rest: the application's start view with the display's
// live preview and the system sound's meter (a private PulseAudio server
// playing nothing), on a private 1920 × 1080 Xvfb whose picture does not move
// (a desktop window of one colour under the home window). After the window has settled, the CPU
// time of the application (all its threads) and of the X server is measured
// over 10 s (VELLAMOR_BENCH_SECONDS): target under 10 % of one core. Needs
// Xvfb and pulseaudio; the vellamor binary is looked for beside this one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/shell/whatsnew.h"
#include "bench_support.h"
#include "platform/x11_window.h"
#include "test_support/pulse.h"
#include "test_support/temp_dir.h"
#include "test_support/xserver.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path beside(const char* name) { return fs::read_symlink("/proc/self/exe").parent_path() / name; }

// The desktop's colour, which the live preview shows.
constexpr uint8_t kDesk[3] = {0x2A, 0x9D, 0x8F};

// The share of the window's pixels in the desktop's colour.
double desk_share(const platform::x11win::Pixels& p) {
    size_t n = 0;
    for (size_t i = 0; i + 3 < p.rgba.size(); i += 4) {
        bool near = true;
        for (int c = 0; c < 3; ++c) near = near && std::abs(int(p.rgba[i + c]) - kDesk[c]) <= 6;
        n += near;
    }
    return p.rgba.empty() ? 0 : double(n) / double(p.rgba.size() / 4);
}

void BM_HomeWindowIdle(benchmark::State& state) {
    auto x = test_support::XServer::start(test_support::XServerOptions(1920, 1080).with_dpi(96));
    if (!x) return state.SkipWithError(x.error().joined().c_str());
    test_support::PulseServer pulse;
    if (!pulse.ok()) return state.SkipWithError(("no sound server: " + pulse.error()).c_str());
    test_support::TempDir home, runtime;
    fs::permissions(runtime.path(), fs::perms::owner_all);
    const fs::path config = home.path() / ".config";
    // Past the What's-new card, straight to the start view (the settings in
    // their XDG place and in the older one).
    for (const fs::path& dir : {config / "vellamor", home.path() / "Library" / "Application Support" / "Vellamor"}) {
        fs::create_directories(dir);
        std::ofstream(dir / "settings.json") << "{\"last_version\": \"" << app::whatsnew::kVersion << "\"}";
    }
    std::vector<std::string> env = (*x)->env();
    for (std::string e : std::vector<std::string>{"HOME=" + home.path().string(), "XDG_RUNTIME_DIR=" + runtime.path().string(),
                          "XDG_CONFIG_HOME=" + config.string(), "GSETTINGS_BACKEND=memory",
                          "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent", "PULSE_SERVER=" + pulse.server()})
        env.push_back(e);

    test_support::Child desk = (*x)->spawn({beside("vellamor_test_window").string(), "--title", "desk", "--type",
                                            "desktop", "--geometry", "1920x1080+0+0", "--colors", "2A9D8F"});
    if (!(*x)->wait_for_window("^desk$", 60s)) return state.SkipWithError("the desktop window never showed");
    test_support::Child app = test_support::Child::spawn({beside("vellamor").string(), "gui"}, env);
    auto win = (*x)->wait_for_window("^Vellamor$", 120s);
    if (!win) return state.SkipWithError("the home window never showed");
    (*x)->run({"xdotool", "mousemove", "1910", "1070"});  // off the window
    // Measured only once the preview shows the desktop (a fifth of the
    // window at least), and then after it came to rest.
    test_support::ScopedDisplay on(**x);
    bool shown = false;
    for (auto until = std::chrono::steady_clock::now() + 60s; !shown && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(250ms);
        auto g = platform::x11win::grab(nullptr, *win);
        shown = g && desk_share(*g) > 0.2;
    }
    if (!shown) return state.SkipWithError("the live preview never showed the desktop");
    std::this_thread::sleep_for(3s);

    const double seconds = bench::seconds_from_env(10);
    double app_share = 0, x_share = 0;
    for (auto _ : state) {
        const double a0 = bench::cpu_of(app.pid()), x0 = bench::cpu_of((*x)->pid());
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        app_share = (bench::cpu_of(app.pid()) - a0) / secs;
        x_share = (bench::cpu_of((*x)->pid()) - x0) / secs;
    }
    if (!app.running()) return state.SkipWithError("the application ended during the measurement");
    app.stop();
    state.counters["app_core_share"] = app_share;
    state.counters["xserver_core_share"] = x_share;
    std::fprintf(stderr, "idle home window: %.1f %% of a core (X server %.1f %%; target under 10 %%)\n", app_share * 100,
                 x_share * 100);
}
BENCHMARK(BM_HomeWindowIdle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
