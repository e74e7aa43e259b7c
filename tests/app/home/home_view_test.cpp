// The home window's views driven by scripted input between headless passes:
// shortcut rows with synthetic key presses, the settings panel's edits and
// actions, the window size menu, the recent list and its thumbnails, and the
// start view's record button.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "app/home/recent.h"
#include "app/home/settings_panel.h"
#include "app/home/shortcut_rows.h"
#include "app/home/size_controls.h"
#include "app/home/start_view.h"
#include "app/home/thumbs.h"
#include "app/kit/context.h"
#include "app/kit/popup.h"
#include "app/kit/widgets.h"
#include "app/shell/gui.h"
#include "project/json_file.h"
#include "test_support/headless_gui.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace home = app::home;
namespace w = app::widgets;
using app::HomeAction;

// What the kit drew in the last pass, by kind and label.
struct Seen {
    // Keyed by kind and label joined with a colon, such as "choice:None##key". Two items of the
    // same kind and label share one entry, and the later one drawn in the pass wins.
    std::map<std::string, w::Report> items;
    // The draw lambdas call this first, so the map holds a single pass and a label that is no
    // longer drawn is gone. The observer captures this object, so it has to stay where it is while
    // passes run.
    void watch() {
        items.clear();
        w::set_observer([this](const w::Report& r) { items[std::string(r.kind) + ":" + r.label] = r; });
    }
    bool has(const std::string& key) const { return items.count(key) > 0; }
    // Throws when the key was not drawn, which is why the tests check has() with ASSERT_TRUE
    // before they rely on a label for the first time.
    ImVec2 centre(const std::string& key) const {
        const auto& r = items.at(key);
        return {(r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2};
    }
};

class HomeView : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_GPU(); }

    // Moves to the point, presses and releases: a click over three passes.
    template <typename F>
    void click(test_support::HeadlessGui& gui, ImVec2 at, F&& draw) {
        // The point comes by value because draw clears the seen items during these passes. Hover,
        // press and release each get a pass of their own, so the widget sees the button change
        // between frames. A choice is taken in the last pass, often after its label was drawn, so
        // callers run one more pass before they look for new text.
        gui.point(at);
        gui.pass(draw);
        gui.mouse_down = true;
        gui.pass(draw);
        gui.mouse_down = false;
        gui.pass(draw, 1e-6);
    }
    void press(test_support::HeadlessGui& gui, int key, uint8_t mods) {
        // Keys are handed to the kit between passes and read by the next one. The context is made
        // current first because ImGui state is reached through the current context.
        ImGui::SetCurrentContext(gui.context());
        w::key_pressed(key, mods);
    }
};

TEST_F(HomeView, AShortcutRowCapturesTheNextUsableKey) {
    test_support::HeadlessGui gui({420, 120}, true);
    Seen seen;
    std::optional<app::hotkey::Combo> combo;
    // Both flags are overwritten by every pass, so they describe the latest one. Each check on
    // them has to come before the next pass.
    bool changed = false;
    bool capturing_seen = false;
    auto draw = [&] {
        seen.watch();
        // Cleared before the row is drawn, so a true value afterwards can only come from the row
        // in this same pass.
        home::CAPTURING_SHORTCUT = false;
        changed = home::shortcut_row("Start / stop", combo);
        capturing_seen = home::CAPTURING_SHORTCUT;
    };
    gui.pass(draw);
    // An empty combo is shown as "None". The part after ## belongs to the ImGui id and is not
    // displayed.
    ASSERT_TRUE(seen.has("choice:None##key"));
    // A copy, because the next pass clears the map.
    const auto r = seen.items.at("choice:None##key");
    EXPECT_GE(r.max.x - r.min.x, 110);
    click(gui, seen.centre("choice:None##key"), draw);
    // The click switched the row to capturing; this pass draws it in that state, with the prompt
    // as its label.
    gui.pass(draw);
    EXPECT_TRUE(seen.has("choice:Press keys\u2026##key"));
    EXPECT_TRUE(seen.items.at("choice:Press keys\u2026##key").selected);
    EXPECT_TRUE(capturing_seen);

    // A plain letter changes nothing and keeps capturing.
    press(gui, w::key::letter('r'), 0);
    gui.pass(draw);
    EXPECT_FALSE(changed);
    gui.pass(draw);
    EXPECT_TRUE(seen.has("choice:Press keys\u2026##key"));

    // Super, then Shift, then 5 arrive in one frame: the modifiers alone are no press.
    press(gui, 227, w::mods::Super);
    press(gui, 225, w::mods::Super | w::mods::Shift);
    press(gui, w::key::digit(5), w::mods::Super | w::mods::Shift);
    gui.pass(draw);
    EXPECT_TRUE(changed);
    ASSERT_TRUE(combo);
    // The stored combo has its own numbering, apart from the values given to press(): the digit 5
    // with Super and Shift is kept as 23 and 0x300, and F6 further down as 97 with no modifiers.
    EXPECT_EQ(*combo, (app::hotkey::Combo{23, 0x300}));
    gui.pass(draw);
    EXPECT_TRUE(seen.has("choice:Super+Shift+5##key"));
    EXPECT_FALSE(capturing_seen);

    // Escape keeps the shortcut.
    click(gui, seen.centre("choice:Super+Shift+5##key"), draw);
    // Capturing ends without a reported change, and the label in the following pass shows that the
    // old combo is still there.
    press(gui, w::key::Escape, 0);
    gui.pass(draw);
    EXPECT_FALSE(changed);
    gui.pass(draw);
    EXPECT_TRUE(seen.has("choice:Super+Shift+5##key"));

    // Backspace clears it.
    click(gui, seen.centre("choice:Super+Shift+5##key"), draw);
    // Here the key itself is the edit: the optional is emptied and the row reports a change,
    // unlike with Escape.
    press(gui, w::key::Backspace, 0);
    gui.pass(draw);
    EXPECT_TRUE(changed);
    EXPECT_FALSE(combo);
    gui.pass(draw);
    EXPECT_TRUE(seen.has("choice:None##key"));

    // F6 alone is accepted.
    click(gui, seen.centre("choice:None##key"), draw);
    press(gui, w::key::f(6), 0);
    gui.pass(draw);
    EXPECT_TRUE(changed);
    // Comparing the optional directly fails cleanly when it is empty, so no separate check is
    // needed.
    EXPECT_EQ(combo, (app::hotkey::Combo{97, 0}));
}

TEST_F(HomeView, SettingsPanelEditsReachTheSettingsAndTheFile) {
    // Has to exist before the settings are saved or loaded below, and as the first local it is
    // also the last to be destroyed.
    test_support::TempHome home_dir;
    test_support::HeadlessGui gui({300, 1400}, true);
    Seen seen;
    home::Settings settings = home::Settings::defaults();
    home::Devices devices;
    // The fields are the title, the window's current size of 1000 by 700, the 1440 by 900 of its
    // display, and the id 42 that settings.window refers to.
    devices.windows = {{"Editor \u2014 notes.txt", 1000, 700, 1440, 900, 42}};
    HomeAction action;
    auto draw = [&] {
        seen.watch();
        // The panel edits settings in place during the pass. What it cannot do itself comes back
        // as an action, which is empty in a pass where nothing is asked for.
        action = home::record_settings(settings, devices, std::nullopt);
    };
    gui.pass(draw);
    // The scene and source choices.
    ASSERT_TRUE(seen.has("choice:Screen + Cam"));
    click(gui, seen.centre("choice:Screen + Cam"), draw);
    EXPECT_TRUE(settings.camera);
    // Another pass after the edit, so the next point is looked up in a layout drawn with the
    // camera on.
    gui.pass(draw);
    ASSERT_TRUE(seen.has("choice:Window"));
    click(gui, seen.centre("choice:Window"), draw);
    EXPECT_EQ(settings.source, home::SourceKind::Window);
    // The camera drop-down is enabled with the camera, the microphone's
    // stays visible but disabled while the microphone is off.
    gui.pass(draw);
    EXPECT_TRUE(seen.items.at("combo:cam").enabled);
    EXPECT_FALSE(seen.items.at("combo:mic").enabled);
    // No window chosen: no size line, "Pick on screen…" asks for the picker.
    EXPECT_FALSE(seen.has("menu:Resize"));

    // The frame rate's segmented control.
    ASSERT_TRUE(seen.has("segment:30"));
    click(gui, seen.centre("segment:30"), draw);
    EXPECT_EQ(settings.fps, 30u);

    // Settings reach the file when the shell saves them.
    settings.save(nullptr);
    // Loading into a separate object shows that the three edits went through the file and not just
    // through memory.
    const auto loaded = home::Settings::load(nullptr);
    EXPECT_EQ(loaded.source, home::SourceKind::Window);
    EXPECT_TRUE(loaded.camera);
    EXPECT_EQ(loaded.fps, 30u);
}

TEST_F(HomeView, KeyPressesAreShownOffWhileTheAnswerIsNoAndTickingAsksAgain) {
    test_support::HeadlessGui gui({300, 1400}, true);
    Seen seen;
    home::Settings settings = home::Settings::defaults();
    home::Devices devices;
    HomeAction action;
    auto draw = [&] {
        seen.watch();
        action = home::record_settings(settings, devices, std::nullopt);
    };
    // Not asked yet, or allowed: the box shows the setting.
    gui.pass(draw);
    ASSERT_TRUE(seen.has("checkbox:Record key presses"));
    // Fresh settings leave the answer open, and that counts as no obstacle: the box is ticked and
    // no reason is shown.
    EXPECT_TRUE(seen.items.at("checkbox:Record key presses").selected);
    EXPECT_FALSE(seen.has("caption:" + std::string(home::kKeysRefusedCaption)));

    // The answer is no: unticked, with the reason.
    settings.key_logging = false;
    gui.pass(draw);
    EXPECT_FALSE(seen.items.at("checkbox:Record key presses").selected);
    EXPECT_TRUE(seen.has("caption:" + std::string(home::kKeysRefusedCaption)));

    // Ticking it asks again rather than logging keys against the answer.
    std::vector<HomeAction> actions;
    // A click takes three passes and the action comes back in just one of them, while draw
    // overwrites it each time. Collecting the non-empty ones keeps it and also shows that it was
    // returned once.
    auto record = [&] {
        draw();
        if (!action.none()) actions.push_back(action);
    };
    click(gui, seen.centre("checkbox:Record key presses"), record);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<HomeAction::AskKeyLogging>(actions[0].v));
    // The panel leaves the refusal as it is after the click. The tick returns only when
    // key_logging itself changes, which the next step does in the shell's place.
    EXPECT_FALSE(seen.items.at("checkbox:Record key presses").selected);

    // A yes (kept by the shell) shows it ticked.
    settings.key_logging = true;
    gui.pass(draw);
    EXPECT_TRUE(seen.items.at("checkbox:Record key presses").selected);
}

TEST_F(HomeView, ThePhoneSourceIsNotOffered) {
    test_support::HeadlessGui gui({300, 1400}, true);
    Seen seen;
    home::Settings settings = home::Settings::defaults();
    settings.source = home::SourceKind::Device;  // from an earlier build
    home::Devices devices;
    auto draw = [&] {
        seen.watch();
        home::record_settings(settings, devices, std::nullopt);
    };
    // One pass is enough: it already reports Display as selected, and it writes Display back into
    // the settings, so the old source does not survive being shown.
    gui.pass(draw);
    EXPECT_TRUE(seen.has("choice:Display"));
    EXPECT_TRUE(seen.items.at("choice:Display").selected);
    EXPECT_FALSE(seen.has("choice:iPhone"));
    EXPECT_EQ(settings.source, home::SourceKind::Display);
}

TEST_F(HomeView, TheSizeMenuAsksForAResizeOfTheChosenWindow) {
    test_support::HeadlessGui gui({300, 900}, true);
    Seen seen;
    home::Settings settings = home::Settings::defaults();
    settings.source = home::SourceKind::Window;
    settings.window = 42;
    home::Devices devices;
    // The window is 1000 by 700 on a display of 1440 by 900. These numbers decide below which
    // sizes are enabled, what is saved as the current size and what the custom editor starts with.
    devices.windows = {{"Editor \u2014 notes.txt", 1000, 700, 1440, 900, 42}};
    HomeAction action;
    std::vector<HomeAction> actions;
    auto draw = [&] {
        seen.watch();
        action = home::record_settings(settings, devices, std::nullopt);
        if (!action.none()) actions.push_back(action);
    };
    // The note is kept outside the settings and the panel, so it is cleared at the end of the test
    // to keep it out of later ones.
    home::set_resize_note("The app limited the window to 990 \u00d7 700");
    gui.pass(draw);
    ASSERT_TRUE(seen.has("menu:Resize"));
    click(gui, seen.centre("menu:Resize"), draw);
    // The click opened the menu; its entries are looked up after this further pass has drawn them.
    gui.pass(draw);
    ASSERT_TRUE(seen.has("menu-item:1280 \u00d7 720"));
    EXPECT_TRUE(seen.items.at("menu-item:1280 \u00d7 720").enabled);
    // With window_sizes still empty, the menu shows a placeholder that cannot be chosen.
    EXPECT_FALSE(seen.items.at("menu-item:No saved sizes").enabled);
    EXPECT_TRUE(seen.items.at("menu-item:Save current size").enabled);
    // 1920 by 1080 does not fit on 1440 by 900. The entry may be missing or disabled; the && also
    // keeps at() from throwing when it is missing.
    EXPECT_FALSE(seen.has("menu-item:1920 \u00d7 1080") && seen.items.at("menu-item:1920 \u00d7 1080").enabled);
    click(gui, seen.centre("menu-item:1280 \u00d7 720"), draw);
    ASSERT_EQ(actions.size(), 1u);
    // Points into the vector's first element, so it is looked up again after the list is cleared
    // further down.
    const auto* resize = std::get_if<HomeAction::ResizeWindow>(&actions[0].v);
    ASSERT_TRUE(resize);
    EXPECT_EQ(resize->window, 42u);
    EXPECT_EQ(resize->width, 1280u);
    EXPECT_EQ(resize->height, 720u);

    // Save the current size, then the custom editor with Enter.
    gui.pass(draw);
    click(gui, seen.centre("menu:Resize"), draw);
    gui.pass(draw);
    click(gui, seen.centre("menu-item:Save current size"), draw);
    // Saving goes straight into the settings during the pass: the window's present size becomes
    // the single saved entry.
    EXPECT_EQ(settings.window_sizes, (std::vector<home::Size>{{1000, 700}}));
    gui.pass(draw);
    click(gui, seen.centre("menu:Resize"), draw);
    gui.pass(draw);
    click(gui, seen.centre("menu-item:Custom\u2026"), draw);
    gui.pass(draw);
    ASSERT_TRUE(seen.has("button:Resize custom"));
    // Emptied so that the count below covers only what Return brings.
    actions.clear();
    press(gui, w::key::Return, 0);
    gui.pass(draw);
    ASSERT_EQ(actions.size(), 1u);
    resize = std::get_if<HomeAction::ResizeWindow>(&actions[0].v);
    ASSERT_TRUE(resize);
    // Nothing was typed: the editor opens with the window's current size, so Return asks for 1000
    // by 700.
    EXPECT_EQ(resize->width, 1000u);
    EXPECT_EQ(resize->height, 700u);
    gui.pass(draw);
    EXPECT_FALSE(seen.has("button:Resize custom"));  // closed
    home::set_resize_note(std::nullopt);
}

TEST_F(HomeView, TheCustomEditorCannotResizeOnADisplayUnder200Points) {
    test_support::HeadlessGui gui({300, 600}, true);
    Seen seen;
    home::Settings settings = home::Settings::defaults();
    // The display measures 150 by 180, below 200 both ways, so the editor has no size to offer
    // that would fit.
    const home::WindowEntry tiny{"Tiny", 100, 100, 150, 180, 7};
    std::optional<home::Size> request;
    auto draw = [&] {
        seen.watch();
        // The row is drawn on its own here and returns a size only in the pass where one is
        // chosen. Keeping it in request stops the later, empty passes from hiding it.
        if (auto s = home::window_size_row(settings, tiny)) request = s;
    };
    gui.pass(draw);
    click(gui, seen.centre("menu:Resize"), draw);
    gui.pass(draw);
    click(gui, seen.centre("menu-item:Custom\u2026"), draw);
    gui.pass(draw);
    ASSERT_TRUE(seen.has("button:Resize custom"));
    EXPECT_FALSE(seen.items.at("button:Resize custom").enabled);
    // Return reaches the editor without going through the button, so the limit has to hold on that
    // path too.
    press(gui, w::key::Return, 0);
    gui.pass(draw);
    EXPECT_FALSE(request);
    // The first pass takes Escape and closes the editor, the second draws the row without it.
    press(gui, w::key::Escape, 0);
    gui.pass(draw);
    gui.pass(draw);
    EXPECT_FALSE(seen.has("button:Resize custom"));
}

std::vector<home::ProjectEntry> entries(size_t n) {
    std::vector<home::ProjectEntry> out;
    // Read once, so the entries are exactly an hour apart: P0 is now, P3 is 10800 seconds earlier,
    // and the list runs from newest to oldest.
    const auto now = home::now_file_time();
    for (size_t i = 0; i < n; ++i)
        out.push_back({fs::path("/projects") / fmt::format("P{}.vellamor", i), fmt::format("P{}", i),
                       {now.sec - int64_t(i) * 3600, 0}, 75300});
    return out;
}

TEST_F(HomeView, TheRecentListOpensRowsButNotTheOpenProject) {
    test_support::HeadlessGui gui({360, 700}, true);
    Seen seen;
    // Counted on the worker thread and read here, hence atomic. It is declared before thumbs so
    // that it is destroyed after it and the loader never counts into a dead variable.
    std::atomic<int> made{0};
    // The loader finds no picture for any package. That still has to count as an answer, or each
    // later pass would ask again and the count would pass ten.
    home::Thumbs thumbs({}, [&](const fs::path&) -> std::optional<render::Image> {
        ++made;
        return std::nullopt;
    });
    const auto list = entries(15);
    const std::optional<fs::path> open = list[1].path;
    std::optional<fs::path> chosen;
    auto draw = [&] {
        seen.watch();
        // The last two arguments are the width and the most rows to draw: fifteen entries give ten
        // rows, each 340 points wide.
        if (auto p = home::recent_list(list, thumbs, open, 340, 10)) chosen = p;
    };
    gui.pass(draw);
    size_t rows = 0;
    for (const auto& [key, r] : seen.items)
        if (key.starts_with("recent:")) ++rows;
    EXPECT_EQ(rows, 10u);
    EXPECT_TRUE(seen.items.at("recent:P1").selected);
    // A reference into the map, good only until the next pass clears it, so both sizes are read
    // before the clicks.
    const auto& r0 = seen.items.at("recent:P0");
    EXPECT_FLOAT_EQ(r0.max.x - r0.min.x, 340);
    EXPECT_FLOAT_EQ(r0.max.y - r0.min.y, 46);
    // The open project's row goes first: chosen is never reset, so it can only be checked for
    // being empty before another row has been clicked.
    click(gui, seen.centre("recent:P1"), draw);
    EXPECT_FALSE(chosen);
    click(gui, seen.centre("recent:P3"), draw);
    EXPECT_EQ(chosen, list[3].path);

    // Many frames before the worker answers: one request per package.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The time limit only ends a failing run; normally the loop stops once the worker has gone
    // through the ten rows drawn. The five entries left out are not asked for.
    while (made < 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    gui.pass(draw);
    // A short wait after one more pass gives a repeated request time to show up in the count,
    // which has to stay at ten.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(made.load(), 10);
    // Forgetting drops a single package, so the next pass asks for that one alone and the count
    // goes from 10 to 11.
    thumbs.forget(list[0].path);
    gui.pass(draw);
    const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (made < 11 && std::chrono::steady_clock::now() < again)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(made.load(), 11);

    // An empty library shows the caption only.
    bool drew_rows = false;
    gui.pass([&] {
        seen.watch();
        drew_rows = home::recent_list({}, thumbs, std::nullopt, 340, 10).has_value();
    });
    EXPECT_FALSE(drew_rows);
    for (const auto& [key, r] : seen.items) EXPECT_FALSE(key.starts_with("recent:"));
}

TEST_F(HomeView, ThumbnailsAreUploadedAndReplacedAfterForget) {
    test_support::HeadlessGui gui({200, 100}, true);
    std::atomic<int> made{0};
    // Raised by the callback that thumbs runs when a picture is ready. The waits use this and not
    // made, because made goes up before the picture has been handed over.
    std::atomic<int> repaints{0};
    home::Thumbs thumbs([&] { ++repaints; }, [&](const fs::path&) -> std::optional<render::Image> {
        const int n = ++made;
        // 4 by 2 pixels at four bytes each make the 32 bytes. The fill follows the call number, 40
        // for the first picture and 80 for the second, so the two differ.
        render::Image img{4, 2, std::vector<uint8_t>(32, uint8_t(n * 40))};
        return img;
    });
    const fs::path p = "/projects/A.vellamor";
    std::optional<ImTextureID> tex;
    auto get = [&] { tex = thumbs.get(p); };
    // The first call can only start the request: it returns nothing, and the texture is there in a
    // pass after the worker has answered.
    gui.pass(get);
    EXPECT_FALSE(tex);
    // Shared by both waits, so the two together get thirty seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (repaints < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    gui.pass(get);
    ASSERT_TRUE(tex);
    const auto first = *tex;
    thumbs.forget(p);
    gui.pass(get);
    EXPECT_FALSE(tex);  // freed, asked for again
    while (repaints < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    gui.pass(get);
    ASSERT_TRUE(tex);
    // Four passes called get() and the loader ran twice: once at first and once after forget().
    EXPECT_EQ(made.load(), 2);
    (void)first;
}

TEST_F(HomeView, TheStartViewsRecordButtonAndCanvas) {
    test_support::HeadlessGui gui({1320, 840}, true);
    gui.pass_through = true;
    Seen seen;
    home::Settings settings = home::Settings::defaults();
    home::Devices devices;
    home::Thumbs thumbs({}, [](const fs::path&) { return std::optional<render::Image>(); });
    std::vector<home::ProjectEntry> projects;
    home::LiveView live;
    live.message = "Choose a window to see it here.";
    HomeAction action;
    std::vector<HomeAction> actions;
    auto draw = [&] {
        seen.watch();
        action = home::start_view(settings, devices, projects, thumbs, std::nullopt, live);
        if (!action.none()) actions.push_back(action);
    };
    gui.pass(draw);
    ASSERT_TRUE(seen.has("record:Start recording"));
    const auto& rec = seen.items.at("record:Start recording");
    EXPECT_FLOAT_EQ(rec.max.x - rec.min.x, 44);
    // The canvas: the window less the sidebar (300), the toolbar (40), the
    // controls (68) and 16 points of margin, at two pixels per point.
    const uint64_t px = home::CANVAS_PX;
    EXPECT_EQ(px >> 32, uint64_t((1320 - 300 - 32) * 2));
    EXPECT_EQ(px & 0xFFFFFFFF, uint64_t((840 - 40 - 68 - 32) * 2));
    // The live view holds just a message and no picture, so nothing is marked as a preview.
    EXPECT_FALSE(seen.has("pill:PREVIEW"));
    EXPECT_FALSE(seen.items.at("meter:Mic").enabled);  // the microphone is off
    click(gui, seen.centre("record:Start recording"), draw);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<HomeAction::Record>(actions[0].v));
}

// While the demo is being made its button says so and takes no click, so a
// second click starts nothing; then it is back.
TEST_F(HomeView, TheDemoButtonWaitsWhileTheDemoIsMade) {
    test_support::HeadlessGui gui({1320, 840}, true);
    gui.pass_through = true;
    Seen seen;
    home::Settings settings = home::Settings::defaults();
    home::Devices devices;
    home::Thumbs thumbs({}, [](const fs::path&) { return std::optional<render::Image>(); });
    home::LiveView live;
    bool building = true;
    std::vector<HomeAction> actions;
    auto draw = [&] {
        seen.watch();
        // The last argument says whether the demo is still being made. It is read anew in each
        // pass, so changing building below is enough to bring the button back.
        auto a = home::start_view(settings, devices, {}, thumbs, std::nullopt, live, building);
        if (!a.none()) actions.push_back(a);
    };
    gui.pass(draw);
    ASSERT_TRUE(seen.has("button:Preparing the demo\u2026"));
    EXPECT_FALSE(seen.items.at("button:Preparing the demo\u2026").enabled);
    EXPECT_FALSE(seen.has("button:See what it can do\u2026"));
    click(gui, seen.centre("button:Preparing the demo\u2026"), draw);
    EXPECT_TRUE(actions.empty());
    building = false;
    seen.items.clear();
    gui.pass(draw);
    ASSERT_TRUE(seen.has("button:See what it can do\u2026"));
    click(gui, seen.centre("button:See what it can do\u2026"), draw);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<HomeAction::Demo>(actions[0].v));
}

TEST_F(HomeView, TheCameraBubbleDragsAndSnapsIntoACorner) {
    test_support::HeadlessGui gui({1320, 840}, true);
    gui.pass_through = true;
    Seen seen;
    home::Settings settings = home::Settings::defaults();
    settings.camera = true;
    // The position runs from 0 to 1 across the preview on each axis, so this starts the bubble in
    // the bottom-right corner.
    settings.camera_style.position = {1, 1};
    settings.camera_style.size = 0.3;
    home::Devices devices;
    home::Thumbs thumbs({}, [](const fs::path&) { return std::optional<render::Image>(); });
    home::LiveView live;
    // The font texture serves as a picture because it already exists; only the sizes beside it
    // matter to the test. It is read after gui is made, since ImGui's IO needs a context.
    const ImTextureID any = ImGui::GetIO().Fonts->TexID;
    live.preview = home::LiveImage{any, {800, 450}};
    live.camera = home::LiveImage{any, {1280, 720}};
    std::vector<HomeAction> actions;
    auto draw = [&] {
        seen.watch();
        auto a = home::start_view(settings, devices, {}, thumbs, std::nullopt, live);
        if (!a.none()) actions.push_back(a);
    };
    gui.pass(draw);
    ASSERT_TRUE(seen.has("pill:PREVIEW"));
    ASSERT_TRUE(seen.has("preview:preview"));
    const auto shown = seen.items.at("preview:preview");
    EXPECT_FLOAT_EQ(shown.max.x - shown.min.x, 800);  // smaller than the canvas: its own size
    ASSERT_TRUE(seen.has("bubble:camera"));
    // Drag from the bottom-right corner almost to the top-left one.
    const ImVec2 start = seen.centre("bubble:camera");
    gui.point(start);
    gui.pass(draw);
    gui.mouse_down = true;
    gui.pass(draw);
    // Ten steps of 62 by 33 points move the bubble 620 left and 330 up within a preview of 800 by
    // 450. The position follows in every pass, but no action is returned while the button is held,
    // so a drag does not save at each step.
    for (int i = 1; i <= 10; ++i) {
        gui.point(start.x - 62.0f * float(i), start.y - 33.0f * float(i));
        gui.pass(draw);
    }
    EXPECT_LT(settings.camera_style.position.x, 0.12);
    EXPECT_LT(settings.camera_style.position.y, 0.12);
    EXPECT_TRUE(seen.has("snap:camera"));
    EXPECT_TRUE(actions.empty());
    gui.mouse_down = false;
    gui.pass(draw);
    // Exactly zero, not merely close: the release replaces the dragged position, which was still
    // only below 0.12, with the corner itself, and asks for a single save.
    EXPECT_EQ(settings.camera_style.position.x, 0);
    EXPECT_EQ(settings.camera_style.position.y, 0);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<HomeAction::SaveSettings>(actions[0].v));

    // Dropped in the middle: no snap, still saved.
    actions.clear();
    const ImVec2 again = seen.centre("bubble:camera");
    gui.point(again);
    gui.pass(draw);
    gui.mouse_down = true;
    gui.pass(draw);
    gui.point(again.x + 200, again.y + 100);
    gui.pass(draw);
    gui.mouse_down = false;
    gui.pass(draw);
    // Between 0.12 and 0.88 the bubble is clear of both side edges, so the release leaves it where
    // it was dropped.
    EXPECT_GT(settings.camera_style.position.x, 0.12);
    EXPECT_LT(settings.camera_style.position.x, 0.88);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<HomeAction::SaveSettings>(actions[0].v));
}

}  // namespace

namespace {

// In a short window the sidebar scrolls and shows its bar in the margin; the
// tooltip of "Pick on screen…" reaches over that margin and is drawn whole,
// the bar under it (the bar was once drawn over every window).
TEST_F(HomeView, ASidebarTooltipIsDrawnOverTheScrollBar) {
    test_support::HeadlessGui gui({1000, 560}, false);
    gui.pass_through = true;
    Seen seen;
    home::Settings settings = home::Settings::defaults();
    settings.source = home::SourceKind::Window;
    home::Devices devices;
    home::Thumbs thumbs({}, [](const fs::path&) { return std::optional<render::Image>(); });
    std::vector<home::ProjectEntry> projects;
    home::LiveView live;
    auto draw = [&] {
        seen.watch();
        (void)home::start_view(settings, devices, projects, thumbs, std::nullopt, live);
    };
    gui.pass(draw);
    ASSERT_TRUE(seen.has("combo:window"));
    const auto box = seen.items.at("combo:window");  // a copy: every pass clears what was seen
    // The point for the button is worked out from the box above it: 30 points in from the box's
    // left edge and 12 below its bottom.
    gui.point(box.min.x + 30, box.max.y + 12);
    int passes = 0;
    // The tooltip does not have to appear in the first pass. Passes go on while the interface asks
    // for another one, up to twenty, so an endless request cannot hang the test.
    do gui.pass(draw);
    while (app::gui::repaint_request() && ++passes < 20);
    ImGui::SetCurrentContext(gui.context());
    // ImGui's own name for a frame's first tooltip window. A window stays findable by name after
    // it was last shown, so Active is needed to know that it was drawn in this frame.
    ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_TRUE(tip && tip->Active) << "no tooltip under the pointer";
    const ImRect r = tip->Rect();
    // Unless the tooltip reaches over the bar's margin, the pixel check below would prove nothing.
    ASSERT_GT(r.Max.x, box.max.x + 4) << "the tooltip does not reach the bar's margin";
    // In the tooltip's top margin, above its text and clear of its corners,
    // every pixel is the tooltip's fill: no bar across it.
    const auto shot = gui.picture();
    // The picture has two pixels per point. The strip starts 3 points below the tooltip's top edge
    // and stops half a point before the text may begin.
    const uint32_t top = uint32_t((r.Min.y + 3) * 2), bottom = uint32_t((r.Min.y + w::kTooltipMarginY - 0.5f) * 2);
    // The reference colour comes from the middle of the strip, well away from the right side where
    // the bar would cross.
    const uint8_t* fill = shot.at(uint32_t(r.GetCenter().x * 2), top);
    int others = 0;
    for (uint32_t y = top; y < bottom; ++y)
        for (uint32_t x = uint32_t((r.Min.x + 8) * 2); x < uint32_t((r.Max.x - 8) * 2); ++x) {
            const uint8_t* p = shot.at(x, y);
            // The differences of the three channels are added up, so a deviation of 4 in each, 12
            // in total, still counts as the fill. A little blending is let through, a bar is not.
            if (std::abs(p[0] - fill[0]) + std::abs(p[1] - fill[1]) + std::abs(p[2] - fill[2]) > 12) ++others;
        }
    EXPECT_EQ(others, 0) << "something is drawn over the tooltip's margin";
}

}  // namespace

namespace {

// The settings panel in the sidebar's 268 points, with the parts that once
// ran past its edge open: the Area source's exact-size fields and the
// custom window size's fields with Resize and Cancel. Nothing the panel
// lays out reaches beyond its width.
TEST_F(HomeView, TheSettingsPanelStaysInsideTheSidebar) {
    struct Case {
        const char* name;
        home::SourceKind source;
        bool camera;
    };
    const Case cases[] = {{"display", home::SourceKind::Display, false},
                          {"window with the custom size open", home::SourceKind::Window, false},
                          {"area with the exact size open", home::SourceKind::Area, false},
                          {"display with the camera", home::SourceKind::Display, true}};
    for (bool dark : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (dark ? " dark" : " light"));
            // Made anew for each of the eight runs, four cases in two themes, so no open parts or
            // sizes carry over from the run before.
            test_support::HeadlessGui gui({400, 1200}, dark);
            home::Settings settings = home::Settings::defaults();
            settings.source = c.source;
            settings.camera = c.camera;
            settings.window = 42;
            settings.area = {200, 150, 1920, 1080};
            home::Devices devices;
            devices.windows = {{"Editor \u2014 a long window title for the box", 1000, 700, 1440, 900, 42}};
            float right = 0, limit = 0, bottom = 0;
            auto draw = [&] {
                ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
                ImGui::BeginChild("sidebar", {268, 1100}, false, ImGuiWindowFlags_NoScrollbar);
                // Each ImGui window has its own storage and its own id seed, so both are used
                // inside the child, where the panel will look for them.
                ImGuiStorage* storage = ImGui::GetStateStorage();
                // ImGui keeps the open state of a collapsible section as an integer under its id;
                // 1 opens it without a click.
                storage->SetInt(ImGui::GetID("Exact size"), 1);
                // The editor's state lies under ids hashed from this one, and these names have to
                // match the panel's own or the fields stay closed. They are written in every pass
                // before the panel is drawn, so it is open each time, with 1000 by 700 filled in.
                const ImGuiID custom = ImGui::GetID("custom-window-size");
                storage->SetBool(ImHashStr("open", 0, custom), true);
                storage->SetInt(ImHashStr("w", 0, custom), 1000);
                storage->SetInt(ImHashStr("h", 0, custom), 700);
                (void)home::record_settings(settings, devices, std::nullopt);
                const ImGuiWindow* panel = ImGui::GetCurrentWindow();
                // The furthest point reached by anything laid out so far. It is read before
                // EndChild, while the panel is still the current window.
                right = panel->DC.CursorMaxPos.x;
                bottom = panel->DC.CursorMaxPos.y;
                limit = panel->WorkRect.Max.x;
                ImGui::EndChild();
                ImGui::PopStyleVar();
            };
            // ImGui takes some sizes from the frame before, so the layout gets three passes to
            // settle and the last one is measured.
            for (int i = 0; i < 3; ++i) gui.pass(draw);
            // Half a point is allowed for rounding.
            EXPECT_LE(right, limit + 0.5f);
            EXPECT_GT(bottom, 300);  // the panel was drawn
        }
}

}  // namespace

namespace {

// The card's size menu, as in the window picker: 16:10 › 1280 × 800 asks for
// the resize, and the pass that took the choice asks for the next one, which
// draws the picker without the menu (no pointer move needed).
TEST_F(HomeView, ASizeChosenInASubmenuIsFollowedByAPassWithoutTheMenu) {
    test_support::HeadlessGui gui({700, 600}, true);
    Seen seen;
    home::Settings settings = home::Settings::defaults();
    // A display of 1440 by 900 leaves room for 1280 by 800, the size chosen below.
    const home::WindowEntry notes{"Notes", 700, 450, 1440, 900, 9};
    std::optional<home::Size> request;
    auto draw = [&] {
        seen.watch();
        if (auto s = home::window_size_row(settings, notes)) request = s;
    };
    auto asked = [] { return app::gui::repaint_request().has_value(); };
    // Counts the popups drawn in the latest pass. The size menu and its submenu are windows of
    // their own, so both open makes two.
    auto menus_open = [&] {
        ImGui::SetCurrentContext(gui.context());
        int n = 0;
        for (ImGuiWindow* win : gui.context()->Windows)
            if (win->Active && (win->Flags & ImGuiWindowFlags_Popup)) ++n;
        return n;
    };
    gui.pass(draw);
    click(gui, seen.centre("menu:Resize"), draw);
    gui.pass(draw);
    ASSERT_TRUE(seen.has("submenu:16:10"));
    // Rest on 16:10 until its entries show, then go across to 1280 × 800.
    gui.point(seen.centre("submenu:16:10"));
    // A submenu opens once the pointer has rested on its entry for a while, so passes repeat until
    // it shows, at most thirty.
    for (int i = 0; i < 30 && !seen.has("menu-item:1280 \u00d7 800"); ++i) gui.pass(draw, 0.05);
    ASSERT_TRUE(seen.has("menu-item:1280 \u00d7 800"));
    const ImVec2 entry = seen.centre("menu-item:1280 \u00d7 800");
    gui.point(entry);
    gui.pass(draw);
    gui.pass(draw);
    EXPECT_EQ(menus_open(), 2);
    // Pressed and released by hand, since the pointer is already on the entry. The release pass
    // then stays the latest one, and its repaint request can be read before anything else is
    // drawn.
    gui.mouse_down = true;
    gui.pass(draw);
    gui.mouse_down = false;
    gui.pass(draw);
    ASSERT_EQ(request, (home::Size{1280, 800}));
    // The menus had been drawn by the time the choice was taken, so they are still in that frame.
    // Without this request they would stay on screen until the next input.
    EXPECT_TRUE(asked()) << "the menus were drawn in the pass that closed them";
    gui.pass(draw);
    EXPECT_EQ(menus_open(), 0) << "the next pass draws no menu";
    // The closing pass asks for no further one, so the interface comes to rest instead of
    // repainting without end.
    EXPECT_FALSE(asked());
}

}  // namespace
