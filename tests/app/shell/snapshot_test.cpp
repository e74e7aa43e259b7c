// The interface snapshot, headless (no display), against golden pictures.
#include <gtest/gtest.h>

#include "main/run_binary.h"
#include "test_support/golden.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The part of a picture inside a rectangle of pixels.
test_support::Rgba crop(const test_support::Rgba& p, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    // The right and bottom edges are exclusive: each row is copied as the run from the pixel at x0
    // up to the one before x1, so 900 to 1740 gives 840 columns. The bounds are unsigned and not
    // checked here, so callers must pass a rectangle that lies inside the picture with x0 < x1 and
    // y0 < y1.
    test_support::Rgba out{x1 - x0, y1 - y0, {}};
    for (uint32_t y = y0; y < y1; ++y) out.px.insert(out.px.end(), p.at(x0, y), p.at(x1, y));
    return out;
}

class Snapshot : public ::testing::Test {
protected:
    // The folder has to exist before a run, because each snapshot is given it as
    // VELLAMOR_OUTPUT_DIR.
    Snapshot() { fs::create_directories(home.path() / "Projects"); }
    // The list is taken by value, so putting the subcommand in front leaves the caller's list
    // alone. Together with picture() the command line becomes `snapshot -o <home>/shot.png
    // --light`.
    test_support::RunResult snap(std::vector<std::string> args) {
        args.insert(args.begin(), "snapshot");
        return test_support::run_vellamor(args, home.path(), home.path(),
                                          {"DISPLAY=", "VELLAMOR_OUTPUT_DIR=" + (home.path() / "Projects").string()});
    }
    // Runs the snapshot into a file and reads it back.
    std::optional<test_support::Rgba> picture(std::vector<std::string> args) {
        const fs::path out = home.path() / "shot.png";
        // Calls within one test share this path. Without the removal, a run that wrote nothing
        // would hand back the picture of the call before it.
        fs::remove(out);
        args.insert(args.begin(), {"-o", out.string()});
        auto r = snap(args);
        // EXPECT is used because the ASSERT macros need a function that returns void. Callers
        // therefore check the returned optional before they use the picture.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, out.string() + "\n");
        return test_support::read_png(out);
    }
    test_support::TempDir home;
};

TEST_F(Snapshot, TheStartViewInTheDarkThemeAtTwoPixelsPerPoint) {
    auto p = picture({});
    ASSERT_TRUE(p);
    // 2640 by 1680 pixels is a window of 1320 by 840 points, doubled.
    ASSERT_EQ(p->width, 2640u);
    ASSERT_EQ(p->height, 1680u);
    // Five pixels in from the left and five up from the bottom (1680 - 5), where the plain
    // background shows; 43, 43, 45 is 0x2b2b2d.
    const uint8_t* corner = p->at(5, 1675);
    EXPECT_EQ((std::vector<int>{corner[0], corner[1], corner[2]}), (std::vector<int>{43, 43, 45}));
    EXPECT_TRUE(test_support::matches_golden("shell/start-view", *p));
}

TEST_F(Snapshot, TheLightThemeClearsToTheLightBackground) {
    auto p = picture({"--light", "--size", "800x600"});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width, 1600u);
    EXPECT_EQ(p->height, 1200u);
    const uint8_t* corner = p->at(5, 1195);
    EXPECT_EQ((std::vector<int>{corner[0], corner[1], corner[2]}), (std::vector<int>{246, 246, 246}));
}

TEST_F(Snapshot, SizesThatDoNotParseGiveTheDefaultWindow) {
    // The first has no "x" and the second no height. Both fall back to 1320 points, so 2640
    // pixels, and the run still succeeds.
    for (const char* size : {"800*600", "800x"}) {
        auto p = picture({"--size", size});
        ASSERT_TRUE(p);
        EXPECT_EQ(p->width, 2640u) << size;
    }
    // A capital X separates the two numbers as well, so 400 by 300 points becomes 800 by 600
    // pixels.
    auto p = picture({"--size", "400X300"});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width, 800u);
    EXPECT_EQ(p->height, 600u);
}

TEST_F(Snapshot, RefusedRequests) {
    auto tab = snap({"-o", (home.path() / "t.png").string(), "--tab", "nope"});
    EXPECT_EQ(tab.status, 1);
    EXPECT_EQ(tab.err, "Error: unknown tab\n");
    auto big = snap({"-o", (home.path() / "b.png").string(), "--size", "12000x100"});
    EXPECT_EQ(big.status, 1);
    // The refusal counts pixels, not points: 12000x100 doubles to 24000×200. The limit that
    // follows depends on the GPU, so the text is matched only up to that number.
    EXPECT_NE(big.err.find("Error: a snapshot of 24000×200 pixels is larger than the GPU's largest texture side of"),
              std::string::npos)
        << big.err;
    auto jpg = snap({"-o", (home.path() / "s.jpg").string()});
    EXPECT_EQ(jpg.status, 1);
    EXPECT_FALSE(fs::exists(home.path() / "t.png"));
}

TEST_F(Snapshot, GoldenSplashAndWhatsNew) {
    auto splash = picture({"--splash", "0.5"});
    ASSERT_TRUE(splash);
    EXPECT_TRUE(test_support::matches_golden("shell/splash-0.5", *splash));
    auto dark = picture({"--whats-new"});
    ASSERT_TRUE(dark);
    EXPECT_TRUE(test_support::matches_golden("shell/whats-new-dark", *dark));
    auto light = picture({"--whats-new", "--light"});
    ASSERT_TRUE(light);
    EXPECT_TRUE(test_support::matches_golden("shell/whats-new-light", *light));
}

// The forms are compared inside their own frames (centred in the window), so
// the views behind them can change without touching these goldens.
TEST_F(Snapshot, TheFeedbackFormWithItsSample) {
    auto plain = picture({});
    auto p = picture({"--feedback"});
    ASSERT_TRUE(p && plain);
    ASSERT_EQ(p->width, 2640u);
    // Behind the form the window is dimmed.
    EXPECT_LT(p->at(5, 1675)[0], plain->at(5, 1675)[0]);
    // The rectangle is 840 by 480 pixels around (1320, 840), the centre of the 2640 by 1680
    // picture.
    EXPECT_TRUE(test_support::matches_golden("shell/feedback-form", crop(*p, 900, 600, 1740, 1080)));
}

TEST_F(Snapshot, TheShareWindowOverTheEditor) {
    const fs::path pkg = home.path() / "Projects" / "Demo.vellamor";
    auto made = test_support::run_vellamor({"synth", pkg.string(), "--duration", "2", "--width", "640", "--height",
                                            "400"},
                                           home.path(), home.path(), {"DISPLAY="});
    // The share window needs a real project, so a failed synth ends the test here with its error
    // text.
    ASSERT_EQ(made.status, 0) << made.err;
    auto p = picture({"--share", pkg.string()});
    ASSERT_TRUE(p);
    EXPECT_TRUE(test_support::matches_golden("shell/share-window", crop(*p, 905, 665, 1735, 1010)));
    // Without a project there is no editor and no share window.
    auto none = picture({"--share"});
    auto plain = picture({});
    ASSERT_TRUE(none && plain);
    // Every pixel is compared: `--share` on its own must draw exactly the start view.
    EXPECT_EQ(none->px, plain->px);
}

TEST_F(Snapshot, TheSplashWithAProjectDrawsOnlyTheSplash) {
    auto with = picture({"--splash", "0.5", (home.path() / "missing.vellamor").string()});
    ASSERT_TRUE(with);  // the project is never opened
    // The same golden as the splash without a project, so a project argument may not change a
    // pixel.
    EXPECT_TRUE(test_support::matches_golden("shell/splash-0.5", *with));
}

}  // namespace
