// The recorder request made from the settings, and the self-test's.
#include <cstdlib>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/home/recording.h"
#include "app/home/size_controls.h"
#include "app/home/window_picker.h"
#include "app/shell/app.h"

namespace {

using app::home::Settings;
using app::home::SourceKind;
using Kind = recorder::RecordTarget::Kind;

// Options are built from each row's settings, then only the fields that belong to the expected
// kind are checked. A window or device source with nothing chosen still gives a target that can be
// recorded, namely the display.
TEST(RecordingOptions, TheTargetFollowsTheSourceAndFallsBackToTheDisplay) {
    struct Case {
        const char* name;
        SourceKind source;
        std::optional<uint32_t> window;
        std::optional<std::string> device;
        Kind kind;
    };
    // The first row carries a window and a device left over from earlier choices; the source
    // decides, not which values happen to be set.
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
        // Set in every row, so that the two fallback rows also prove which display is recorded,
        // not just that one is.
        s.display = 3;
        s.window = c.window;
        s.ios_device = c.device;
        s.area = {10, 20, 640, 400};
        const auto o = app::home::options_for(s);
        EXPECT_EQ(o.target.kind, c.kind);
        // No row expects Pattern, so reaching it is a failure: ordinary settings must not lead to
        // the test pattern. With no default label, compilers can warn when a kind is added.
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
    // Two optionals, one inside the other: the outer says whether a microphone is recorded at all,
    // the inner which one. Switched on with no id chosen, the outer is set and the inner empty.
    ASSERT_TRUE(o.mic);
    EXPECT_FALSE(*o.mic);  // the default microphone
    ASSERT_TRUE(o.camera);
    EXPECT_EQ(*o.camera, "usb-cam");
    EXPECT_EQ(o.fps, 30u);
    EXPECT_FALSE(o.system_audio);
    EXPECT_FALSE(o.keys);
    EXPECT_TRUE(o.hide_icons);
    EXPECT_TRUE(o.hide_dock);
    // Not taken from a setting: it is on although system audio was switched off above.
    EXPECT_TRUE(o.exclude_own_audio);
    ASSERT_TRUE(o.camera_style);
    EXPECT_EQ(*o.camera_style, s.camera_style);

    // The switch rules over the stored id. With an id but the switch off nothing is recorded, and
    // the id is used again as soon as the switch is back on.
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
    // The settings ask for a microphone, a camera and a window so that the checks show the
    // self-test overriding them, not just finding them unset.
    Settings s;
    s.mic = true;
    s.camera = true;
    s.source = SourceKind::Window;
    s.window = 5u;
    ::unsetenv("VELLAMOR_SELFTEST_REAL");
    ::unsetenv("TARVEN_SELFTEST_REAL");
    // The variables are cleared first, since one inherited from the shell would change the target.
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
    // The settings are unchanged, yet the target is now display 0 and not window 5: the variable
    // swaps the pattern for the screen without letting the chosen source in.
    o = app::home::selftest_options(s);
    EXPECT_EQ(o.target.kind, Kind::Display);
    EXPECT_EQ(o.target.display, 0u);
    ::unsetenv("TARVEN_SELFTEST_REAL");
}

// The start view's "Resize" goes through the window control: the note under
// the size line says what the window took, or why it failed, and the device
// lists are read again.
TEST(HomeActions, AResizeSetsTheNoteAndReloadsTheDevices) {
    // A copy of the shared control, put back at the end, because the loop replaces its resize
    // function with one that refers to the loop's own variables.
    app::home::WindowControl kept = app::home::window_control();
    struct Case {
        const char* name;
        std::optional<std::pair<double, double>> took;  // none: the control fails
        std::optional<std::string> note;
    };
    // 599.5 rounds up to 600 and 800.4 down to 800, so that row counts as the size asked for. In
    // the last row the error's context comes before its message, joined by a colon.
    const Case cases[] = {
        {"the size asked for", std::pair{800.0, 600.0}, std::nullopt},
        {"rounded to the size asked for", std::pair{800.4, 599.5}, std::nullopt},
        {"limited by the app", std::pair{640.0, 600.0}, "The app limited the window to 640 × 600"},
        {"gone", std::nullopt, "resizing: that window is no longer on screen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so the count of one below is for a single action.
        std::vector<std::tuple<uint32_t, double, double>> calls;
        app::home::window_control().resize = [&](uint32_t id, double w, double h)
            -> util::Result<std::pair<double, double>> {
            calls.emplace_back(id, w, h);
            if (!c.took) return util::fail(util::Error("that window is no longer on screen").context("resizing"));
            return *c.took;
        };
        app::App a;
        app::home::install(a);
        app::home::WindowEntry fake;
        // An entry that no real listing should hold. If it is still there after the action, the
        // lists were not read again.
        fake.id = 0xDEADu;
        fake.label = "Nobody — nothing";
        a.devices.windows = {fake};
        // Put there so that a case expecting no note proves the old one was cleared.
        app::home::set_resize_note("an old note");
        ASSERT_TRUE(a.home_action_hook);
        a.home_action_hook(a, app::HomeAction::ResizeWindow{7, 800, 600});
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], std::make_tuple(7u, 800.0, 600.0));
        EXPECT_EQ(app::home::resize_note(), c.note);
        // Passes on an empty list as well, so the test does not need any open window.
        for (const auto& w : a.devices.windows) EXPECT_NE(w.id, 0xDEADu) << "the lists were not read again";
    }
    // Both the control and the note outlive the test, so later tests would otherwise see what this
    // one left.
    app::home::window_control() = kept;
    app::home::set_resize_note(std::nullopt);
}

}  // namespace
