// The recording controls in the running application, under a private X
// server with openbox: the area picker chooses an area with the mouse and
// Return and the recording starts, the record bar floats above the others on
// every desktop without taking the focus, its Stop button saves the take and
// the editor opens it; Escape in the picker changes nothing; the window
// picker chooses another program's window by a click; a display recording
// leaves the bar and (on request) a dock out of its picture.
//
// The application's loop runs on the test's thread; a driver thread acts
// through xdotool like a user, paced a frame apart (the GUI toolkit sees only
// the last state of a frame), and ends the run with Quit.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/home/recording.h"
#include "app/shell/app.h"
#include "app/shell/queue.h"
#include "platform/clock.h"
#include "project/package.h"
#include "recorder/journal.h"
#include "test_support/process.h"
#include "test_support/temp_dir.h"
#include "test_support/xserver.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Controls : public ::testing::Test {
protected:
    void SetUp() override {
        auto x = test_support::XServer::start(test_support::XServerOptions(1280, 800).with_window_manager());
        ASSERT_TRUE(x) << x.error().joined();
        server = std::move(*x);
        on.emplace(*server);
        ::setenv("VELLAMOR_OUTPUT_DIR", (home.path() / "Projects").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    }
    void TearDown() override {
        ::unsetenv("VELLAMOR_OUTPUT_DIR");
        on.reset();
    }

    // Runs the application until the driver has finished and quit it.
    void run_app(const std::function<void(app::App&)>& configure, const std::function<void()>& driver) {
        auto loop = app::EventLoop::create();
        ASSERT_TRUE(loop) << loop.error().joined();
        app::set_proxy((*loop)->proxy());
        a = std::make_unique<app::App>();
        app::home::install(*a);
        app::prepare(*a, std::nullopt);
        a->splash.done = true;
        a->whats_new.open = false;
        configure(*a);
        a->loop = loop->get();
        std::atomic<bool> finished = false;
        std::thread drive([&] {
            driver();
            finished = true;
            app::push(app::Cmd::Quit{});
        });
        (*loop)->run(*a);
        drive.join();
        a->loop = nullptr;
        EXPECT_TRUE(finished);
        overlays_left = a->overlays.size();
        settings = a->settings;
        idle = a->recorder.kind == app::RecState::Kind::Idle;
        if (a->editor) editor_package = a->editor->package;
        // Windows and GPU objects go before the event loop ends the video system.
        a.reset();
        app::clear_proxy();
    }

    // The first visible window whose name matches, waiting for it.
    std::optional<unsigned long> window(const std::string& name, std::chrono::seconds limit = 60s) {
        return server->wait_for_window(name, limit);
    }
    bool gone(const std::string& name, std::chrono::seconds limit = 60s) { return server->wait_until_gone(name, limit); }
    std::string xprop(unsigned long id) { return server->run({"xprop", "-id", std::to_string(id)}).out; }
    std::pair<int, int> position(unsigned long id) {
        auto r = server->run({"xdotool", "getwindowgeometry", std::to_string(id)});
        std::smatch m;
        std::regex re("Position: (-?\\d+),(-?\\d+)");
        if (std::regex_search(r.out, m, re)) return {std::stoi(m[1]), std::stoi(m[2])};
        return {-1, -1};
    }
    void xdo(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        server->run(args);
        std::this_thread::sleep_for(60ms);  // a frame or more between steps
    }
    void drag(int x0, int y0, int x1, int y1) {
        xdo({"mousemove", std::to_string(x0), std::to_string(y0)});
        xdo({"mousedown", "1"});
        for (int i = 1; i <= 8; ++i)
            xdo({"mousemove", std::to_string(x0 + (x1 - x0) * i / 8), std::to_string(y0 + (y1 - y0) * i / 8)});
        xdo({"mouseup", "1"});
    }
    void key(const std::string& name) { xdo({"key", name}); }
    std::optional<fs::path> package(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(home.path() / "Projects", ec))
                if (e.path().extension() == ".vellamor" && fs::exists(e.path() / "project.json")) return e.path();
            std::this_thread::sleep_for(200ms);
        }
        return std::nullopt;
    }

    // Waits until a recording in the projects folder has `secs` seconds
    // recorded, on its own clock (the start time its journal holds).
    bool recorded_for(double secs, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(home.path() / "Projects", ec)) {
                if (e.path().extension() != ".vellamor") continue;
                auto j = recorder::read_journal(project::Package(e.path()).rec(recorder::kJournalName));
                if (j && j->t0 && platform::host_seconds() >= *j->t0 + secs) return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    test_support::TempHome home;
    std::unique_ptr<test_support::XServer> server;
    std::optional<test_support::ScopedDisplay> on;
    std::unique_ptr<app::App> a;
    size_t overlays_left = 0;
    app::home::Settings settings;
    bool idle = false;
    std::optional<fs::path> editor_package;
};

TEST_F(Controls, AnAreaPickedWithTheMouseIsRecordedAndTheBarStopsIt) {
    std::string bar_props;
    std::pair<int, int> bar_at{-1, -1};
    std::optional<fs::path> pkg;
    double stopped_within = 0;  // from Return to the saved package, seconds
    run_app(
        [](app::App& a) {
            a.settings.source = app::home::SourceKind::Area;
            // A stored area away from where the drag starts: the drag draws a new one.
            a.settings.area = {1000, 600, 120, 90};
            a.settings.system_audio = false;
            a.settings.mic = false;
            a.settings.keys = false;
            a.settings.countdown = true;
            a.settings.fps = 30;
        },
        [&] {
            if (!window("^Vellamor$")) return;
            app::push(app::Cmd::PickArea{true});
            if (!window("^Select Area$")) return;
            drag(200, 150, 840, 550);
            const auto return_at = std::chrono::steady_clock::now();
            key("Return");
            auto bar = window("^Vellamor recording$");
            if (!bar) return;
            // The window manager takes the bar's state a moment after it shows.
            const auto until = std::chrono::steady_clock::now() + 30s;
            do {
                bar_props = xprop(*bar);
                if (bar_props.find("_NET_WM_STATE_ABOVE") != std::string::npos &&
                    bar_props.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295") != std::string::npos)
                    break;
                std::this_thread::sleep_for(100ms);
            } while (std::chrono::steady_clock::now() < until);
            bar_at = position(*bar);
            // The countdown (3 s) and three seconds of recording.
            std::this_thread::sleep_for(6500ms);
            xdo({"mousemove", std::to_string(bar_at.first + 259), std::to_string(bar_at.second + 22)});
            xdo({"click", "1"});
            pkg = package(120s);
            stopped_within = std::chrono::duration<double>(std::chrono::steady_clock::now() - return_at).count();
            if (pkg) window("^Recording", 60s);  // the editor's title is the project's name
        });
    EXPECT_EQ(overlays_left, 0u);
    EXPECT_EQ(settings.source, app::home::SourceKind::Area);
    EXPECT_EQ(settings.area, (std::array<double, 4>{200, 150, 640, 400}));
    // The saved settings hold the area too.
    std::ifstream f(home.path() / ".config" / "vellamor" / "settings.json");
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_NE(text.str().find("\"area\""), std::string::npos);
    EXPECT_NE(text.str().find("640"), std::string::npos);

    // The bar: above the others, on every desktop, no taskbar entry, never focused,
    // centred 28 points above the bottom of the work area.
    EXPECT_NE(bar_props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << bar_props;
    // On every desktop: the window manager keeps it there through its desktop number (all ones).
    EXPECT_NE(bar_props.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << bar_props;
    EXPECT_NE(bar_props.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << bar_props;
    EXPECT_NE(bar_props.find("Client accepts input or input focus: False"), std::string::npos) << bar_props;
    EXPECT_EQ(bar_at, (std::pair<int, int>{(1280 - 286) / 2, 800 - 28 - 44}));

    ASSERT_TRUE(pkg) << "no package was saved";
    ASSERT_TRUE(editor_package) << "the editor did not open the new recording";
    EXPECT_EQ(fs::canonical(*editor_package), fs::canonical(*pkg));
    auto probe = test_support::run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                            "stream=width,height:format=duration", "-of", "default=nw=1",
                                            (*pkg / "recording" / "screen.mov").string()});
    EXPECT_NE(probe.out.find("width=640"), std::string::npos) << probe.out << probe.err;
    EXPECT_NE(probe.out.find("height=400"), std::string::npos) << probe.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(probe.out, m, std::regex("duration=([0-9.]+)"))) << probe.out;
    const double seconds = std::stod(m[1]);
    // Three seconds or more were recorded; nothing of the countdown, which
    // began with Return, however slowly a loaded machine made the clicks.
    EXPECT_GE(seconds, 2.5);
    EXPECT_LE(seconds, stopped_within - 3.0 + 0.1) << "saved " << stopped_within << " s after Return";
}

// Resting the pointer on the bar's buttons shows their tooltips in a window
// of their own; the recording goes on and is saved by the Stop button.
TEST_F(Controls, RestingOnTheBarsButtonsShowsTheirTooltips) {
    std::optional<unsigned long> cancel_tip, stop_tip;
    std::optional<fs::path> pkg;
    run_app(
        [](app::App& a) {
            a.settings.source = app::home::SourceKind::Display;
            a.settings.system_audio = false;
            a.settings.mic = false;
            a.settings.keys = false;
            a.settings.countdown = false;
            a.settings.fps = 15;
        },
        [&] {
            if (!window("^Vellamor$")) return;
            app::push(app::Cmd::ToggleRecording{});
            auto bar = window("^Vellamor recording$");
            if (!bar) return;
            const auto at = position(*bar);
            // Cancel, then Stop: each shows its own tooltip after a rest.
            xdo({"mousemove", std::to_string(at.first + 147), std::to_string(at.second + 22)});
            cancel_tip = window("^Vellamor tooltip$", 30s);
            xdo({"mousemove", std::to_string(at.first + 259), std::to_string(at.second + 22)});
            gone("^Vellamor tooltip$", 30s);
            stop_tip = window("^Vellamor tooltip$", 30s);
            xdo({"click", "1"});
            pkg = package(120s);
            if (pkg) window("^Recording", 60s);
        });
    EXPECT_TRUE(cancel_tip) << "no tooltip over the cancel button";
    EXPECT_TRUE(stop_tip) << "no tooltip over the stop button";
    ASSERT_TRUE(pkg) << "no package was saved";
    ASSERT_TRUE(editor_package);
    EXPECT_EQ(fs::canonical(*editor_package), fs::canonical(*pkg));
}

TEST_F(Controls, EscapeInTheAreaPickerChangesNothing) {
    app::home::Settings before;
    run_app(
        [&](app::App& a) {
            a.settings.source = app::home::SourceKind::Display;
            before = a.settings;
        },
        [&] {
            if (!window("^Vellamor$")) return;
            app::push(app::Cmd::PickArea{true});
            if (!window("^Select Area$")) return;
            drag(100, 100, 500, 400);
            key("Escape");
            gone("^Select Area$", 30s);
        });
    EXPECT_EQ(overlays_left, 0u);
    EXPECT_EQ(settings, before);
    EXPECT_TRUE(idle);
    EXPECT_FALSE(fs::exists(home.path() / "Projects") && !fs::is_empty(home.path() / "Projects"));
}

TEST_F(Controls, TheWindowPickerChoosesAnotherProgramsWindowByAClick) {
    auto player = server->spawn({"ffplay", "-loglevel", "quiet", "-f", "lavfi", "-i", "testsrc=size=480x360:rate=10",
                                 "-window_title", "Moving picture", "-left", "600", "-top", "300", "-an"},
                                {"SDL_AUDIODRIVER=dummy"});
    auto target = window("^Moving picture$");
    ASSERT_TRUE(target) << "ffplay did not show its window";
    run_app([](app::App& a) { a.settings.source = app::home::SourceKind::Display; },
            [&] {
                if (!window("^Vellamor$")) return;
                app::push(app::Cmd::PickWindow{false});
                if (!window("^Select Area$")) return;
                // A click on the window beside its card chooses it; the choice
                // stays when the pointer leaves it, and Return takes it.
                xdo({"mousemove", "630", "330"});
                xdo({"mousemove", "640", "340"});
                xdo({"click", "1"});
                std::this_thread::sleep_for(300ms);
                xdo({"mousemove", "100", "100"});
                std::this_thread::sleep_for(300ms);
                key("Return");
                gone("^Select Area$", 30s);
            });
    EXPECT_EQ(overlays_left, 0u);
    EXPECT_EQ(settings.source, app::home::SourceKind::Window);
    ASSERT_TRUE(settings.window);
    EXPECT_EQ(*settings.window, uint32_t(*target));
}

// A display recording leaves the program's own windows (the record bar,
// the home window) and, with "Hide panels and docks", a dock out: the movie
// shows only the green window that lies beneath them all.
TEST_F(Controls, ADisplayRecordingLeavesTheBarAndADockOut) {
    auto back = server->spawn({VELLAMOR_TEST_WINDOW, "--title", "Back", "--geometry", "1280x800+0+0", "--colors", "00ff00"});
    ASSERT_TRUE(window("^Back$"));
    auto dock = server->spawn({VELLAMOR_TEST_WINDOW, "--title", "Dock", "--geometry", "1280x40+0+0", "--colors", "ff0000",
                               "--type", "dock"});
    ASSERT_TRUE(window("^Dock$"));
    std::optional<fs::path> pkg;
    bool bar_seen = false;
    run_app(
        [](app::App& a) {
            a.settings.source = app::home::SourceKind::Display;
            a.settings.system_audio = false;
            a.settings.mic = false;
            a.settings.keys = false;
            a.settings.countdown = true;  // the bar shows "Starts in …" while the capture already runs
            a.settings.hide_dock = true;
            a.settings.fps = 30;
        },
        [&] {
            if (!window("^Vellamor$")) return;
            app::push(app::Cmd::Record{app::home::SourceKind::Display});
            auto bar = window("^Vellamor recording$");
            if (!bar) return;
            bar_seen = true;
            // The countdown, then two seconds of recording.
            if (!recorded_for(2.0, 120s)) ADD_FAILURE() << "the recording never ran for two seconds";
            const auto at = position(*bar);
            xdo({"mousemove", std::to_string(at.first + 259), std::to_string(at.second + 22)});
            xdo({"click", "1"});
            pkg = package(120s);
            if (pkg) window("^Recording", 60s);
        });
    ASSERT_TRUE(bar_seen) << "the record bar never showed";
    ASSERT_TRUE(pkg) << "no package was saved";
    const fs::path movie = *pkg / "recording" / "screen.mov";
    for (const char* at : {"0.3", "1.5"}) {
        SCOPED_TRACE(at);
        const fs::path raw = home.path() / "frame.rgb";
        auto r = test_support::run_program({"ffmpeg", "-v", "error", "-y", "-ss", at, "-i", movie.string(), "-frames:v",
                                            "1", "-f", "rawvideo", "-pix_fmt", "rgb24", raw.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        if (const char* dir = std::getenv("VELLAMOR_TEST_SHOTS"))
            test_support::run_program({"ffmpeg", "-v", "error", "-y", "-ss", at, "-i", movie.string(), "-frames:v", "1",
                                       (fs::path(dir) / (std::string("display_excluded_") + at + ".png")).string()});
        std::ifstream f(raw, std::ios::binary);
        const std::string px((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ASSERT_EQ(px.size(), std::size_t(1280) * 800 * 3);
        // No red anywhere; inside the green window's frame, below its title
        // bar (where the dock was), nothing but green.
        std::size_t off = 0, red_pixels = 0;
        for (std::size_t i = 0; i < px.size(); i += 3) {
            const int red = uint8_t(px[i]), green = uint8_t(px[i + 1]), blue = uint8_t(px[i + 2]);
            red_pixels += red > 200 && green < 60 && blue < 60;
            const std::size_t x = i / 3 % 1280, y = i / 3 / 1280;
            if (y >= 40 && x >= 8 && x < 1272) off += !(red < 40 && green > 215 && blue < 40);
        }
        EXPECT_EQ(red_pixels, 0u) << "the dock showed";
        EXPECT_EQ(off, 0u) << "pixels that are not the green window beneath";
    }
}

}  // namespace
