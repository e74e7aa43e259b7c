// The start view drawn by the snapshot harness, against golden pictures:
// empty in both schemes, with a library of synthetic recordings (their
// thumbnails stored beforehand), with the Window source, and with the
// recent-recordings popup open, and with the synthetic live preview, camera
// bubble and meters.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "app/home/thumbs.h"
#include "main/run_binary.h"
#include "render/gpu_fixture.h"
#include "synth/synth.h"
#include "test_support/golden.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class StartViewSnapshot : public ::testing::Test {
protected:
    StartViewSnapshot() { fs::create_directories(projects()); }
    void SetUp() override { REQUIRE_GPU(); }
    fs::path projects() const { return home.path() / "Projects"; }

    std::optional<test_support::Rgba> picture(std::vector<std::string> args) {
        const fs::path out = home.path() / "shot.png";
        fs::remove(out);
        args.insert(args.begin(), {"snapshot", "-o", out.string()});
        auto r = test_support::run_vellamor(args, home.path(), home.path(),
                                            {"DISPLAY=", "VELLAMOR_OUTPUT_DIR=" + projects().string()});
        EXPECT_EQ(r.status, 0) << r.err;
        return test_support::read_png(out);
    }

    // Three synthetic recordings, an hour apart, their thumbnails stored.
    void library() {
        const int64_t now = int64_t(std::time(nullptr));
        int i = 0;
        for (const char* name : {"Product tour", "Bug report", "Onboarding"}) {
            const fs::path pkg = projects() / (std::string(name) + ".vellamor");
            ASSERT_TRUE(synth::write_package(pkg, 640, 360, 2.0 + i));
            ASSERT_TRUE(app::home::thumbnail(pkg));
            const int64_t when = now - 3600 * (i + 1) - 600;
            timespec ts[2] = {{time_t(when), 0}, {time_t(when), 0}};
            utimensat(AT_FDCWD, (pkg / "project.json").c_str(), ts, 0);
            utimensat(AT_FDCWD, (pkg / "thumb.png").c_str(), ts, 0);
            ++i;
        }
    }
    test_support::TempDir home;
};

TEST_F(StartViewSnapshot, EmptyDarkAndLight) {
    auto dark = picture({});
    ASSERT_TRUE(dark);
    EXPECT_TRUE(test_support::matches_golden("home/start-empty-dark", *dark));
    auto light = picture({"--light"});
    ASSERT_TRUE(light);
    EXPECT_TRUE(test_support::matches_golden("home/start-empty-light", *light));
}

TEST_F(StartViewSnapshot, WithALibraryAndTheRecentsPopup) {
    library();
    auto list = picture({});
    ASSERT_TRUE(list);
    EXPECT_TRUE(test_support::matches_golden("home/start-library", *list));
    auto popup = picture({"--recents"});
    ASSERT_TRUE(popup);
    EXPECT_TRUE(test_support::matches_golden("home/start-recents", *popup));
}

// With no other window on the display the Window source shows the sample
// window chosen, its long label cut in the box.
TEST_F(StartViewSnapshot, TheWindowSourceWithoutAWindowShowsTheSampleOne) {
    auto shot = picture({"--window", "--light"});
    ASSERT_TRUE(shot);
    EXPECT_TRUE(test_support::matches_golden("home/start-window-light", *shot));
}

TEST_F(StartViewSnapshot, TheSyntheticLivePreviewCameraAndMeters) {
    auto dark = picture({"--live", "synthetic"});
    ASSERT_TRUE(dark);
    EXPECT_TRUE(test_support::matches_golden("home/start-live-synthetic-dark", *dark));
    auto light = picture({"--live", "synthetic", "--light"});
    ASSERT_TRUE(light);
    EXPECT_TRUE(test_support::matches_golden("home/start-live-synthetic-light", *light));
}

}  // namespace
