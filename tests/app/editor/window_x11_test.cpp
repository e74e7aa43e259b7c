// The editor window of the real application on the demo project, under the
// tests' private X server: keys typed through XTest reach the shortcuts, and
// the window looks like the headless snapshot of the same state.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/shell/gui_runner.h"
#include "platform/x11_window.h"
#include "project/package.h"
#include "project/project.h"
#include "test_support/golden.h"
#include "test_support/x_keyboard.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class EditorX11 : public ::testing::Test {
protected:
    void SetUp() override {
        auto x = test_support::XServer::shared(test_support::gui_server_options());
        ASSERT_TRUE(x) << x.error().joined();
        server = *x;
        gui = std::make_unique<test_support::Gui>(*server);
        auto made = gui->run({"demo"});
        ASSERT_EQ(made.status, 0) << made.err;
        demo = made.out.substr(0, made.out.find('\n'));
        ASSERT_TRUE(fs::exists(demo / "project.json")) << demo;
    }

    // The project as saved, once `done` holds for it (at most 60 s).
    template <typename F>
    std::optional<project::model::Project> saved_when(F&& done) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto p = project::Package(demo).load_project(); p && done(*p)) return *p;
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    test_support::XServer* server = nullptr;
    std::unique_ptr<test_support::Gui> gui;
    fs::path demo;
};

// Shift+Right ×4 moves the playhead 4 s into the playback (1.8 s into the
// recording, after the 2.2 s title card); S splits there, Z adds a zoom,
// Ctrl+Z takes it back, Ctrl+Shift+Z brings it again, Ctrl+S saves and does
// not split.
TEST_F(EditorX11, KeysEditTheDemo) {
    auto before = project::Package(demo).load_project();
    ASSERT_TRUE(before);
    ASSERT_EQ(before->timeline.slices.size(), 1u);
    const auto zooms = before->timeline.zooms;

    gui->start({demo.string()});
    auto win = gui->wait_window("^Vellamor Demo$");
    ASSERT_TRUE(win);
    std::this_thread::sleep_for(3500ms);  // the splash is over
    // Keys go to the window under the pointer (no window manager): hover the preview.
    server->run({"xdotool", "mousemove", "500", "500"});
    test_support::XKeyboard kb(server->display());
    ASSERT_TRUE(kb.ok());
    auto step = [&](std::initializer_list<KeySym> keys) {
        kb.press(keys);
        std::this_thread::sleep_for(150ms);
    };
    for (int i = 0; i < 4; ++i) step({XK_Shift_L, XK_Right});
    step({XK_s});
    step({XK_z});
    step({XK_Control_L, XK_z});

    auto split = saved_when([&](const project::model::Project& p) {
        return p.timeline.slices.size() == 2 && p.timeline.zooms == zooms;
    });
    ASSERT_TRUE(split) << "no autosave with two slices and the original zooms";
    EXPECT_NEAR(split->timeline.slices[0].end, 1800, 1e-6);
    EXPECT_NEAR(split->timeline.slices[1].start, 1800, 1e-6);

    step({XK_Control_L, XK_Shift_L, XK_z});
    auto again = saved_when([&](const project::model::Project& p) { return p.timeline.zooms.size() == zooms.size() + 1; });
    ASSERT_TRUE(again) << "the zoom did not come back";
    EXPECT_EQ(again->timeline.slices.size(), 2u);

    const auto stamp = fs::last_write_time(demo / "project.json");
    std::this_thread::sleep_for(1100ms);
    step({XK_Control_L, XK_s});
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (fs::last_write_time(demo / "project.json") == stamp && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(fs::last_write_time(demo / "project.json"), stamp) << "Ctrl+S did not save";
    auto after = project::Package(demo).load_project();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->timeline.slices.size(), 2u);

    auto ended = gui->end(SIGTERM);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, 0) << ended->err;
}

// The real window on the demo looks like its headless snapshot.
TEST_F(EditorX11, TheWindowMatchesTheSnapshot) {
    gui->start({demo.string()});
    auto win = gui->wait_window("^Vellamor Demo$");
    ASSERT_TRUE(win);
    server->run({"xdotool", "mousemove", "0", "0"});  // no hover over the window
    std::this_thread::sleep_for(5000ms);              // the splash is over, the preview and waveform are in
    test_support::ScopedDisplay on(*server);
    auto grabbed = platform::x11win::grab(nullptr, *win);
    ASSERT_TRUE(grabbed) << grabbed.error().joined();
    test_support::Rgba window{grabbed->width, grabbed->height, grabbed->rgba};
    auto ended = gui->end(SIGTERM);
    ASSERT_TRUE(ended);

    auto snap = gui->run({"snapshot", "-o", (gui->home() / "snap.png").string(), demo.string()});
    ASSERT_EQ(snap.status, 0) << snap.err;
    auto picture = test_support::read_png(gui->home() / "snap.png");
    ASSERT_TRUE(picture);
    test_support::Rgba diff;
    const auto c = test_support::compare(window, *picture, {}, &diff);
    ASSERT_TRUE(c.same_size) << window.width << "x" << window.height;
    EXPECT_LT(c.fraction, 0.01) << c.differing << " pixels differ, worst " << c.worst;
}

}  // namespace
