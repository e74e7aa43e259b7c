// X connections of the platform layer when their server is killed: each one
// goes through the program's handler, so the test process lives on (Xlib's
// default would end it with "X connection to :N broken").
#include <gtest/gtest.h>

#include "platform/activity.h"
#include "platform/hotkeys.h"
#include "main/run_binary.h"
#include "test_support/temp_dir.h"
#include "test_support/xserver.h"

namespace {

TEST(X11LostServer, TheScreenSaverHoldAndTheShortcutsOutliveIt) {
    auto x = test_support::XServer::start(test_support::XServerOptions(320, 200));
    ASSERT_TRUE(x) << x.error().joined();
    test_support::ScopedDisplay on(**x);

    auto hold = platform::activity::begin("test");
    ASSERT_TRUE(hold.active());
    auto keys = platform::x11_hotkeys();
    ASSERT_TRUE(keys) << keys.error().text;

    (*x)->kill_server();
    // Each of these talks to the dead server once more.
    hold = {};
    EXPECT_FALSE(hold.active());
    auto bound = (*keys)->bind(1, platform::KeyChord{'r', platform::kModAlt}, [] {});
    EXPECT_FALSE(bound);
    keys->reset();
}

// The windowed application: SDL's connection is the program's too, so the
// lost server ends it with its own message rather than Xlib's (or a crash).
TEST(X11LostServer, TheApplicationEndsWithItsOwnMessage) {
    auto x = test_support::XServer::start(test_support::XServerOptions(1280, 800));
    ASSERT_TRUE(x) << x.error().joined();
    test_support::TempHome home;
    test_support::TempDir io;
    auto app = test_support::start_vellamor({}, home.path(), home.path(), io.path(),
                                            {"DISPLAY=" + (*x)->display(), "PULSE_SERVER=unix:/nonexistent"});
    ASSERT_GT(app.pid, 0);
    const bool shown = (*x)->wait_for_window("^Vellamor$", std::chrono::seconds(120)).has_value();
    (*x)->kill_server();
    auto r = test_support::wait_vellamor(app);
    ASSERT_TRUE(shown) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.err.ends_with("vellamor: the connection to the X display was lost\n")) << r.err;
    EXPECT_EQ(r.err.find("X connection to"), std::string::npos) << r.err;
}

}  // namespace
