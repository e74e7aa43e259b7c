/*
 * Checks the status area menu from its state to what a panel shows. MenuBar turns a MenuState
 * (elapsed text, busy, paused, saving) and the shortcut's label into a StatusView and passes it to
 * the platform's StatusMenu. The first tests use a counting fake or no menu and read the view
 * directly. The later ones run on a real D-Bus session, where SniWatcher plays the panel: it reads
 * the icon, label and entries back and clicks them, and the clicks return through Actions.
 */
#include "app/desktop/menubar.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "test_support/dbus_session.h"
#include "test_support/sni_watcher.h"
#include "test_support/xserver.h"

namespace {

using app::menubar::Action;
using app::menubar::MenuBar;
using app::menubar::MenuState;
namespace mb = app::menubar;

// Counts what reaches the platform.
class CountingMenu final : public platform::StatusMenu {
public:
    // MenuBar owns the fake, so the views are collected in a vector that the test keeps and can
    // still read.
    explicit CountingMenu(std::vector<platform::StatusView>* shown) : shown_(shown) {}
    void show(platform::StatusView view) override { shown_->push_back(std::move(view)); }
    bool has_host() const override { return true; }

private:
    std::vector<platform::StatusView>* shown_;
};

TEST(MenuBarState, Table) {
    std::vector<platform::StatusView> shown;
    MenuBar bar(std::make_unique<CountingMenu>(&shown));
    // The constructor already shows one view, so the menu is filled before the first update.
    ASSERT_EQ(shown.size(), 1u);
    // The reference follows the bar through the updates below. If view() gave a copy, items would
    // stay at the first state.
    const auto& items = bar.view().items;
    ASSERT_EQ(items.size(), static_cast<std::size_t>(mb::kItemCount));
    EXPECT_EQ(bar.view().icon, platform::StatusIcon::Idle);
    EXPECT_EQ(bar.view().label, "");
    EXPECT_EQ(items[mb::kToggle].title, "Start Recording");
    EXPECT_TRUE(items[mb::kToggle].enabled);
    EXPECT_TRUE(items[mb::kRecordDisplay].visible && items[mb::kRecordWindow].visible && items[mb::kRecordArea].visible);
    EXPECT_FALSE(items[mb::kPause].enabled);
    EXPECT_EQ(items[mb::kHotkeyLine].title, "Global hotkey: Super+Alt+Shift+R");
    EXPECT_FALSE(items[mb::kHotkeyLine].enabled);
    EXPECT_TRUE(items[mb::kSeparator1].separator && items[mb::kSeparator2].separator);

    // The fields are elapsed, busy, paused and saving. A countdown is already busy, so it can be
    // stopped from the menu like a running recording.
    bar.update({"3", true, false, false});  // countdown
    EXPECT_EQ(bar.view().icon, platform::StatusIcon::Recording);
    EXPECT_EQ(bar.view().label, "3");
    EXPECT_EQ(items[mb::kToggle].title, "Stop Recording");
    EXPECT_FALSE(items[mb::kRecordDisplay].visible || items[mb::kRecordWindow].visible || items[mb::kRecordArea].visible);
    EXPECT_TRUE(items[mb::kPause].enabled);
    EXPECT_EQ(items[mb::kPause].title, "Pause");

    bar.update({"05:07", true, true, false});  // paused
    EXPECT_EQ(bar.view().icon, platform::StatusIcon::Paused);
    EXPECT_EQ(bar.view().label, "05:07");
    EXPECT_EQ(items[mb::kPause].title, "Resume");

    // Saving is not busy, yet the toggle is disabled and the record entries are hidden, so the
    // menu offers no new recording until the file is done.
    bar.update({"", false, false, true});  // saving
    EXPECT_EQ(bar.view().icon, platform::StatusIcon::Idle);
    EXPECT_EQ(bar.view().label, "Saving\u2026");
    EXPECT_EQ(items[mb::kToggle].title, "Saving\u2026");
    EXPECT_FALSE(items[mb::kToggle].enabled);
    EXPECT_FALSE(items[mb::kRecordDisplay].visible);
    EXPECT_FALSE(items[mb::kPause].enabled);

    const std::size_t before = shown.size();
    bar.update({"", false, false, true});
    EXPECT_EQ(shown.size(), before);  // the same state again changes nothing
    // The default state has to lead back to exactly the initial view. This is compared before
    // set_hotkey, which changes the shortcut line.
    bar.update({});
    EXPECT_TRUE(shown.back() == mb::initial_view());

    // The flag tells whether the shortcut could be registered. An empty label with true means that
    // none is set, while false keeps the label and calls it unavailable.
    bar.set_hotkey("Super+Alt+Shift+R", true);
    EXPECT_EQ(items[mb::kHotkeyLine].title, "Global shortcut: Super+Alt+Shift+R");
    bar.set_hotkey("", true);
    EXPECT_EQ(items[mb::kHotkeyLine].title, "No global shortcut");
    bar.set_hotkey("Super+Ctrl+Esc", false);
    EXPECT_EQ(items[mb::kHotkeyLine].title, "Global shortcut Super+Ctrl+Esc unavailable");
}

TEST(MenuBarState, WithoutAPlatformMenuStateIsStillTracked) {
    // A null menu is allowed: shown() is false, but last() and view() go on following the updates.
    MenuBar bar(nullptr);
    EXPECT_FALSE(bar.shown());
    bar.update({"00:01", true, false, false});
    EXPECT_EQ(bar.last(), (MenuState{"00:01", true, false, false}));
    EXPECT_EQ(bar.view().items[mb::kToggle].title, "Stop Recording");
}

TEST(MenuBarIcons, AreSvgOfTheirOwn) {
    for (auto icon : {platform::StatusIcon::Idle, platform::StatusIcon::Recording, platform::StatusIcon::Paused}) {
        const std::string svg = platform::status_icon_svg(icon);
        EXPECT_TRUE(svg.starts_with("<svg ")) << svg;
        EXPECT_TRUE(svg.ends_with("</svg>"));
    }
    EXPECT_NE(platform::status_icon_svg(platform::StatusIcon::Recording).find("#ff3b30"), std::string::npos);
}

// Actions the menu reported, from the menu thread.
class Actions {
public:
    void operator()(Action a) {
        std::lock_guard lock(mu_);
        list_.push_back(a);
        cv_.notify_all();
    }
    std::vector<Action> wait(std::size_t n) {
        std::unique_lock lock(mu_);
        // The predicate looks at the whole list, so clicks that came before the wait count too. On
        // a timeout the list comes back short and the caller's comparison fails.
        cv_.wait_for(lock, std::chrono::seconds(30), [&] { return list_.size() >= n; });
        return list_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Action> list_;
};

std::string read_all(std::FILE* f) {
    std::rewind(f);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    return out;
}

class MenuOnTheBus : public ::testing::Test {
protected:
    // The display and the bus have to be up and named in the environment before a test creates its
    // MenuBar, which gets no address passed in.
    void SetUp() override {
        auto x = test_support::XServer::shared();
        ASSERT_TRUE(x) << x.error().joined();
        display_.emplace(**x);
        auto bus = test_support::DBusSession::shared();
        ASSERT_TRUE(bus) << bus.error().joined();
        bus_ = *bus;
        bus_env_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_->address());
        runtime_env_.emplace("XDG_RUNTIME_DIR", bus_->dir().string());
    }

    // GTK's accessibility bridge is of no use to a menu the panel draws (and
    // keeps a few bytes to the end of the process).
    test_support::ScopedEnv no_a11y_{"NO_AT_BRIDGE", "1"};

    // The scoped values are optional because they can be built only once SetUp has its servers.
    // The bus is a plain pointer: the session is shared, and the fixture doesn't free it.
    std::optional<test_support::ScopedDisplay> display_;
    test_support::DBusSession* bus_ = nullptr;
    std::optional<test_support::ScopedEnv> bus_env_, runtime_env_;
};

TEST_F(MenuOnTheBus, APanelSeesIconLabelAndMenuInEveryState) {
    test_support::SniWatcher watcher(bus_->address());
    // The watcher has to own its name before MenuBar::create runs, or create would find no status
    // area, as in the last test.
    ASSERT_TRUE(watcher.owns_name());
    Actions actions;
    std::FILE* diag = std::tmpfile();
    // std::ref is needed since Actions holds a mutex and can't be copied. Actions is declared
    // before the bar, so it outlives the bar that calls it.
    MenuBar bar = MenuBar::create(std::ref(actions), diag);
    EXPECT_EQ(read_all(diag), "");
    // The bar lives on after this, so it must not write to diag once create has returned.
    std::fclose(diag);
    EXPECT_TRUE(bar.shown());
    ASSERT_TRUE(watcher.wait_item());

    using Entry = test_support::SniWatcher::Entry;
    // What the panel shows, compared with what the bar holds.
    const auto panel_matches = [&] {
        auto props = watcher.item();
        // The names are indexed by the value of StatusIcon, so they have to keep the order Idle,
        // Recording, Paused: Paused is 2 and gives "vellamor-paused".
        const char* icons[] = {"vellamor-idle", "vellamor-recording", "vellamor-paused"};
        if (props.icon_name != icons[static_cast<int>(bar.view().icon)] || props.label != bar.view().label)
            return false;
        std::vector<Entry> entries = watcher.layout();
        if (entries.size() != bar.view().items.size()) return false;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& want = bar.view().items[i];
            // A separator has no meaningful title, so its label is left out of the comparison.
            if (entries[i].separator != want.separator || entries[i].visible != want.visible ||
                entries[i].enabled != want.enabled || (!want.separator && entries[i].label != want.title))
                return false;
        }
        return true;
    };

    bar.set_hotkey("Super+Alt+Shift+R", true);
    // Changes reach the panel over the bus with a delay, so the comparison is repeated until it
    // holds or the watcher gives up.
    ASSERT_TRUE(watcher.eventually(panel_matches));
    auto props = watcher.item();
    EXPECT_EQ(props.status, "Active");
    // The panel gets an icon name and a folder, so the SVG has to exist there as a file.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(props.icon_theme_path) / "vellamor-idle.svg"))
        << props.icon_theme_path;
    auto entries = watcher.layout();
    EXPECT_EQ(entries[0].label, "Start Recording");
    EXPECT_EQ(entries[mb::kHotkeyLine].label, "Global shortcut: Super+Alt+Shift+R");
    EXPECT_FALSE(entries[mb::kPause].enabled);

    for (const MenuState& state : {MenuState{"3", true, false, false}, MenuState{"05:07", true, true, false},
                                   MenuState{"", false, false, true}, MenuState{}}) {
        bar.update(state);
        EXPECT_TRUE(watcher.eventually(panel_matches)) << state.elapsed << state.busy << state.paused << state.saving;
    }

    ASSERT_TRUE(watcher.click("What's New\u2026"));
    ASSERT_TRUE(watcher.click("Quit Vellamor"));
    EXPECT_EQ(actions.wait(2), (std::vector<Action>{Action::ShowWhatsNew, Action::Quit}));
}

TEST_F(MenuOnTheBus, WithoutAHostOneLineSaysSo) {
    Actions actions;
    std::FILE* diag = std::tmpfile();
    // No watcher runs here, so create gives a bar without a platform menu and prints one line, not
    // one for each update.
    MenuBar bar = MenuBar::create(std::ref(actions), diag);
    const std::string line = read_all(diag);
    std::fclose(diag);
    EXPECT_TRUE(line.starts_with("vellamor: no status area")) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_FALSE(bar.shown());
    bar.update({"00:02", true, false, false});
    EXPECT_EQ(bar.view().items[mb::kToggle].title, "Stop Recording");
}

}  // namespace
