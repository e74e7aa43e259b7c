// The editor window of the real application under the tests' private X
// server: keys and clicks typed through XTest reach the shortcuts, the
// timeline and the export sheet; what they did is read back from the saved
// project, the files written and the window's own pixels.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/editor/editor_fixture.h"
#include "app/editor/window_view.h"
#include "app/kit/context.h"
#include "app/shell/gui_runner.h"
#include "app/shell/whatsnew.h"
#include "engine/timemap.h"
#include "platform/x11_window.h"
#include "project/package.h"
#include "project/project.h"
#include "test_support/demo.h"
#include "test_support/golden.h"
#include "test_support/headless_gui.h"
#include "test_support/x_keyboard.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The server's Xft.dpi of 192 makes two pixels of a point; the window is
// 1320 × 840 points.
constexpr int kPx = 2;
// The timeline strip's left edge, points from the window's (the panel's margin).
constexpr int kStripLeft = 12;
// Points per second of the strip at its first zoom.
constexpr double kPointsPerSecond = 80;
// The demo's title card before the recording, ms of playback.
constexpr double kIntroMs = 2200;

bool close(const uint8_t* p, int r, int g, int b, int tolerance = 12) {
    return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance;
}
// The window's accent (the playhead, primary buttons).
bool accent(const uint8_t* p) { return close(p, 0, 122, 255, 16); }

bool same_region(const test_support::Rgba& a, const test_support::Rgba& b, int x0, int y0, int x1, int y1) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (std::memcmp(a.at(uint32_t(x), uint32_t(y)), b.at(uint32_t(x), uint32_t(y)), 3) != 0) return false;
    return true;
}

class EditorX11 : public ::testing::Test {
protected:
    void SetUp() override {
        auto x = test_support::XServer::shared(test_support::gui_server_options());
        ASSERT_TRUE(x) << x.error().joined();
        server = *x;
        gui = std::make_unique<test_support::Gui>(*server);
        // This version has been seen: no "What's new" over the editor.
        fs::create_directories(gui->settings_file().parent_path());
        std::ofstream(gui->settings_file()) << "{\"last_version\": \"" << app::whatsnew::kVersion << "\"}";
        test_support::seed_demo(gui->projects());
        auto made = gui->run({"demo", "--dir", gui->projects().string()});
        ASSERT_EQ(made.status, 0) << made.err;
        demo = made.out.substr(0, made.out.find('\n'));
        ASSERT_TRUE(fs::exists(demo / "project.json")) << demo;
    }

    // Starts the application on `package` and waits for its window with the
    // package's name as title, and for the editor to draw its strip.
    void open(const fs::path& package, const std::string& title) {
        gui->start({"gui", package.string()});
        auto w = gui->wait_window("^" + title + "$");
        ASSERT_TRUE(w) << "no window titled " << title;
        win = *w;
        // The pointer rests over the toolbar's empty middle, where it hovers nothing.
        pointer_at(660, 20);
        keyboard = std::make_unique<test_support::XKeyboard>(server->display());
        ASSERT_TRUE(keyboard->ok());
        ASSERT_TRUE(find_strip()) << "the timeline's playhead never showed";
    }

    // The window's pixels now.
    test_support::Rgba grab() {
        test_support::ScopedDisplay on(*server);
        auto g = platform::x11win::grab(nullptr, win);
        EXPECT_TRUE(g) << g.error().joined();
        if (!g) return {};
        return test_support::Rgba{g->width, g->height, std::move(g->rgba)};
    }

    // The window's left top corner on the screen, pixels (it stays put: no
    // window manager moves it). Asked until xdotool answers.
    std::pair<int, int> origin() {
        for (int tries = 0; !corner && tries < 100; ++tries) {
            auto r = server->run({"xdotool", "getwindowgeometry", "--shell", std::to_string(win)});
            std::optional<int> x, y;
            std::istringstream s(r.out);
            for (std::string line; std::getline(s, line);) {
                if (line.starts_with("X=")) x = std::stoi(line.substr(2));
                if (line.starts_with("Y=")) y = std::stoi(line.substr(2));
            }
            if (r.status == 0 && x && y) corner = std::make_pair(*x, *y);
            else std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(corner) << "xdotool never told where the window is";
        return corner.value_or(std::make_pair(0, 0));
    }
    void pointer_px(int x, int y) {
        const auto [ox, oy] = origin();
        server->run({"xdotool", "mousemove", std::to_string(ox + x), std::to_string(oy + y)});
    }
    void pointer_at(double x_pt, double y_pt) { pointer_px(int(x_pt * kPx), int(y_pt * kPx)); }
    // Press and release apart, as a hand would: each reaches a frame of its own.
    void click_px(int x, int y) {
        pointer_px(x, y);
        std::this_thread::sleep_for(300ms);
        server->run({"xdotool", "mousedown", "1"});
        std::this_thread::sleep_for(300ms);
        server->run({"xdotool", "mouseup", "1"});
        std::this_thread::sleep_for(300ms);
    }
    void key(std::initializer_list<KeySym> keys) {
        keyboard->press(keys);
        std::this_thread::sleep_for(200ms);
    }

    // The top of the timeline strip, pixels: where the playhead's mark
    // starts while the playhead is at 0 (its line runs down the strip's left
    // edge). Waits for the first frames of the editor.
    bool find_strip() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto g = grab();
            const uint32_t x = kStripLeft * kPx + 1;
            for (uint32_t y = g.height / 2; g.width > x && y < g.height; ++y)
                if (accent(g.at(x, y))) {
                    strip_top = int(y);
                    return true;
                }
            std::this_thread::sleep_for(250ms);
        }
        return false;
    }
    // Waits until the playhead's mark is drawn at pixel column x.
    bool playhead_shown_at(int x) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto g = grab();
            for (int dx = -2; dx <= 2 && g.width > 0; ++dx)
                if (accent(g.at(uint32_t(x + dx), uint32_t(strip_top + 3 * kPx)))) return true;
            std::this_thread::sleep_for(250ms);
        }
        return false;
    }
    // The pixel column of playback time `ms` on the strip.
    static int strip_x(double ms) { return int(std::lround((kStripLeft + ms / 1000 * kPointsPerSecond) * kPx)); }

    // The project as saved, once `done` holds for it (at most 60 s).
    template <typename F>
    std::optional<project::model::Project> saved_when(const fs::path& package, F&& done,
                                                      std::chrono::seconds wait = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto p = project::Package(package).load_project(); p && done(*p)) return *p;
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }
    static auto slices(size_t n) {
        return [n](const project::model::Project& p) { return p.timeline.slices.size() == n; };
    }

    void end_cleanly() {
        auto ended = gui->end(SIGTERM);
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->status, 0) << ended->err;
    }

    test_support::XServer* server = nullptr;
    std::unique_ptr<test_support::Gui> gui;
    std::unique_ptr<test_support::XKeyboard> keyboard;
    fs::path demo;
    unsigned long win = 0;
    std::optional<std::pair<int, int>> corner;
    int strip_top = 0;
};

// Shift+Right ×4 moves the playhead 4 s into the playback (1.8 s into the
// recording, after the title card); S splits there, Z adds a zoom, Ctrl+Z
// takes it back, Ctrl+Shift+Z brings it again, Ctrl+S saves and does not
// split.
TEST_F(EditorX11, KeysEditTheDemo) {
    auto before = project::Package(demo).load_project();
    ASSERT_TRUE(before);
    ASSERT_EQ(before->timeline.slices.size(), 1u);
    const auto zooms = before->timeline.zooms;

    open(demo, "Vellamor Demo");
    for (int i = 0; i < 4; ++i) key({XK_Shift_L, XK_Right});
    key({XK_s});
    key({XK_z});
    key({XK_Control_L, XK_z});

    auto split = saved_when(demo, [&](const project::model::Project& p) {
        return p.timeline.slices.size() == 2 && p.timeline.zooms == zooms;
    });
    ASSERT_TRUE(split) << "no autosave with two slices and the original zooms";
    EXPECT_NEAR(split->timeline.slices[0].end, 4000 - kIntroMs, 1e-6);
    EXPECT_NEAR(split->timeline.slices[1].start, 4000 - kIntroMs, 1e-6);

    key({XK_Control_L, XK_Shift_L, XK_z});
    auto again = saved_when(demo, [&](const project::model::Project& p) { return p.timeline.zooms.size() == zooms.size() + 1; });
    ASSERT_TRUE(again) << "the zoom did not come back";
    EXPECT_EQ(again->timeline.slices.size(), 2u);

    const auto stamp = fs::last_write_time(demo / "project.json");
    std::this_thread::sleep_for(1100ms);
    key({XK_Control_L, XK_s});
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (fs::last_write_time(demo / "project.json") == stamp && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(fs::last_write_time(demo / "project.json"), stamp) << "Ctrl+S did not save";
    auto after = project::Package(demo).load_project();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->timeline.slices.size(), 2u);
    end_cleanly();
}

// A click on the ruler moves the playhead there (S splits at it); Space
// plays, so the picture moves on, and Space again pauses, so it stands still
// and the next split is further on.
TEST_F(EditorX11, ARulerClickSeeksAndSpacePlaysAndPauses) {
    open(demo, "Vellamor Demo");
    // Early in the recording: a busy machine may take seconds to show that
    // it plays, and the pause must still come before the recording's end.
    click_px(strip_x(3000), strip_top + 8 * kPx);
    ASSERT_TRUE(playhead_shown_at(strip_x(3000))) << "the ruler click did not move the playhead";
    key({XK_s});
    auto first = saved_when(demo, slices(2));
    ASSERT_TRUE(first) << "no split after the ruler click";
    // A pixel is 1/160 s of the strip.
    EXPECT_NEAR(first->timeline.slices[0].end, 3000 - kIntroMs, 10);

    // Space plays: the picture and the time change while it plays.
    pointer_at(660, 20);
    key({XK_space});
    const auto a = grab();
    const int w = int(a.width), h = int(a.height);
    bool moved = false;
    for (auto until = std::chrono::steady_clock::now() + 30s; !moved && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(200ms);
        moved = !same_region(a, grab(), 0, 80, w - 640, h);
    }
    EXPECT_TRUE(moved) << "nothing moved while playing";
    std::this_thread::sleep_for(700ms);
    key({XK_space});
    // Paused: the window comes to rest (two pictures a second apart agree).
    bool still = false;
    for (auto until = std::chrono::steady_clock::now() + 30s; !still && std::chrono::steady_clock::now() < until;) {
        const auto c = grab();
        std::this_thread::sleep_for(1000ms);
        still = same_region(c, grab(), 0, 80, w - 640, h);
    }
    EXPECT_TRUE(still) << "the window still changes after the pause";
    key({XK_s});
    auto second = saved_when(demo, slices(3));
    ASSERT_TRUE(second) << "no split after playing";
    const double played_to = second->timeline.slices[1].end;
    EXPECT_GT(played_to, first->timeline.slices[0].end + 500) << "the playhead did not move on while playing";
    EXPECT_LT(played_to, 8000);
    end_cleanly();
}

// The toolbar's "Export" opens the sheet; its own "Export" writes the movie
// next to the package with the playback's length and the sheet says so.
TEST_F(EditorX11, TheExportSheetExportsAMovie) {
    const fs::path pkg = gui->home() / "Short.vellamor";
    ASSERT_EQ(gui->run({"synth", pkg.string(), "--duration", "1.5", "--width", "640", "--height", "400"}).status, 0);
    const auto project = project::Package(pkg).load_project();
    ASSERT_TRUE(project);
    open(pkg, "Short");

    // The toolbar's primary button: its right edge is 12 points from the window's.
    // (Right-aligned groups settle within a few frames.)
    test_support::Rgba bar;
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
        bar = grab();
        if (accent(bar.at(bar.width - 12 * kPx - 10, 20 * kPx))) break;
        std::this_thread::sleep_for(250ms);
    }
    ASSERT_TRUE(accent(bar.at(bar.width - 12 * kPx - 10, 20 * kPx))) << "no primary button at the toolbar's right";
    click_px(int(bar.width) - 12 * kPx - 20, 20 * kPx);

    // The sheet (380 points wide, in the middle) ends with its right-aligned
    // "Export": the first accent run down a column near the sheet's right edge.
    const int column = int(bar.width) / 2 + (190 - 30) * kPx;
    std::optional<int> button_y;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!button_y && std::chrono::steady_clock::now() < deadline) {
        const auto g = grab();
        for (int y = int(g.height) / 2 - 200 * kPx; y < strip_top; ++y)
            if (accent(g.at(uint32_t(column), uint32_t(y))) && accent(g.at(uint32_t(column), uint32_t(y + 10)))) {
                button_y = y + 10;
                break;
            }
        if (!button_y) std::this_thread::sleep_for(250ms);
    }
    ASSERT_TRUE(button_y) << "the sheet's Export button never showed";
    const fs::path out = gui->home() / "Short.mp4";
    ASSERT_FALSE(fs::exists(out));
    click_px(column, *button_y);

    // "✓ Exported" is drawn in green once the file is in place.
    bool said = false;
    const auto until = std::chrono::steady_clock::now() + 240s;
    while (!said && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(250ms);
        if (!fs::exists(out)) continue;
        const auto g = grab();
        for (uint32_t y = 80; !said && y < g.height; y += 2)
            for (uint32_t x = g.width / 2 - 190 * kPx; !said && x < g.width / 2 + 190 * kPx; x += 2)
                said = close(g.at(x, y), 52, 199, 89, 8);
    }
    ASSERT_TRUE(fs::exists(out)) << "no movie written";
    EXPECT_TRUE(said) << "the sheet never said it exported";
    auto probe = server->run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                              out.string()});
    ASSERT_EQ(probe.status, 0) << probe.err;
    // The recording and the end credit.
    const double playback = engine::timemap::for_project(*project, 1500).playback_len();
    EXPECT_GT(playback, 1500);
    EXPECT_NEAR(std::stod(probe.out), playback / 1000, 0.1) << probe.out;
    end_cleanly();
}

// A smaller window lays the panels out anew: the inspector stays 320 points
// wide at the right, the timeline stays at the bottom, and the window looks
// like the headless snapshot of that size.
TEST_F(EditorX11, AResizedWindowLaysItselfOutAgain) {
    open(demo, "Vellamor Demo");
    const auto before = grab();
    ASSERT_EQ(before.width, 1320u * kPx);
    const int old_top = strip_top;
    // The inspector's fill just inside its left edge, above its first control.
    const uint8_t* panel = before.at(before.width - 320 * kPx + 6, 46 * kPx);
    const std::array<uint8_t, 3> panel_fill{panel[0], panel[1], panel[2]};

    server->run({"xdotool", "windowsize", std::to_string(win), std::to_string(1000 * kPx), std::to_string(700 * kPx)});
    test_support::Rgba after;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        after = grab();
        // Resized, and drawn at the new size: the inspector's edge is where it belongs.
        if (after.width == 1000u * kPx && after.height == 700u * kPx &&
            close(after.at(after.width - 320 * kPx + 6, 46 * kPx), panel_fill[0], panel_fill[1], panel_fill[2], 2))
            break;
        std::this_thread::sleep_for(250ms);
    }
    ASSERT_EQ(after.width, 1000u * kPx);
    ASSERT_EQ(after.height, 700u * kPx);
    EXPECT_TRUE(close(after.at(after.width - 320 * kPx + 6, 46 * kPx), panel_fill[0], panel_fill[1], panel_fill[2], 2));
    EXPECT_TRUE(close(after.at(after.width - 320 * kPx - 6, 46 * kPx), 28, 28, 30, 2)) << "the preview area's fill";
    ASSERT_TRUE(find_strip());
    EXPECT_EQ(strip_top, old_top - 140 * kPx) << "the timeline keeps its height at the bottom";
    server->run({"xdotool", "mousemove", "2990", "1990"});  // off the window: nothing hovered
    std::this_thread::sleep_for(1000ms);
    after = grab();
    end_cleanly();

    auto snap = gui->run({"snapshot", "--size", "1000x700", "-o", (gui->home() / "snap.png").string(), demo.string()});
    ASSERT_EQ(snap.status, 0) << snap.err;
    auto picture = test_support::read_png(gui->home() / "snap.png");
    ASSERT_TRUE(picture);
    const auto c = test_support::compare(after, *picture, {});
    ASSERT_TRUE(c.same_size) << picture->width << "x" << picture->height;
    EXPECT_LT(c.fraction, 0.01) << c.differing << " pixels differ, worst " << c.worst;
}


// The inspector in the real window: a click on the Sunset wallpaper tile of
// the Background tab, then the Cursor tab and its Size slider dragged past
// its end. The preview shows the new wallpaper and the autosaved project
// holds both values. (Places are the side panel's, as the snapshot of the editor
// window draws it: 320 points at the right, below the 40-point toolbar.)
TEST_F(EditorX11, AWallpaperTileAndTheCursorSizeSliderEditTheDemo) {
    auto before = project::Package(demo).load_project();
    ASSERT_TRUE(before);
    ASSERT_NE(before->style.background, (project::model::Background{project::model::Background::Wallpaper{"sunset"}}));
    ASSERT_LT(before->style.cursor.size, 4);

    open(demo, "Vellamor Demo");
    const auto shown = grab();
    constexpr int kSide = 1000 * kPx, kTop = 40 * kPx;  // the side panel's corner, pixels
    click_px(kSide + 195, kTop + 310);                  // the second tile: Sunset
    auto sunset = saved_when(demo, [](const project::model::Project& p) {
        const auto* w = std::get_if<project::model::Background::Wallpaper>(&p.style.background.v);
        return w && w->id == "sunset";
    });
    ASSERT_TRUE(sunset) << "no autosave with the Sunset wallpaper";
    // The preview (left of the side panel, above the timeline) shows it.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool changed = false;
    while (!changed && std::chrono::steady_clock::now() < deadline) {
        changed = !same_region(grab(), shown, 0, kTop, kSide, strip_top - 100 * kPx);
        if (!changed) std::this_thread::sleep_for(250ms);
    }
    EXPECT_TRUE(changed) << "the preview did not change";

    // The "Cursor" tab, clicked until it shows as selected (filled with the
    // accent): a press and release within one slow frame of the busy editor
    // would go unseen.
    bool on_cursor_tab = false;
    for (int tries = 0; !on_cursor_tab && tries < 20; ++tries) {
        click_px(kSide + 242, kTop + 45);
        on_cursor_tab = accent(grab().at(kSide + 222, kTop + 45));
        if (!on_cursor_tab) std::this_thread::sleep_for(1s);
    }
    ASSERT_TRUE(on_cursor_tab) << "the Cursor tab never showed as selected";
    // The Size slider's handle dragged past the rail's end: the largest size.
    // A machine too busy to draw between the moves may take the drag only in
    // part; the drag is then made again (a press on the rail moves it too).
    auto largest = [](const project::model::Project& p) { return p.style.cursor.size == 4; };
    std::optional<project::model::Project> sized;
    for (int tries = 0; !sized && tries < 4; ++tries) {
        pointer_px(kSide + 415, kTop + 298);
        std::this_thread::sleep_for(300ms);
        server->run({"xdotool", "mousedown", "1"});
        std::this_thread::sleep_for(300ms);
        for (int x = 470; x <= 635; x += 55) {
            pointer_px(kSide + x, kTop + 298);
            std::this_thread::sleep_for(200ms);
        }
        server->run({"xdotool", "mouseup", "1"});
        sized = saved_when(demo, largest, tries < 3 ? 20s : 60s);
    }
    ASSERT_TRUE(sized) << "no autosave with the cursor at its largest";
    const auto* w = std::get_if<project::model::Background::Wallpaper>(&sized->style.background.v);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->id, "sunset");
    end_cleanly();
}

// --- edits by hand: drags held still, sliders, caption text ---

using Items = std::map<std::string, app::widgets::Report>;

// Where the editor window draws its kit items for `package` in the state
// `setup` leaves the editor in: a copy of the package drawn headless at the
// window's size and scale (as the snapshot harness matches the window), by
// "kind:label", in points.
Items kit_layout(const fs::path& package, const std::function<void(app::editor::Editor&)>& setup) {
    test_support::Session s;
    s.pkg = s.home.path() / package.filename();
    fs::copy(package, s.pkg, fs::copy_options::recursive);
    s.reopen();
    Items seen;
    if (!s.ed) return seen;
    setup(*s.ed);
    test_support::HeadlessGui gui({1320, 840}, true, kPx);
    for (int i = 0; i < 3; ++i) {
        seen.clear();
        gui.pass([&] {
            app::widgets::set_observer(
                [&](const app::widgets::Report& r) { seen[std::string(r.kind) + ":" + r.label] = r; });
            ImGui::BringWindowToDisplayBack(ImGui::GetCurrentWindow());
            app::editor::Chrome chrome;
            app::editor::ui(*s.ed, chrome);
            app::widgets::set_observer({});
        });
    }
    return seen;
}

// The first item whose key starts with `prefix`.
const app::widgets::Report* item_starting(const Items& items, const std::string& prefix) {
    for (const auto& [key, r] : items)
        if (key.starts_with(prefix)) return &r;
    return nullptr;
}

// A point of the window in pixels.
std::pair<int, int> px(ImVec2 p) { return {int(std::lround(p.x * kPx)), int(std::lround(p.y * kPx))}; }

bool white(const uint8_t* p) { return close(p, 255, 255, 255, 6); }

// The transcript's words joined with single spaces.
std::string transcript_text(const fs::path& package) {
    auto words = project::read_json<std::vector<project::recording::Word>>(package / "recording" / "transcript.json");
    std::string out;
    if (!words) return out;
    for (const auto& w : *words) out += (out.empty() ? "" : " ") + w.text;
    return out;
}

// A press on the demo's clip start edge, a slow drag 20 points to the right
// and the pointer held there for 2 s (moving only up and down, so the window
// draws all along): the clip's start moves by the pointer's offset, 250 ms
// at 80 points a second, and stays there; the drag is one undo step.
TEST_F(EditorX11, ASlowTrimHeldStillMovesTheEdgeByThePointersOffset) {
    REQUIRE_GPU();
    auto before = project::Package(demo).load_project();
    ASSERT_TRUE(before);
    ASSERT_EQ(before->timeline.slices.size(), 1u);
    ASSERT_EQ(before->timeline.slices[0].start, 0);
    const auto zooms = before->timeline.zooms.size();

    open(demo, "Vellamor Demo");
    const int y = strip_top + 40 * kPx;              // the clips row's middle
    const int x = strip_x(kIntroMs) + 3 * kPx;       // in the clip's start edge
    pointer_px(x, y);
    server->run({"xdotool", "mousedown", "1"});
    for (int dx = 2; dx <= 20 * kPx; dx += 2) pointer_px(x + dx, y);
    // A busy machine may save a part of the way first.
    auto trimmed = saved_when(demo, [](const project::model::Project& p) {
        return p.timeline.slices.size() == 1 && p.timeline.slices[0].start == 250;
    });
    ASSERT_TRUE(trimmed) << "no autosave of the clip trimmed by 250 ms; saved: "
                         << project::Package(demo).load_project().value_or(*before).timeline.slices[0].start;
    // Held still (the pointer only moves up and down by a pixel) for 2 s.
    for (auto until = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < until;) {
        pointer_px(x + 20 * kPx, y + 1);
        std::this_thread::sleep_for(50ms);
        pointer_px(x + 20 * kPx, y);
        std::this_thread::sleep_for(50ms);
    }
    server->run({"xdotool", "mouseup", "1"});
    // Z after the release adds a zoom: once it is saved, the window has seen
    // the whole drag.
    pointer_at(660, 20);
    key({XK_z});
    auto after = saved_when(demo, [&](const project::model::Project& p) { return p.timeline.zooms.size() == zooms + 1; });
    ASSERT_TRUE(after) << "no zoom added after the drag";
    EXPECT_DOUBLE_EQ(after->timeline.slices[0].start, 250);
    EXPECT_DOUBLE_EQ(after->timeline.slices[0].end, before->timeline.slices[0].end);
    // Ctrl+Z takes back the zoom, and once more the whole drag.
    key({XK_Control_L, XK_z});
    key({XK_Control_L, XK_z});
    auto undone = saved_when(demo, [&](const project::model::Project& p) {
        return p.timeline.zooms.size() == zooms && p.timeline.slices.size() == 1 && p.timeline.slices[0].start == 0;
    });
    EXPECT_TRUE(undone) << "two undos did not bring the clip's start back";
    end_cleanly();
}

// The selected zoom's "Zoom level" slider dragged from its knob (pressed
// off its centre) moves the value with the pointer: 20 points left from 2×
// is 20 × 4 / 86 less, and a second drag from where the knob then is moves
// it on from there.
TEST_F(EditorX11, TheZoomLevelSliderFollowsThePointerFromItsKnob) {
    REQUIRE_GPU();
    auto before = project::Package(demo).load_project();
    ASSERT_TRUE(before);
    ASSERT_FALSE(before->timeline.zooms.empty());
    const auto zoom = before->timeline.zooms[0];
    ASSERT_EQ(zoom.scale, 2);
    const Items items = kit_layout(demo, [&](app::editor::Editor& e) { e.selection = app::editor::Selection::zoom(zoom.id); });
    ASSERT_TRUE(items.count("slider:Zoom level"));
    const auto& slider = items.at("slider:Zoom level");
    // The rail's 100 points; the knob's centre runs over 86 of them.
    const double cy = (slider.min.y + slider.max.y) / 2;

    open(demo, "Vellamor Demo");
    // A click on the zoom's block selects it; its panel shows the slider.
    click_px(strip_x(kIntroMs + (zoom.start + zoom.end) / 2), strip_top + 86 * kPx);
    // The knob: the middle of the white disc on the slider's row. The inspector may still settle its
    // layout (a scroll bar going) in the frames after the selection: the
    // knob counts once two pictures a moment apart agree.
    const auto [left, row] = px({float(slider.min.x - 40), float(cy)});
    const int right = px({slider.max.x, float(cy)}).first;
    auto knob_in = [&](const test_support::Rgba& g) -> std::optional<double> {
        int run = 0;
        for (int x = left; g.width > 0 && x < right; ++x) {
            if (white(g.at(uint32_t(x), uint32_t(row)))) {
                ++run;
                continue;
            }
            // A disc 28 pixels across: white above and below its middle too.
            const auto mid = uint32_t(x - run / 2);
            if (run >= 20 && white(g.at(mid, uint32_t(row - 10))) && white(g.at(mid, uint32_t(row + 10))))
                return (x - run / 2.0) / kPx;  // points
            run = 0;
        }
        return std::nullopt;
    };
    auto knob_shown = [&]() -> std::optional<double> {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        std::optional<double> last;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto now = knob_in(grab());
            if (now && last && std::abs(*now - *last) < 0.75) return now;
            last = now;
            std::this_thread::sleep_for(300ms);
        }
        return std::nullopt;
    };
    // The pointer rests on the panel's heading, so the window draws.
    pointer_at(slider.min.x - 100, cy - 40);
    const auto knob = knob_shown();
    ASSERT_TRUE(knob) << "the zoom's panel never showed its slider";
    // Pressed 4 points right of the knob's centre, dragged 20 points left.
    auto drag = [&](double from_x, double by) {
        const auto [x, y] = px({float(from_x), float(cy)});
        pointer_px(x, y);
        server->run({"xdotool", "mousedown", "1"});
        const int step = by < 0 ? -2 : 2;
        for (int d = step; std::abs(d) <= std::abs(int(by * kPx)); d += step) pointer_px(x + d, y);
        server->run({"xdotool", "mouseup", "1"});
    };
    // A busy machine may save a part of the way first: the value the whole
    // drag gives is waited for.
    auto saved_near = [&](double want) {
        auto p = saved_when(demo, [&](const project::model::Project& p) {
            return std::abs(p.timeline.zooms.at(0).scale - want) < 0.011;
        });
        if (!p) ADD_FAILURE() << "no autosave near " << want << "×; saved: "
                              << project::Package(demo).load_project().value_or(*before).timeline.zooms.at(0).scale;
        return p;
    };
    drag(*knob + 4, -20);
    auto first = saved_near(2 - 20.0 * 4 / 86);
    ASSERT_TRUE(first);
    // Where the knob is drawn now (the number beside the rail is wider, so
    // the rail sits further left), pressed 3 points left of its centre and
    // dragged 10 points right.
    const double at = first->timeline.zooms.at(0).scale;
    pointer_at(slider.min.x - 100, cy - 40);
    const auto moved = knob_shown();
    ASSERT_TRUE(moved);
    drag(*moved - 3, 10);
    EXPECT_TRUE(saved_near(at + 10.0 * 4 / 86));
    end_cleanly();
}

// In the Captions tab: Ctrl+A in the second line's field and typing replace
// the line, confirmed with Return (the transcript changes then, as one undo
// step); typing again after Ctrl+A and Ctrl+Z in the field bring the line
// back without touching the zoom added before; outside the field Ctrl+Z
// takes back the caption edit, then the zoom.
TEST_F(EditorX11, CtrlAThenTypingReplacesACaptionLineAndCtrlZInTheFieldRestoresIt) {
    REQUIRE_GPU();
    auto before = project::Package(demo).load_project();
    ASSERT_TRUE(before);
    const auto zooms = before->timeline.zooms.size();
    const std::string original = transcript_text(demo);
    ASSERT_NE(original.find("callouts point at things"), std::string::npos) << original;
    const Items items =
        kit_layout(demo, [](app::editor::Editor& e) { e.inspector_tab = app::editor::InspectorTab::Captions; });
    const auto* field = item_starting(items, "field:caption-line/1/");
    ASSERT_TRUE(field) << "no second caption line";
    ASSERT_TRUE(items.count("tab:Captions"));
    const auto& tab = items.at("tab:Captions");
    const auto [tab_x, tab_y] = px({(tab.min.x + tab.max.x) / 2, (tab.min.y + tab.max.y) / 2});
    const auto [fill_x, fill_y] = px({tab.min.x + 5, (tab.min.y + tab.max.y) / 2});  // the tab's fill, off its text
    const auto [field_x, field_y] = px({(field->min.x + field->max.x) / 2, (field->min.y + field->max.y) / 2});

    open(demo, "Vellamor Demo");
    key({XK_z});  // another edit: a zoom at the playhead, which becomes the selection
    ASSERT_TRUE(saved_when(demo, [&](const project::model::Project& p) { return p.timeline.zooms.size() == zooms + 1; }));
    key({XK_Escape});  // nothing selected: the inspector shows its tabs again
    bool on_tab = false;
    for (int tries = 0; !on_tab && tries < 20; ++tries) {
        click_px(tab_x, tab_y);
        on_tab = accent(grab().at(uint32_t(fill_x), uint32_t(fill_y)));
    }
    ASSERT_TRUE(on_tab) << "the Captions tab never showed as selected";
    auto type = [&](const std::string& text) {
        for (char c : text) key({KeySym(c)});  // lower-case letters and spaces are their own key symbols
    };
    click_px(field_x, field_y);
    key({XK_Control_L, XK_a});
    type("fresh words");
    key({XK_Return});
    const std::string replaced = "This is Vellamor fresh words and captions write themselves";
    bool written = false;
    for (auto until = std::chrono::steady_clock::now() + 60s; !written && std::chrono::steady_clock::now() < until;) {
        written = transcript_text(demo) == replaced;
        if (!written) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(written) << transcript_text(demo);

    // Again, and taken back inside the field: the line is as it was, and
    // Return leaves the transcript alone.
    click_px(field_x, field_y);
    key({XK_Control_L, XK_a});
    type("other text");
    key({XK_Control_L, XK_z});
    key({XK_Return});
    // Outside the field, Ctrl+Z is the editor's again: the caption edit goes.
    pointer_at(660, 20);
    key({XK_Control_L, XK_z});
    bool restored = false;
    for (auto until = std::chrono::steady_clock::now() + 60s; !restored && std::chrono::steady_clock::now() < until;) {
        restored = transcript_text(demo) == original;
        if (!restored) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(restored) << transcript_text(demo);
    auto kept = project::Package(demo).load_project();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->timeline.zooms.size(), zooms + 1) << "the field's Ctrl+Z reached the editor";
    // And once more: the zoom goes.
    key({XK_Control_L, XK_z});
    EXPECT_TRUE(saved_when(demo, [&](const project::model::Project& p) { return p.timeline.zooms.size() == zooms; }));
    end_cleanly();
}

// Space plays right after the playhead was moved with the keyboard: the
// arrows also move the keyboard focus to some control, and Space must still
// play rather than press that control.
TEST_F(EditorX11, SpacePlaysAfterTheArrowsMovedThePlayhead) {
    open(demo, "Vellamor Demo");
    for (int i = 0; i < 3; ++i) key({XK_Shift_L, XK_Right});
    ASSERT_TRUE(playhead_shown_at(strip_x(3000))) << "Shift+Right did not move the playhead";
    const auto a = grab();
    const int w = int(a.width), h = int(a.height);
    key({XK_space});
    bool moved = false;
    for (auto until = std::chrono::steady_clock::now() + 30s; !moved && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(200ms);
        moved = !same_region(a, grab(), 0, 80, w - 640, h);
    }
    EXPECT_TRUE(moved) << "Space did not play";
    std::this_thread::sleep_for(700ms);
    key({XK_space});
    key({XK_s});
    auto split = saved_when(demo, slices(2));
    ASSERT_TRUE(split) << "no split after playing";
    EXPECT_GT(split->timeline.slices[0].end, 3000 - kIntroMs + 400) << "the playhead did not move on while playing";
    end_cleanly();
}

// A tab clicked with a press and release that arrive together shows as
// selected at once, with the pointer resting on it: the frame after the
// click is drawn without waiting for more input.
TEST_F(EditorX11, AQuickClickOnATabShowsAtOnce) {
    open(demo, "Vellamor Demo");
    constexpr int kSide = 1000 * kPx, kTop = 40 * kPx;  // the side panel's corner, pixels
    // "Motion", the last tab of the second row.
    const int x = kSide + 320, y = kTop + 100;
    ASSERT_FALSE(accent(grab().at(uint32_t(x), uint32_t(y))));
    pointer_px(x, y);
    std::this_thread::sleep_for(500ms);
    server->run({"xdotool", "click", "1"});
    bool selected = false;
    std::array<int, 3> seen{};
    for (auto until = std::chrono::steady_clock::now() + 20s; !selected && std::chrono::steady_clock::now() < until;) {
        const auto g = grab();
        const uint8_t* p = g.at(uint32_t(x), uint32_t(y));
        seen = {p[0], p[1], p[2]};
        selected = accent(p);
        if (!selected) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(selected) << "the clicked tab did not show as selected while the pointer rested (" << seen[0] << ","
                          << seen[1] << "," << seen[2] << ")";
    end_cleanly();
}

}  // namespace
