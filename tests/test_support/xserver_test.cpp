// The private X server fixture: it starts where asked, answers clients, and
// leaves nothing behind.
#include "test_support/xserver.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

namespace {

using test_support::XServer;
using test_support::XServerOptions;

// Signal 0 delivers nothing and only asks whether the process exists, so an ended child that
// nobody has reaped still counts as alive: the checks after stop() need both an end and a reap.
// The pid > 0 test keeps out 0 and -1, which kill() reads as a group of processes.
bool alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

TEST(XServerFixture, ServesTheRequestedScreenAndCleansUp) {
    auto x = XServer::start(XServerOptions(1728, 1117).with_dpi(144));
    ASSERT_TRUE(x) << x.error().joined();
    // Taken while the server runs, so the same process and lock file can be looked up after
    // stop().
    const pid_t pid = (*x)->pid();
    const auto lock = "/tmp/.X" + std::to_string((*x)->number()) + "-lock";
    EXPECT_TRUE(alive(pid));
    EXPECT_TRUE(std::filesystem::exists(lock));

    auto info = (*x)->run({"xdpyinfo"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("dimensions:    1728x1117 pixels"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("depth of root window:    24 planes"), std::string::npos) << info.out;

    auto res = (*x)->run({"xprop", "-root", "RESOURCE_MANAGER"});
    // xprop prints the stored tab as a backslash and a t, hence the doubled backslash.
    EXPECT_NE(res.out.find("Xft.dpi:\\t144"), std::string::npos) << res.out;

    (*x)->stop();
    EXPECT_FALSE(alive(pid));
    EXPECT_FALSE(std::filesystem::exists(lock));
}

TEST(XServerFixture, WindowManagerAndKilledServer) {
    auto x = XServer::start(XServerOptions(640, 480).with_window_manager());
    ASSERT_TRUE(x) << x.error().joined();
    EXPECT_TRUE(alive((*x)->wm_pid()));
    auto wm = (*x)->run({"xprop", "-root", "_NET_SUPPORTED"});
    EXPECT_NE(wm.out.find("_NET_CLIENT_LIST_STACKING"), std::string::npos);

    const pid_t pid = (*x)->pid();
    (*x)->kill_server();
    EXPECT_FALSE(alive(pid));
    // The object keeps its display number after the kill, so the client looks for a socket that is
    // gone.
    EXPECT_NE((*x)->run({"xdpyinfo"}).status, 0);
}

TEST(XServerFixture, SharedServerIsStartedOnce) {
    auto a = XServer::shared(XServerOptions(800, 600));
    ASSERT_TRUE(a) << a.error().joined();
    auto b = XServer::shared(XServerOptions(800, 600));
    ASSERT_TRUE(b);
    EXPECT_EQ(*a, *b);
    {
        test_support::ScopedDisplay on(**a);
        EXPECT_EQ(std::string(std::getenv("DISPLAY")), (*a)->display());
        // Guards end in reverse order: this one puts back the server's display, then the outer one
        // the value from before the test.
        auto none = test_support::ScopedDisplay::none();
        EXPECT_EQ(std::getenv("DISPLAY"), nullptr);
    }
    // Other options: a new server in its place.
    const pid_t first = (*a)->pid();
    // This call destroys the first server, so a and b dangle from here on.
    auto c = XServer::shared(XServerOptions(1024, 768));
    ASSERT_TRUE(c);
    EXPECT_FALSE(alive(first));
    auto info = (*c)->run({"xdpyinfo"});
    EXPECT_NE(info.out.find("1024x768 pixels"), std::string::npos);
}

}  // namespace
