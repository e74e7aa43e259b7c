// Finishing the package: the raw log on the recording clock, the metadata,
// and the first project with the default preset and the camera style.
#include "recorder/finish.h"

#include <gtest/gtest.h>

#include <fstream>

#include "project/presets.h"
#include "project/project.h"
#include "project/style.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using recorder::PackageFacts;
using recorder::input::InputLog;
using recorder::input::MouseKind;
using recorder::input::RawKey;
using recorder::input::RawMouse;
namespace rec = project::recording;

// Host clock time of the first frame, in seconds. Without pauses, a movie time is (host − 5.0) ×
// 1000 ms, so host 6.0 becomes 1000.
constexpr double kT0 = 5.0;

// The origin and scale decide where samples land: host (150, 60) becomes ((150 − 100) × 2, (60 −
// 50) × 2) = (100, 20). The pixel size agrees with the bounds: 1440 × 2 = 2880 and 900 × 2 = 1800.
PackageFacts facts() {
    PackageFacts f;
    f.fps = 30;
    f.bounds = {100, 50, 1440, 900};
    f.scale = 2;
    f.width = 2880;
    f.height = 1800;
    return f;
}

// The default position is the origin of the bounds in facts(), so tests that care about time alone
// can leave it out.
RawMouse mouse(double t, MouseKind k = MouseKind::Move, double x = 100, double y = 50) { return {t, x, y, 0, 0, k}; }

std::vector<double> times(const std::vector<rec::MouseEvent>& v) {
    std::vector<double> out;
    for (const auto& e : v) out.push_back(e.t);
    return out;
}

TEST(FinishPackage, DerivedTimesTakeOffEndedPausesAndDropPausedOnes) {
    // The second pause never ended, so everything from 20.0 on counts as paused.
    const std::vector<recorder::PauseSpan> pauses{{10.0, 12.0}, {20.0, std::nullopt}};
    struct Case {
        double host;
        std::optional<double> ms;
    };
    // The end of a pause already counts as recording: 12.0 gives (12 − 5 − 2) × 1000 = 5000. A
    // time before the first frame stays negative here (4.0 gives −1000), because dropping or
    // moving such samples is left to the callers.
    for (const Case c : {Case{6.0, 1000.0}, Case{11.0, std::nullopt}, Case{12.0, 5000.0}, Case{13.5, 6500.0},
                         Case{25.0, std::nullopt}, Case{4.0, -1000.0}}) {
        const auto got = recorder::derived_ms(c.host, kT0, pauses);
        // This has to stop the test on a mismatch, since the check below dereferences both values.
        ASSERT_EQ(got.has_value(), c.ms.has_value()) << c.host;
        if (got) {
            EXPECT_NEAR(*got, *c.ms, 1e-9) << c.host;
        }
    }
}

TEST(FinishPackage, MouseSamplesBeforeTheFirstFrameAndAfterTheEnd) {
    struct Case {
        const char* what;
        std::vector<RawMouse> samples;
        std::vector<double> kept;  // ms
    };
    // The first frame is at host 5.0 and the length is 10000 ms, so the movie ends at host 15.0.
    // In the first row 4.99 lies 10 ms early and is moved to 0, giving the pointer a starting
    // position, while the older 4.5 is dropped. A release is not moved to the start, as its press
    // is not in the movie. In the last row 15.04 maps to 10040 and is kept although it is past the
    // end.
    const Case cases[] = {
        {"the sample just before the movie becomes t = 0",
         {mouse(4.5), mouse(4.99), mouse(5.5)}, {0.0, 500.0}},
        {"unless it is a release", {mouse(4.5), mouse(4.99, MouseKind::Up), mouse(5.5)}, {500.0}},
        {"all before: the last at t = 0", {mouse(3.0), mouse(4.0), mouse(4.9)}, {0.0}},
        {"40 ms after the end kept, 60 ms dropped", {mouse(5.0), mouse(15.04), mouse(15.06)}, {0.0, 10040.0}},
    };
    for (const auto& c : cases) {
        InputLog log;
        log.mouse = c.samples;
        const auto got = times(recorder::mouse_events(facts(), log, kT0, 10000));
        ASSERT_EQ(got.size(), c.kept.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.kept[i], 1e-6) << c.what;
    }
}

TEST(FinishPackage, PausedSamplesAreDroppedAndLaterOnesShifted) {
    auto f = facts();
    f.pauses = {{10.0, 12.0}};
    InputLog log;
    // The first sample falls inside the pause and disappears. The second sits exactly on its end
    // and maps to 5000 ms; the third loses the same two seconds and maps to 6500 ms.
    log.mouse = {mouse(11.0), mouse(12.0), mouse(13.5, MouseKind::Down, 150, 60)};
    const auto got = recorder::mouse_events(f, log, kT0, 20000);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NEAR(got[0].t, 5000, 1e-6);
    EXPECT_NEAR(got[1].t, 6500, 1e-6);
    EXPECT_EQ(got[1].kind, rec::MouseKind::Down);
    EXPECT_DOUBLE_EQ(got[1].x, 100);  // (150 − 100) × 2
    EXPECT_DOUBLE_EQ(got[1].y, 20);
}

TEST(FinishPackage, AWindowThatMovedPlacesEachSampleByWhereItWasThen) {
    auto f = facts();
    // With this set, the origin comes from the logged window positions and not from the fixed
    // bounds.
    f.window = true;
    InputLog log;
    // The window moves 100 to the right at 8.0 and the pointer moves along with it, so all three
    // samples hit the same spot in the window: (250 − 200) × 2 = 100 before the move and (350 −
    // 300) × 2 = 100 after it.
    log.bounds = {{6.0, {200, 100, 800, 600}}, {8.0, {300, 100, 800, 600}}};
    log.mouse = {mouse(5.5, MouseKind::Move, 250, 150), mouse(7.0, MouseKind::Move, 250, 150),
                 mouse(9.0, MouseKind::Move, 350, 150)};
    const auto got = recorder::mouse_events(f, log, kT0, 10000);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_DOUBLE_EQ(got[0].x, 100);  // before the first sample: the first one's origin
    EXPECT_DOUBLE_EQ(got[1].x, 100);
    EXPECT_DOUBLE_EQ(got[2].x, 100);
    EXPECT_DOUBLE_EQ(got[2].y, 100);
}

TEST(FinishPackage, KeysKeepOnlyTheRecordedSpan) {
    InputLog log;
    // Keys get no leeway at either end: 4.9 is dropped and not moved to 0, and 15.001 is dropped
    // for being 1 ms late. Exactly 15.0 is still inside.
    log.keys = {RawKey{"A", 4.9, 0, true, 0}, RawKey{"A", 5.2, 0, true, 1}, RawKey{"B", 15.0, 11, false, 0},
                RawKey{"C", 15.001, 8, true, 0}};
    const auto got = recorder::key_events(facts(), log, kT0, 10000);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NEAR(got[0].t, 200, 1e-6);
    EXPECT_EQ(got[0].mods, 1);
    EXPECT_EQ(got[1].key, "B");
    EXPECT_FALSE(got[1].down);
}

TEST(FinishPackage, MetadataByKind) {
    auto f = facts();
    f.mic = true;
    f.system_audio = true;
    // The camera's first frame came at 5.25, a quarter of a second after the screen's, hence the
    // offset of 250 ms.
    auto m = recorder::recording_meta(f, true, 5.25, kT0, 1234);
    EXPECT_EQ(m.version, 1u);
    EXPECT_EQ(m.duration_ms, 1234);
    EXPECT_EQ(m.screen.file, "screen.mov");
    EXPECT_EQ(m.screen.fps, 30);
    ASSERT_TRUE(m.camera);
    EXPECT_NEAR(m.camera->offset_ms, 250, 1e-9);
    EXPECT_EQ(m.camera->width, 1280u);
    ASSERT_TRUE(m.mic && m.system_audio);
    // System audio takes the first track when both are recorded and pushes the microphone to the
    // second. Alone, the microphone moves down to track 0, as checked further on.
    EXPECT_EQ(m.mic->track, 1u);
    EXPECT_EQ(m.system_audio->track, 0u);
    f.system_audio = false;
    m = recorder::recording_meta(f, false, std::nullopt, kT0, 1234);
    EXPECT_FALSE(m.camera);
    EXPECT_EQ(m.mic->track, 0u);
    EXPECT_FALSE(m.system_audio);
    // Both audio flags are still on at this point, yet a device recording lists neither track.
    f.kind = rec::SourceKind::Device;
    f.app_name = "iPhone";
    f.system_audio = true;
    m = recorder::recording_meta(f, false, std::nullopt, kT0, 1234);
    EXPECT_FALSE(m.mic);
    EXPECT_FALSE(m.system_audio);
    EXPECT_EQ(m.app_name, "iPhone");
}

TEST(FinishPackage, WritesTheFilesAndAProjectWithThePresetAndTheCameraStyle) {
    test_support::TempHome home;
    project::model::Style preset;
    // The preset and the camera style disagree on the camera size (0.2 against 0.5), so the loaded
    // project shows which one won.
    preset.default_zoom = 1.8;
    preset.camera.size = 0.2;
    ASSERT_TRUE(project::presets::save_in(project::presets::dir(), "Mine", preset, std::nullopt));
    ASSERT_TRUE(project::presets::set_default_in(project::presets::dir(), "Mine"));

    const fs::path pkg_dir = home.path() / "Take.vellamor";
    fs::create_directories(pkg_dir / "recording");
    project::Package pkg(pkg_dir);
    auto f = facts();
    project::model::CameraStyle cam;
    cam.hide = true;
    cam.mirror = true;
    cam.size = 0.5;
    f.camera_style = cam;
    InputLog log;
    log.mouse = {mouse(5.5, MouseKind::Down), mouse(5.6, MouseKind::Up), mouse(8.0, MouseKind::Down),
                 mouse(8.1, MouseKind::Up)};
    log.cursors = {rec::CursorImage{0, std::nullopt, {0.1, 0.1}, {16, 16}, "arrow"}};
    // There is no camera start time, so the package has no camera even though a camera style was
    // given.
    ASSERT_TRUE(recorder::write_package(pkg, f, log, kT0, std::nullopt, 10000));
    for (const char* name : {"meta.json", "mouse.json", "keys.json", "cursors.json"})
        EXPECT_TRUE(fs::exists(pkg.rec(name))) << name;
    auto loaded = pkg.load_project();
    ASSERT_TRUE(loaded) << loaded.error().joined();
    EXPECT_EQ(loaded->name, "Take");
    // Without this the loop below would pass on an empty list.
    ASSERT_FALSE(loaded->timeline.zooms.empty());
    for (const auto& z : loaded->timeline.zooms) EXPECT_DOUBLE_EQ(z.scale, 1.8);
    // The camera style had hide set, but the project does not take it over; mirror and size are
    // taken.
    EXPECT_FALSE(loaded->style.camera.hide);
    EXPECT_TRUE(loaded->style.camera.mirror);
    EXPECT_DOUBLE_EQ(loaded->style.camera.size, 0.5);
    auto recording = pkg.load_recording();
    ASSERT_TRUE(recording);
    EXPECT_FALSE(recording->meta.camera);  // no camera.mov
    EXPECT_EQ(recording->cursors.size(), 1u);
    EXPECT_EQ(recording->mouse.size(), 4u);
}

}  // namespace
