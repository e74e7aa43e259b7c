// The recorder request made from the settings, and the self-test's.
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/home/recording.h"

namespace {

using app::home::Settings;
using app::home::SourceKind;
using Kind = recorder::RecordTarget::Kind;

TEST(RecordingOptions, TheTargetFollowsTheSourceAndFallsBackToTheDisplay) {
    struct Case {
        const char* name;
        SourceKind source;
        std::optional<uint32_t> window;
        std::optional<std::string> device;
        Kind kind;
    };
    const Case cases[] = {
        {"display", SourceKind::Display, 99u, "X", Kind::Display},
        {"window", SourceKind::Window, 99u, std::nullopt, Kind::Window},
        {"no window", SourceKind::Window, std::nullopt, std::nullopt, Kind::Display},
        {"area", SourceKind::Area, std::nullopt, std::nullopt, Kind::Area},
        {"device", SourceKind::Device, std::nullopt, "X", Kind::Device},
        {"no device", SourceKind::Device, std::nullopt, std::nullopt, Kind::Display},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        s.source = c.source;
        s.display = 3;
        s.window = c.window;
        s.ios_device = c.device;
        s.area = {10, 20, 640, 400};
        const auto o = app::home::options_for(s);
        EXPECT_EQ(o.target.kind, c.kind);
        switch (c.kind) {
            case Kind::Display: EXPECT_EQ(o.target.display, 3u); break;
            case Kind::Window: EXPECT_EQ(o.target.window, 99u); break;
            case Kind::Area:
                EXPECT_EQ(o.target.display, 3u);
                EXPECT_EQ(o.target.x, 10);
                EXPECT_EQ(o.target.y, 20);
                EXPECT_EQ(o.target.w, 640);
                EXPECT_EQ(o.target.h, 400);
                break;
            case Kind::Device: EXPECT_EQ(o.target.device, "X"); break;
            case Kind::Pattern: ADD_FAILURE(); break;
        }
    }
}

TEST(RecordingOptions, InputsSwitchesAndFolderComeFromTheSettings) {
    Settings s;
    s.projects_dir = "/videos";
    s.mic = true;
    s.camera = true;
    s.camera_id = "usb-cam";
    s.fps = 30;
    s.system_audio = false;
    s.keys = false;
    s.hide_desktop_icons = true;
    s.hide_dock = true;
    auto o = app::home::options_for(s);
    EXPECT_EQ(o.dir, "/videos");
    EXPECT_FALSE(o.name);
    ASSERT_TRUE(o.mic);
    EXPECT_FALSE(*o.mic);  // the default microphone
    ASSERT_TRUE(o.camera);
    EXPECT_EQ(*o.camera, "usb-cam");
    EXPECT_EQ(o.fps, 30u);
    EXPECT_FALSE(o.system_audio);
    EXPECT_FALSE(o.keys);
    EXPECT_TRUE(o.hide_icons);
    EXPECT_TRUE(o.hide_dock);
    EXPECT_TRUE(o.exclude_own_audio);
    ASSERT_TRUE(o.camera_style);
    EXPECT_EQ(*o.camera_style, s.camera_style);

    s.mic = false;
    s.mic_id = "alsa_input.usb";
    s.camera = false;
    o = app::home::options_for(s);
    EXPECT_FALSE(o.mic);
    EXPECT_FALSE(o.camera);
    s.mic = true;
    o = app::home::options_for(s);
    EXPECT_EQ(*o.mic, "alsa_input.usb");
}

TEST(RecordingOptions, TheSelfTestRecordsThePatternUnlessAskedForTheRealScreen) {
    Settings s;
    s.mic = true;
    s.camera = true;
    s.source = SourceKind::Window;
    s.window = 5u;
    ::unsetenv("VELLAMOR_SELFTEST_REAL");
    ::unsetenv("TARVEN_SELFTEST_REAL");
    auto o = app::home::selftest_options(s);
    EXPECT_EQ(o.name, "Selftest");
    EXPECT_EQ(o.target.kind, Kind::Pattern);
    EXPECT_FALSE(o.mic);
    EXPECT_FALSE(o.camera);
    EXPECT_FALSE(o.camera_style);
    EXPECT_EQ(o.fps, 60u);
    EXPECT_FALSE(o.system_audio || o.keys || o.hide_icons || o.hide_dock);
    EXPECT_TRUE(o.exclude_own_audio);
    ::setenv("TARVEN_SELFTEST_REAL", "", 1);
    o = app::home::selftest_options(s);
    EXPECT_EQ(o.target.kind, Kind::Display);
    EXPECT_EQ(o.target.display, 0u);
    ::unsetenv("TARVEN_SELFTEST_REAL");
}

}  // namespace
