// Windows of the desktop fit its work area: the pure placement, and the main
// window on a 1280 × 800 screen under a window manager.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>

#include "app/shell/gui_runner.h"
#include "app/shell/window.h"

namespace {

using app::Fit;
using app::fit_window;
using platform::x11win::Extents;
using namespace std::chrono_literals;

struct FitCase {
    const char* name;
    SDL_Rect area;
    Extents frame;
    SDL_Rect want;
    int min_w, min_h;
    bool centre;
    Fit expected;
};

// Cases print as their names.
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class FitWindow : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitWindow, StaysInsideTheWorkArea) {
    const FitCase& c = GetParam();
    const Fit f = fit_window(c.area, c.frame, c.want, c.min_w, c.min_h, c.centre);
    EXPECT_EQ(f.client.x, c.expected.client.x);
    EXPECT_EQ(f.client.y, c.expected.client.y);
    EXPECT_EQ(f.client.w, c.expected.client.w);
    EXPECT_EQ(f.client.h, c.expected.client.h);
    EXPECT_EQ(f.min_width, c.expected.min_width);
    EXPECT_EQ(f.min_height, c.expected.min_height);
    // Whatever was asked, the frame is inside the area.
    EXPECT_GE(f.client.x - c.frame.left, c.area.x);
    EXPECT_GE(f.client.y - c.frame.top, c.area.y);
    EXPECT_LE(f.client.x + f.client.w + c.frame.right, c.area.x + c.area.w);
    EXPECT_LE(f.client.y + f.client.h + c.frame.bottom, c.area.y + c.area.h);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FitWindow,
    ::testing::Values(
        // 1320 × 840 on a 1920 × 1080 screen: kept, centred.
        FitCase{"RoomEnough", {0, 0, 1920, 1080}, {1, 1, 20, 5}, {0, 0, 1320, 840}, 980, 640, true,
                {{300, 127, 1320, 840}, 980, 640}},
        // On 1280 × 800 with openbox's frame: the whole room, the frame at the corner.
        FitCase{"SmallScreen", {0, 0, 1280, 800}, {1, 1, 20, 5}, {0, 0, 1320, 840}, 980, 640, true,
                {{1, 20, 1278, 775}, 980, 640}},
        // A panel at the top takes 30 pixels; a second monitor's area starts at 1920.
        FitCase{"PanelAndOffset", {1920, 30, 1280, 770}, {2, 2, 24, 2}, {0, 0, 1320, 840}, 980, 640, true,
                {{1922, 54, 1276, 744}, 980, 640}},
        // A screen smaller than the smallest size: the smallest size gives way.
        FitCase{"TinyScreen", {0, 0, 800, 600}, {1, 1, 20, 5}, {0, 0, 1320, 840}, 980, 640, true,
                {{1, 20, 798, 575}, 798, 575}},
        // Without a window manager there is no frame.
        FitCase{"NoFrame", {0, 0, 1280, 800}, {}, {0, 0, 1320, 840}, 980, 640, true, {{0, 0, 1280, 800}, 980, 640}},
        // A shown window off the bottom right moves in, as little as it must.
        FitCase{"MovedIn", {0, 0, 1920, 1080}, {1, 1, 20, 5}, {900, 500, 1320, 840}, 980, 640, false,
                {{599, 235, 1320, 840}, 980, 640}},
        // One already inside stays where it is.
        FitCase{"Stays", {0, 0, 1920, 1080}, {1, 1, 20, 5}, {100, 120, 1320, 840}, 980, 640, false,
                {{100, 120, 1320, 840}, 980, 640}},
        // Above and left of the area: moved to its corner.
        FitCase{"AboveLeft", {0, 0, 1920, 1080}, {1, 1, 20, 5}, {-40, -10, 800, 600}, 0, 0, false,
                {{1, 20, 800, 600}, 0, 0}}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

// Numbers after a label in a tool's output ("Absolute upper-left X:  1").
int number_after(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    if (at == std::string::npos) return -100000;
    return std::stoi(text.substr(at + label.size()));
}

// The main window opens inside a 1280 × 800 screen, frame and all, and keeps
// at least its wanted smallest size there.
TEST(MainWindow, FitsA1280By800ScreenWithItsFrame) {
    auto x = test_support::XServer::start(test_support::XServerOptions(1280, 800).with_window_manager());
    ASSERT_TRUE(x) << x.error().joined();
    test_support::Gui gui(**x);
    gui.start();
    auto win = gui.wait_window();
    ASSERT_TRUE(win);
    const std::string id = std::to_string(*win);
    int left = 0, top = 0, right = 0, bottom = 0, width = 0, height = 0;
    bool inside = false;
    // The window manager frames the window and the application then moves it
    // in: wait for that state.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!inside && std::chrono::steady_clock::now() < deadline) {
        const auto info = (*x)->run({"xwininfo", "-id", id}).out;
        const auto extents = (*x)->run({"xprop", "-id", id, "_NET_FRAME_EXTENTS"}).out;
        const auto eq = extents.find(" = ");
        if (eq != std::string::npos) {
            char comma = 0;
            std::istringstream s(extents.substr(eq + 3));
            int l = 0, r = 0, t = 0, b = 0;
            s >> l >> comma >> r >> comma >> t >> comma >> b;
            width = number_after(info, "Width:");
            height = number_after(info, "Height:");
            left = number_after(info, "Absolute upper-left X:") - l;
            top = number_after(info, "Absolute upper-left Y:") - t;
            right = left + l + width + r;
            bottom = top + t + height + b;
            inside = left >= 0 && top >= 0 && right <= 1280 && bottom <= 800;
        }
        if (!inside) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(inside) << "frame " << left << "," << top << " to " << right << "," << bottom;
    EXPECT_GE(width, 980);
    EXPECT_GE(height, 640);
    // It takes the room there is: the wanted 1320 × 840 does not fit.
    EXPECT_GE(width, 1200);
    EXPECT_GE(height, 700);
}

}  // namespace
