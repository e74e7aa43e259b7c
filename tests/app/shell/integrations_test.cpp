// The desktop integrations inside the application: global shortcuts queue
// their commands, a taken shortcut is reported in the three places, the
// status-bar menu's clicks reach the tick, and the feedback form's openers.
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "app/shell/app.h"
#include "app/shell/gui_runner.h"
#include "test_support/dbus_session.h"
#include "test_support/sni_watcher.h"
#include "test_support/x_keyboard.h"
#include "test_support/xserver.h"

namespace {

using namespace std::chrono_literals;

// Counts wake-ups of the loop, as the event loop's proxy would see them.
class Wakes {
public:
    // The proxy holds a bare `this`, so the object must outlive its registration; the destructor
    // takes it back. The lock lets the wake-up come from a thread other than the one in wait().
    Wakes() {
        app::set_proxy([this] {
            std::lock_guard lock(mu_);
            ++count_;
            cv_.notify_all();
        });
    }
    ~Wakes() { app::clear_proxy(); }
    // `n` counts from construction, not from the last call: count_ is never reset, so a test asks
    // for 1, then 2, then 3. A wake-up that came before the call still counts, and false means 30
    // seconds went by without enough of them.
    bool wait(int n) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, 30s, [&] { return count_ >= n; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int count_ = 0;
};

// Reading empties the queue, so a second call shows only what was pushed since the first.
std::vector<std::string> queued_names() {
    std::vector<std::string> out;
    for (const app::Cmd& c : app::take_queue()) out.emplace_back(app::cmd_name(c));
    return out;
}

// Members are destroyed in reverse order, so the keyboard goes before the display setting. The
// server is shared and only pointed to, so a test must undo what it changes there, such as grabs
// and Num Lock.
class Integrations : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so the bodies use x_ and keyboard_
    // unchecked. Draining the queue at the end drops commands left by an earlier test in the same
    // process.
    void SetUp() override {
        auto x = test_support::XServer::shared();
        ASSERT_TRUE(x) << x.error().joined();
        x_ = *x;
        display_.emplace(*x_);
        keyboard_.emplace(x_->display());
        (void)app::take_queue();
    }
    void press(KeySym key) { keyboard_->press({XK_Super_L, XK_Alt_L, XK_Shift_L, key}); }

    test_support::XServer* x_ = nullptr;
    std::optional<test_support::ScopedDisplay> display_;
    std::optional<test_support::XKeyboard> keyboard_;
    test_support::TempHome home_;
};

TEST_F(Integrations, DefaultShortcutsQueueTheirCommandsWithNumLockOnOrOff) {
    Wakes wakes;
    app::App a;
    a.bind_hotkeys();
    EXPECT_FALSE(a.shortcut_banner);
    press(XK_r);
    ASSERT_TRUE(wakes.wait(1));
    // X matches a key grab against the exact modifier state, and Num Lock is one of those
    // modifiers; a grab made for the plain combination alone would miss this press.
    keyboard_->press({XK_Num_Lock});
    press(XK_p);
    ASSERT_TRUE(wakes.wait(2));
    // Pressed a second time to turn the lock off again, for the Cancel shortcut below and for
    // later tests on the same server.
    keyboard_->press({XK_Num_Lock});
    EXPECT_EQ(queued_names(), (std::vector<std::string>{"ToggleRecording", "TogglePause"}));

    // A cancel shortcut, once set, queues Cancel.
    a.settings.hotkeys.cancel = app::hotkey::Combo{53, 0x1100};  // Super+Ctrl+Esc
    // The changed setting takes effect by binding again. The next wake-up is the third, since the
    // two before it are still counted.
    a.bind_hotkeys();
    keyboard_->press({XK_Control_L, XK_Super_L, XK_Escape});
    ASSERT_TRUE(wakes.wait(3));
    EXPECT_EQ(queued_names(), (std::vector<std::string>{"Cancel"}));
}

TEST_F(Integrations, AShortcutAnotherProgramHoldsIsReportedThreeWays) {
    // The test's keyboard plays the other program. grab() gives 0 on success, otherwise the X
    // error code; 10 is BadAccess, the same number the application reports below.
    ASSERT_EQ(keyboard_->grab(XK_r, test_support::kAltShiftSuper), 0);
    app::App a;
    a.menubar.emplace(nullptr);
    ::testing::internal::CaptureStderr();
    a.bind_hotkeys();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vellamor: could not register Super+Alt+Shift+R (error 10)\n");
    EXPECT_EQ(a.shortcut_banner, "Another app already uses Super+Alt+Shift+R \u2014 pick a different shortcut.");
    EXPECT_EQ(a.menubar->view().items[app::menubar::kHotkeyLine].title, "Global shortcut Super+Alt+Shift+R unavailable");
    keyboard_->ungrab(XK_r, test_support::kAltShiftSuper);

    // Bound again once the keys are free; while a shortcut field captures
    // keys they are released for everyone.
    // The banner goes by itself; an error's banner is left alone.
    a.error_banner = "Recording failed: the disk is full";
    a.bind_hotkeys();
    EXPECT_FALSE(a.shortcut_banner);
    EXPECT_EQ(a.error_banner, "Recording failed: the disk is full");
    EXPECT_EQ(a.menubar->view().items[app::menubar::kHotkeyLine].title, "Global shortcut: Super+Alt+Shift+R");
    // Here the roles are swapped: BadAccess shows that the application holds this combination too.
    // After unbind_hotkeys() the same grab succeeds.
    EXPECT_EQ(keyboard_->grab(XK_p, test_support::kAltShiftSuper), 10);
    a.unbind_hotkeys();
    EXPECT_EQ(keyboard_->grab(XK_p, test_support::kAltShiftSuper), 0);
    keyboard_->ungrab(XK_p, test_support::kAltShiftSuper);
}

TEST_F(Integrations, MenuClicksReachTheTick) {
    auto bus = test_support::DBusSession::shared();
    ASSERT_TRUE(bus) << bus.error().joined();
    // The bus address has to be in the environment before install_desktop() and on_resumed() run,
    // and the watcher is already there for the item to register with.
    test_support::ScopedEnv on_bus("DBUS_SESSION_BUS_ADDRESS", (*bus)->address());
    test_support::ScopedEnv runtime("XDG_RUNTIME_DIR", (*bus)->dir().string());
    test_support::ScopedEnv no_a11y("NO_AT_BRIDGE", "1");
    test_support::SniWatcher watcher((*bus)->address());
    Wakes wakes;

    app::App a;
    a.settings = app::home::Settings::defaults();
    app::install_desktop(a);
    a.on_resumed(a);
    ASSERT_TRUE(a.menubar);
    EXPECT_TRUE(a.menubar->shown());
    ASSERT_TRUE(watcher.wait_item());
    // The menu arrives over the bus in its own time, so it is polled. The count is compared first,
    // so an incomplete layout is not indexed.
    EXPECT_TRUE(watcher.eventually([&] {
        auto entries = watcher.layout();
        return entries.size() == app::menubar::kItemCount &&
               entries[app::menubar::kHotkeyLine].label == "Global shortcut: Super+Alt+Shift+R";
    }));

    ASSERT_TRUE(watcher.click("What's New\u2026"));
    ASSERT_TRUE(wakes.wait(1));
    // A click only queues its command and wakes the loop. With no loop running here, the test
    // waits for the wake-up and then runs the tick itself; ticking earlier could find the queue
    // empty.
    a.tick();
    EXPECT_TRUE(a.whats_new.open);
    ASSERT_TRUE(watcher.click("Send Feedback\u2026"));
    ASSERT_TRUE(wakes.wait(2));
    a.tick();
    EXPECT_TRUE(a.feedback.is_open);
    EXPECT_EQ(a.feedback.report.source, "menu");
    ASSERT_TRUE(watcher.click("Quit Vellamor"));
    ASSERT_TRUE(wakes.wait(3));
    a.tick();
    EXPECT_TRUE(a.quit_requested);
}

TEST_F(Integrations, FeedbackOpeners) {
    app::App a;
    app::install_desktop(a);
    a.error_banner = "Export failed:\nno space left";
    a.report_error(*a.error_banner);
    EXPECT_TRUE(a.feedback.is_open);
    EXPECT_EQ(a.feedback.report.source, "error banner");
    EXPECT_EQ(a.feedback.report.message, "Export failed:\nno space left");
    // The message keeps its line break, but the diagnostics give the error on one line:
    // "failed:\nno space" becomes "failed: no space".
    EXPECT_TRUE(a.feedback.diagnostics.ends_with("\nSession     setup screen\nError       Export failed: no space left"))
        << a.feedback.diagnostics;

    a.feedback.report.email = "me@example.org";
    a.error_banner.reset();
    // Pushed directly, so no bus or menu is needed. Opening from the menu replaces the source and
    // clears the old message but keeps the typed email; with the banner reset, the Error line is
    // gone as well.
    app::push(app::Cmd::SendFeedback{});
    a.tick();
    EXPECT_EQ(a.feedback.report.source, "menu");
    EXPECT_EQ(a.feedback.report.message, "");
    EXPECT_EQ(a.feedback.report.email, "me@example.org");
    EXPECT_TRUE(a.feedback.diagnostics.ends_with("\nSession     setup screen")) << a.feedback.diagnostics;
}

// The real program on a private bus with a panel: "Quit Vellamor" ends it with status 0.
TEST(IntegrationsGui, QuitFromTheStatusMenuExitsZero) {
    auto x = test_support::XServer::shared(test_support::gui_server_options());
    ASSERT_TRUE(x) << x.error().joined();
    auto bus = test_support::DBusSession::shared();
    ASSERT_TRUE(bus) << bus.error().joined();
    test_support::SniWatcher watcher((*bus)->address());
    test_support::Gui gui(**x);
    // The program is a separate process, so the bus address is handed to it here instead of being
    // set in the test's own environment.
    gui.start({}, {"DBUS_SESSION_BUS_ADDRESS=" + (*bus)->address(), "NO_AT_BRIDGE=1"});
    ASSERT_TRUE(gui.wait_window());
    ASSERT_TRUE(watcher.wait_item());
    EXPECT_TRUE(watcher.eventually([&] { return watcher.item().icon_name == "vellamor-idle"; }));
    ASSERT_TRUE(watcher.click("Quit Vellamor"));
    auto ended = gui.end(0);  // no signal: waits for the program to end by itself
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, 0) << ended->err;
    // Status 0 is not enough: anything written to stderr on the way out fails the test too.
    EXPECT_EQ(ended->err, "");
}

}  // namespace
