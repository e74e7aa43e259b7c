// X connections of the platform layer when their server is killed: each one
// goes through the program's handler, so the test process lives on (Xlib's
// default would end it with "X connection to :N broken").
#include <gtest/gtest.h>

#include "platform/activity.h"
#include "platform/hotkeys.h"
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

}  // namespace
