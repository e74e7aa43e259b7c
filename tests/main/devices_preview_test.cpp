// `devices` and `preview` as a user runs them, on a private X server and a
// private PulseAudio daemon.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "main/run_binary.h"
#include "test_support/pulse.h"
#include "test_support/xserver.h"

namespace {

namespace fs = std::filesystem;
using test_support::run_vellamor;
using test_support::TempDir;

// Reads the two big-endian sizes at offsets 16 and 20 without checking the signature. The zeroed
// buffer makes a missing file come out as 0 by 0.
std::pair<uint32_t, uint32_t> png_size(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    unsigned char h[24] = {};
    f.read(reinterpret_cast<char*>(h), sizeof h);
    auto be = [&](int at) { return uint32_t(h[at]) << 24 | uint32_t(h[at + 1]) << 16 | uint32_t(h[at + 2]) << 8 | h[at + 3]; };
    return {be(16), be(20)};
}

// Looks for device nodes such as /dev/video0. With the error code, a /dev that cannot be opened
// gives an empty range instead of an exception, so the answer is false. Tests use this to skip
// checks that hold only on a machine without a camera.
bool has_camera() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/dev", ec))
        if (e.path().filename().string().starts_with("video")) return true;
    return false;
}

TEST(DevicesCommand, ListsEverySectionInOrderWithMicrophonesButNoMonitors) {
    auto x = test_support::XServer::shared(test_support::XServerOptions(1280, 800));
    ASSERT_TRUE(x) << x.error().joined();
    test_support::PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    TempDir home, work;
    auto r = run_vellamor({"devices"}, home.path(), work.path(), (*x)->env());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto& o = r.out;
    const auto displays = o.find("Displays:\n"), windows = o.find("Windows:\n"), cameras = o.find("Cameras:\n"),
               mics = o.find("Microphones:\n");
    // Only the first heading needs its own check here: `npos` is the largest value, so a missing
    // middle heading fails the comparison with the one after it. The last has none after it and is
    // checked separately.
    ASSERT_NE(displays, std::string::npos) << o;
    EXPECT_LT(displays, windows);
    EXPECT_LT(windows, cameras);
    EXPECT_LT(cameras, mics);
    EXPECT_NE(mics, std::string::npos);
    EXPECT_NE(o.find("  1280x800 pt  1280x800 px\n"), std::string::npos) << o;
    if (!has_camera()) {
        // Two headings directly after one another mean that the camera section is empty but still
        // printed.
        EXPECT_NE(o.find("Cameras:\nMicrophones:\n"), std::string::npos) << o;
    }
    EXPECT_NE(o.find("  TestMic  (TestMic)\n"), std::string::npos) << o;
    // PulseAudio offers a monitor source for each output; these must not be listed as microphones.
    EXPECT_EQ(o.find("monitor"), std::string::npos) << o;
    // Phones cannot be recorded here: no section offers them.
    EXPECT_EQ(o.find("iPhone"), std::string::npos) << o;
}

TEST(PreviewCommand, SavesTheLastFrameOfTheDisplay) {
    auto x = test_support::XServer::shared(test_support::XServerOptions(1920, 1080));
    ASSERT_TRUE(x) << x.error().joined();
    // A moving test picture, played at its natural speed in a window, keeps the display changing
    // so that new frames keep arriving.
    auto motion = (*x)->spawn({"ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i", "testsrc2=size=640x480:rate=30",
                               "-f", "sdl2", "Motion"});
    // Waiting for the window makes sure the motion has begun before the two seconds of preview
    // start.
    ASSERT_TRUE((*x)->wait_for_window("Motion"));
    TempDir home, work;
    auto r = run_vellamor({"preview", "--secs", "2", "-o", "p.png"}, home.path(), work.path(), (*x)->env());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("Display { id: 0 }: started in ")) << r.out;
    // The 1920x1080 display is scaled by two thirds to 1280x720, and the saved picture must have
    // the size that is printed.
    EXPECT_NE(r.out.find(" frames in 2.0 s, 1280x720 → p.png\n"), std::string::npos) << r.out;
    ASSERT_TRUE(fs::exists(work.path() / "p.png"));
    EXPECT_EQ(png_size(work.path() / "p.png"), std::make_pair(1280u, 720u));
}

TEST(PreviewCommand, NoCameraAndNoTime) {
    auto x = test_support::XServer::shared(test_support::XServerOptions(640, 480));
    ASSERT_TRUE(x) << x.error().joined();
    TempDir home, work;
    if (!has_camera()) {
        auto cam = run_vellamor({"preview", "--camera", "default", "-o", "c.png"}, home.path(), work.path(), (*x)->env());
        EXPECT_EQ(cam.status, 1);
        EXPECT_NE(cam.err.find("no camera found (see `vellamor devices`)"), std::string::npos) << cam.err;
    }
    // Zero seconds is within the accepted range, so the command runs, but no frame arrives in that
    // time. It must fail and write no picture.
    auto zero = run_vellamor({"preview", "--secs", "0", "-o", "z.png"}, home.path(), work.path(), (*x)->env());
    EXPECT_EQ(zero.status, 1);
    EXPECT_NE(zero.err.find("no preview frames"), std::string::npos) << zero.err;
    EXPECT_FALSE(fs::exists(work.path() / "z.png"));
}

}  // namespace
