// The application running on the test's thread under a private X server with
// openbox, and a driver thread that acts through xdotool like a user. The
// main window's widgets report where they were drawn (the widget kit's
// observer), so the driver finds a control by its kind and label and clicks
// it; every step waits for the state it needs, never for a fixed time.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/home/recording.h"
#include "app/kit/context.h"
#include "app/shell/app.h"
#include "app/shell/queue.h"
#include "app/shell/window.h"
#include "test_support/process.h"
#include "test_support/temp_dir.h"
#include "test_support/xserver.h"

namespace test_support {

using namespace std::chrono_literals;

class AppX11 : public ::testing::Test {
protected:
    void SetUp() override {
        auto x = XServer::start(XServerOptions(1600, 1000).with_window_manager());
        ASSERT_TRUE(x) << x.error().joined();
        server = std::move(*x);
        on.emplace(*server);
        ::setenv("VELLAMOR_OUTPUT_DIR", projects().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    }
    void TearDown() override {
        ::unsetenv("VELLAMOR_OUTPUT_DIR");
        on.reset();
    }

    std::filesystem::path projects() const { return home.path() / "Projects"; }

    // Runs the application until the driver has finished and quit it.
    // `configure` runs before the loop; `resumed` on the main thread once the
    // main window exists.
    void run_app(const std::function<void(app::App&)>& configure, const std::function<void()>& driver,
                 const std::function<void(app::App&)>& resumed = {}) {
        auto loop = app::EventLoop::create();
        ASSERT_TRUE(loop) << loop.error().joined();
        app::set_proxy((*loop)->proxy());
        a = std::make_unique<app::App>();
        app::home::install(*a);
        app::prepare(*a, std::nullopt);
        a->splash.done = true;
        a->whats_new.open = false;
        configure(*a);
        a->on_resumed = [this, resumed](app::App& app) {
            app.show_main();
            if (app.main) {
                ImGui::SetCurrentContext(app.main->ctx);
                app::widgets::set_observer([this](const app::widgets::Report& r) { note(r); });
            }
            if (resumed) resumed(app);
        };
        a->loop = loop->get();
        std::atomic<bool> finished = false;
        std::thread drive([&] {
            driver();
            finished = true;
            app::push(app::Cmd::Quit{});
        });
        const auto t0 = std::chrono::steady_clock::now();
        (*loop)->run(*a);
        ended_after = std::chrono::steady_clock::now() - t0;
        drive.join();
        a->loop = nullptr;
        EXPECT_TRUE(finished);
        after(*a);
        a.reset();
        app::clear_proxy();
    }
    // Reads the application's state after the loop ended (before it goes).
    std::function<void(app::App&)> after = [](app::App&) {};

    // --- the controls the main window drew ---

    struct Seen {
        ImVec2 min, max;
        bool enabled = true, selected = false;
        uint64_t frame = 0;
        uint64_t steady_since = 0;  // the first frame of its present place
    };
    // The newest report of a control, waiting (at most `limit`) until one
    // matches `want` (drawn, enabled...).
    std::optional<Seen> control(const std::string& kind, const std::string& label,
                                const std::function<bool(const Seen&)>& want = {},
                                std::chrono::seconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::optional<Seen> now;
            {
                std::lock_guard lock(mu_);
                auto it = seen_.find(kind + "|" + label);
                if (it != seen_.end() && it->second.frame + 3 >= frames_) now = it->second;
            }
            // Asked outside the lock: `want` may look at the frames itself.
            if (now && (!want || want(*now))) return now;
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(50ms);
        }
    }
    // Clicks the middle of a control once it is drawn and enabled, pointer
    // moved there first, press and release a moment apart.
    bool click(const std::string& kind, const std::string& label, std::chrono::seconds limit = 60s) {
        // A window that appears or changes its size is measured in a frame
        // and placed in the next: a control counts once drawn at one place
        // in three frames, or in two when the window has come to rest.
        auto c = control(
            kind, label,
            [this](const Seen& s) {
                return s.enabled && (s.frame >= s.steady_since + 2 || (s.frame > s.steady_since && resting()));
            },
            limit);
        if (!c) {
            ADD_FAILURE() << kind << " \"" << label << "\" was never drawn enabled; drawn: " << drawn();
            return false;
        }
        const auto [x, y] = screen((c->min.x + c->max.x) / 2, (c->min.y + c->max.y) / 2);
        xdo({"mousemove", std::to_string(x), std::to_string(y)});
        xdo({"mousedown", "1"});
        xdo({"mouseup", "1"});
        return true;
    }
    // No frame for a while: the window has nothing left to settle.
    bool resting() {
        std::lock_guard lock(mu_);
        return std::chrono::steady_clock::now() - last_frame_at_ > 300ms;
    }

    // The controls drawn lately, for failure messages.
    std::string drawn() {
        std::lock_guard lock(mu_);
        std::string out = "(frame " + std::to_string(frames_) + ") ";
        for (const auto& [key, s] : seen_)
            if (s.frame + 3 >= frames_) out += "[" + key + (s.enabled ? "" : " (off)") + "] ";
        return out;
    }

    // A point of the main window (points) on the screen (pixels).
    std::pair<int, int> screen(float x, float y) {
        const auto [ox, oy] = origin();
        return {ox + int(x * scale_), oy + int(y * scale_)};
    }
    // The main window's top-left corner on the screen (asked until xdotool answers).
    std::pair<int, int> origin() {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto w = main_window();
            if (w) {
                // xwininfo's absolute corner is right under a window manager
                // (xdotool's counts the frame twice there).
                auto r = server->run({"xwininfo", "-id", std::to_string(*w)});
                std::optional<int> x, y;
                std::istringstream s(r.out);
                for (std::string line; std::getline(s, line);) {
                    const auto colon = line.find(':');
                    if (colon == std::string::npos) continue;
                    if (line.find("Absolute upper-left X") != std::string::npos) x = std::stoi(line.substr(colon + 1));
                    if (line.find("Absolute upper-left Y") != std::string::npos) y = std::stoi(line.substr(colon + 1));
                }
                if (r.status == 0 && x && y) return {*x, *y};
            }
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << "the main window's place is not known";
        return {0, 0};
    }
    // The main window's X id, as the application reported it.
    std::optional<unsigned long> main_window() {
        std::lock_guard lock(mu_);
        return main_xid_;
    }

    void xdo(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        server->run(args);
        std::this_thread::sleep_for(60ms);  // a frame or more between steps
    }
    std::optional<unsigned long> window(const std::string& name, std::chrono::seconds limit = 60s) {
        return server->wait_for_window(name, limit);
    }
    bool gone(const std::string& name, std::chrono::seconds limit = 60s) { return server->wait_until_gone(name, limit); }

    test_support::TempHome home;
    std::unique_ptr<XServer> server;
    std::optional<ScopedDisplay> on;
    std::unique_ptr<app::App> a;
    std::chrono::steady_clock::duration ended_after{};

private:
    void note(const app::widgets::Report& r) {
        std::lock_guard lock(mu_);
        // A new frame starts with the first report after a pause of the
        // reports: counted by the main window's frame number instead.
        const uint64_t frame = uint64_t(ImGui::GetFrameCount());
        if (frame != last_frame_) {
            last_frame_ = frame;
            ++frames_;
        }
        last_frame_at_ = std::chrono::steady_clock::now();
        if (a && a->main_window()) {
            main_xid_ = a->main_window()->xid;
            scale_ = a->main_window()->scale;
        }
        Seen& s = seen_[std::string(r.kind) + "|" + r.label];
        const bool moved = s.frame == 0 || s.min.x != r.min.x || s.min.y != r.min.y || s.max.x != r.max.x ||
                           s.max.y != r.max.y || s.frame + 1 < frames_;
        if (moved) s.steady_since = frames_;
        s.min = r.min;
        s.max = r.max;
        s.enabled = r.enabled;
        s.selected = r.selected;
        s.frame = frames_;
    }

    std::mutex mu_;
    std::map<std::string, Seen> seen_;
    uint64_t frames_ = 0, last_frame_ = 0;
    std::chrono::steady_clock::time_point last_frame_at_{};
    std::optional<unsigned long> main_xid_;
    float scale_ = 1;
};

// A package of 2 s at 640×400 for the editor, made by the command line.
inline std::filesystem::path make_package(const std::filesystem::path& dir, const std::string& name) {
    const std::filesystem::path pkg = dir / (name + ".vellamor");
    auto r = run_program({VELLAMOR_BINARY, "synth", pkg.string(), "--duration", "2", "--width", "640", "--height", "400"});
    EXPECT_EQ(r.status, 0) << r.err;
    return pkg;
}

}  // namespace test_support
