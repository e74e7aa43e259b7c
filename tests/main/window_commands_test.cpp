// `permissions` and `resize-window` as a user runs them, on a private X
// server (openbox where a window manager matters) and a private PulseAudio.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "main/run_binary.h"
#include "test_support/pulse.h"
#include "test_support/xserver.h"

namespace {

namespace fs = std::filesystem;
using test_support::run_vellamor;
using test_support::TempDir;

// True when /dev holds an entry whose name starts with "video", such as video0. The error_code
// overload makes a /dev that cannot be opened an empty loop, so the answer is then false and no
// exception is thrown.
bool has_camera() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/dev", ec))
        if (e.path().filename().string().starts_with("video")) return true;
    return false;
}

// Where the program keeps the Input Monitoring answer below its private HOME. The path holds
// because start_vellamor drops an inherited XDG_CONFIG_HOME before it sets HOME.
fs::path answer_file(const fs::path& home) {
    return home / ".config" / "vellamor" / "input-monitoring";
}

// Runs the command twice in the same home: first with no kept answer, then with one written by the
// test, so the change from NotDetermined to Granted can only come from that file.
TEST(PermissionsCommand, OnAnX11SessionWithASoundServer) {
    auto x = test_support::XServer::shared(test_support::XServerOptions(1280, 800));
    ASSERT_TRUE(x) << x.error().joined();
    test_support::PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    TempDir home, work;
    auto r = run_vellamor({"permissions"}, home.path(), work.path(), (*x)->env());
    ASSERT_EQ(r.status, 0) << r.err;
    // The camera state is pinned down only on machines without a video device; with one, the test
    // accepts whatever state is printed.
    const std::string camera = has_camera() ? "" : "Camera:           NotDetermined\n";
    // Fixes the order and column padding of the first three lines, and stops before the camera's
    // value because that depends on the machine.
    EXPECT_TRUE(r.out.starts_with("Screen Recording: Granted\nMicrophone:       Granted\nCamera:           ")) << r.out;
    if (!has_camera()) {
        EXPECT_NE(r.out.find(camera), std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find("Accessibility:    Authorized (resizing windows)\nInput Monitoring: NotDetermined\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Note:"), std::string::npos) << r.out;  // TestMic is no built-in microphone
    EXPECT_EQ(r.err, "");

    // A kept answer shows; a request without a terminal asks no question.
    fs::create_directories(answer_file(home.path()).parent_path());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the program starts and reads it.
    std::ofstream(answer_file(home.path())) << "granted\n";
    // start_vellamor opens /dev/null as standard input, which is why this request has no terminal
    // to ask on.
    auto asked = run_vellamor({"permissions", "--request"}, home.path(), work.path(), (*x)->env());
    ASSERT_EQ(asked.status, 0) << asked.err;
    EXPECT_NE(asked.out.find("Input Monitoring: Granted\n"), std::string::npos) << asked.out;
    EXPECT_EQ(asked.err.find("screen recording:"), std::string::npos) << asked.err;  // allowed already
    EXPECT_EQ(asked.err.find("microphone:"), std::string::npos) << asked.err;        // decided already
    if (!has_camera()) {
        EXPECT_NE(asked.err.find("camera: denied\n"), std::string::npos) << asked.err;
    }
}

// The same command with nothing to connect to: missing servers must show up as denied states with
// exit status 0, while resize-window must fail.
TEST(PermissionsCommand, WithoutDisplayOrSoundServer) {
    TempDir home, work;
    // Empty entries still count as overrides: start_vellamor drops the inherited variable of the
    // same name, so the tester's own display cannot leak in. The socket path lies in a fresh
    // folder where nothing creates it.
    const std::vector<std::string> env{"DISPLAY=", "WAYLAND_DISPLAY=",
                                       "PULSE_SERVER=unix:" + (work.path() / "no-such-socket").string()};
    auto r = run_vellamor({"permissions"}, home.path(), work.path(), env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("Screen Recording: Denied\nMicrophone:       Denied\n")) << r.out;
    EXPECT_NE(r.out.find("Accessibility:    NotDetermined/Denied (resizing windows)\n"), std::string::npos) << r.out;

    auto req = run_vellamor({"permissions", "--request"}, home.path(), work.path(), env);
    ASSERT_EQ(req.status, 0) << req.err;
    EXPECT_NE(req.err.find("screen recording: request issued (granted now: false)\n"), std::string::npos) << req.err;
    EXPECT_FALSE(fs::exists(answer_file(home.path())));  // nobody was asked

    // Window 12 need not exist, since the run has to end at the missing display.
    auto resize = run_vellamor({"resize-window", "12", "800x600"}, home.path(), work.path(), env);
    EXPECT_EQ(resize.status, 1);
    EXPECT_NE(resize.err.find("no X11 display"), std::string::npos) << resize.err;
    EXPECT_EQ(resize.out, "");
}

// Keeps the process handle beside the window id, because one test addresses the window by its
// process. An id of 0 means that no window with the title turned up.
struct TestWindow {
    test_support::Child child;
    unsigned long id = 0;
};

// Starts the test window program and waits for its title. The pattern is anchored at both ends, so
// a window whose title merely contains the text does not match. Callers must check for id 0 before
// using the result.
TestWindow open_window(const test_support::XServer& x, const std::string& title, std::vector<std::string> extra) {
    std::vector<std::string> args{VELLAMOR_TEST_WINDOW, "--title", title};
    args.insert(args.end(), extra.begin(), extra.end());
    TestWindow w{x.spawn(args), 0};
    w.id = x.wait_for_window("^" + title + "$").value_or(0);
    return w;
}

// The client rectangle as xwininfo reports it: x, y, width, height.
std::array<int, 4> geometry(const test_support::XServer& x, unsigned long id) {
    auto r = x.run({"xwininfo", "-id", std::to_string(id)});
    // A field that xwininfo does not print stays -1, so a failed query cannot pass for a real
    // width.
    std::array<int, 4> g{-1, -1, -1, -1};
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        auto value = [&](const char* key, int& v) {
            // The search is case-sensitive, which keeps "Width:" from matching the "Border width:"
            // line. atoi skips the blanks after the key: "  Width: 800" gives 800.
            if (auto at = line.find(key); at != std::string::npos) v = std::atoi(line.c_str() + at + std::strlen(key));
        };
        value("Absolute upper-left X:", g[0]);
        value("Absolute upper-left Y:", g[1]);
        value("Width:", g[2]);
        value("Height:", g[3]);
    }
    return g;
}

// Waits until the window manager has placed the window with that width.
bool placed(const test_support::XServer& x, unsigned long id, int width) {
    // Asks again every 50 ms for up to 20 s, on a clock that changes to the system time do not
    // affect. Only the width is compared, so callers read the position afterwards.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (geometry(x, id)[2] == width) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(ResizeWindowCommand, MovesIntoTheDisplayAndPrintsTheSizes) {
    auto x = test_support::XServer::shared(test_support::XServerOptions(1728, 1117).with_window_manager());
    ASSERT_TRUE(x) << x.error().joined();
    // Placed to stick out on the right: 1500 + 800 = 2300 on a display 1728 wide.
    auto w = open_window(**x, "Mover", {"--geometry", "800x600+1500+100"});
    ASSERT_NE(w.id, 0u);
    ASSERT_TRUE(placed(**x, w.id, 800));
    // Read back after placement and not assumed to be 100, since the window manager may shift the
    // window to fit its frame. The checks below need only that resizing leaves it alone.
    const int y = geometry(**x, w.id)[1];
    TempDir home, work;

    auto r = run_vellamor({"resize-window", "Mover", "800x600"}, home.path(), work.path(), (*x)->env());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "VellamorTestWindow — Mover: 800×600 → 800×600\n");
    // The size was already right, so only x changes: 1728 - 800 = 928 puts the right edge on the
    // display's edge.
    EXPECT_EQ(geometry(**x, w.id), (std::array<int, 4>{928, y, 800, 600}));

    // A number selects the window by id, and the printed line then names the id in place of app
    // and title.
    auto by_id = run_vellamor({"resize-window", std::to_string(w.id), "1024x768"}, home.path(), work.path(),
                              (*x)->env());
    ASSERT_EQ(by_id.status, 0) << by_id.err;
    EXPECT_EQ(by_id.out, "window " + std::to_string(w.id) + ": 800×600 → 1024×768\n");
    EXPECT_EQ(geometry(**x, w.id), (std::array<int, 4>{1728 - 1024, y, 1024, 768}));
}

// The window refuses to go below 500x400, so asking for 200x150 must print the size it really got
// and still exit with 0.
TEST(ResizeWindowCommand, AMinimumSizeComesBackThroughTheProcess) {
    auto x = test_support::XServer::shared(test_support::XServerOptions(1728, 1117).with_window_manager());
    ASSERT_TRUE(x) << x.error().joined();
    auto w = open_window(**x, "Limited", {"--geometry", "600x500+200+200", "--min", "500x400"});
    ASSERT_NE(w.id, 0u);
    ASSERT_TRUE(placed(**x, w.id, 600));
    TempDir home, work;
    auto r = run_vellamor({"resize-window", "pid:" + std::to_string(w.child.pid()), "200x150"}, home.path(),
                          work.path(), (*x)->env());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "window " + std::to_string(w.id) + ": 600×500 → 500×400\n");
}

TEST(ResizeWindowCommand, Failures) {
    auto x = test_support::XServer::shared(test_support::XServerOptions(1728, 1117).with_window_manager());
    ASSERT_TRUE(x) << x.error().joined();
    auto w = open_window(**x, "Nameless", {"--geometry", "300x200+100+100", "--no-pid"});
    ASSERT_NE(w.id, 0u);
    TempDir home, work;
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // "pid:abc" has no number after the prefix and is looked up like a title. The last two cases
    // name the same window, which shows that a malformed size is reported ahead of the missing
    // owner.
    const std::vector<Case> cases = {
        {{"resize-window", "pid:99999", "800x600"}, "process 99999 has no window on screen"},
        {{"resize-window", "pid:abc", "800x600"}, "no on-screen window matches \"pid:abc\""},
        {{"resize-window", "2147483000", "800x600"}, "that window is no longer on screen"},
        {{"resize-window", "Nameless", "800x600"}, "window has no owning app"},
        {{"resize-window", "Nameless", "800by600"}, "size must look like 1920x1080"},
    };
    for (const auto& c : cases) {
        auto r = run_vellamor(c.args, home.path(), work.path(), (*x)->env());
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args[1] << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.args[1];
    }
    // Failed commands must leave the window at the width it was opened with.
    EXPECT_EQ(geometry(**x, w.id)[2], 300);  // untouched
}

}  // namespace
