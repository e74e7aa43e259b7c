// Thumbnails of real packages: rendered at the chosen time like `vellamor
// frame` renders it, kept in thumb.png and reused while fresh.
#include "app/home/thumbs.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "engine/scene.h"
#include "main/run_binary.h"
#include "project/package.h"
#include "project/project.h"
#include "render/gpu_fixture.h"
#include "render/png_write.h"
#include "synth/synth.h"
#include "test_support/run_command.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace home = app::home;

void set_time(const fs::path& p, int64_t sec) {
    timespec ts[2] = {{time_t(sec), 0}, {time_t(sec), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, 0), 0) << p;
}

class Thumbnail : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_GPU();
        pkg = tmp.path() / "Synthetic.vellamor";
        ASSERT_TRUE(synth::write_package(pkg, 640, 360, 3.0));
    }
    test_support::TempDir tmp;
    fs::path pkg;
};

// The mean PSNR of two pictures as ffmpeg measures it (dB; 99 when equal).
double psnr(const fs::path& a, const fs::path& b) {
    auto [status, out] = test_support::run_command(
        {"ffmpeg", "-v", "error", "-i", a.string(), "-i", b.string(), "-lavfi", "psnr=stats_file=-", "-f", "null", "-"});
    if (status != 0) return -1;
    const auto at = out.find("psnr_avg:");
    if (at == std::string::npos) return -1;
    const std::string value = out.substr(at + 9, out.find(' ', at) - at - 9);
    return value == "inf" ? 99 : std::stod(value);
}

TEST_F(Thumbnail, MatchesTheRenderedFrameAtItsTime) {
    auto image = home::thumbnail(pkg);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->height, home::kThumbHeight);
    ASSERT_TRUE(fs::exists(pkg / "thumb.png"));
    auto stored = render::Image::from_png(pkg / "thumb.png");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->width, image->width);

    // The time the thumbnail chose, rendered by the command line.
    auto loaded = project::Package(pkg).load();
    ASSERT_TRUE(loaded);
    engine::scene::Scene scene(loaded->project, loaded->recording, 30.0);
    const double t = home::thumbnail_time(scene.time_map, loaded->project.timeline.zooms);
    const fs::path frame = tmp.path() / "frame.png";
    auto r = test_support::run_vellamor({"frame", pkg.string(), "--time", fmt::format("{}", t / 1000), "--height",
                                         "270", "-o", frame.string()},
                                        tmp.path(), tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // As wide as the project's canvas at 270 pixels, as the command draws it.
    EXPECT_EQ(render::Image::from_png(frame)->width, image->width);
    const double db = psnr(pkg / "thumb.png", frame);
    EXPECT_GE(db, 30.0) << "at " << t << " ms";
}

TEST_F(Thumbnail, AFreshStoredPictureIsUsedAndAStaleOrBrokenOneRenderedAnew) {
    // A stored picture as new as project.json is used as it is, whatever its size.
    const std::vector<uint8_t> red(10 * 10 * 4, 255);
    ASSERT_TRUE(render::write_png(pkg / "thumb.png", 10, 10, red));
    set_time(pkg / "project.json", 1'700'000'000);
    set_time(pkg / "thumb.png", 1'700'000'000);
    auto image = home::thumbnail(pkg);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 10u);

    // project.json edited later: a new render replaces the file.
    set_time(pkg / "project.json", 1'700'000'100);
    image = home::thumbnail(pkg);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->height, 270u);
    EXPECT_EQ(render::Image::from_png(pkg / "thumb.png")->height, 270u);

    // A newer thumb.png that does not decode is rendered anew too.
    std::ofstream(pkg / "thumb.png", std::ios::trunc) << "not a picture";
    set_time(pkg / "thumb.png", 1'800'000'000);
    image = home::thumbnail(pkg);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->height, 270u);
    EXPECT_TRUE(render::Image::from_png(pkg / "thumb.png"));

    // Without project.json the stored picture counts; a missing one is rendered.
    fs::remove(pkg / "project.json");
    ASSERT_TRUE(render::write_png(pkg / "thumb.png", 10, 10, red));
    EXPECT_EQ(home::thumbnail(pkg)->width, 10u);
    fs::remove(pkg / "thumb.png");
    image = home::thumbnail(pkg);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->height, 270u);
}

TEST_F(Thumbnail, ALinkInPlaceOfThumbPngIsReplacedNotFollowed) {
    const fs::path outside = tmp.path() / "outside.txt";
    std::ofstream(outside) << "keep me";
    fs::create_symlink(outside, pkg / "thumb.png");
    set_time(pkg / "project.json", 2'000'000'000);  // newer than the link's target
    auto image = home::thumbnail(pkg);
    ASSERT_TRUE(image);
    std::ifstream in(outside);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "keep me");
    EXPECT_FALSE(fs::is_symlink(pkg / "thumb.png"));
}

TEST_F(Thumbnail, APackageThatCannotBeLoadedOrHasNoMovieGetsNone) {
    EXPECT_FALSE(home::thumbnail(tmp.path() / "Missing.vellamor"));
    fs::remove(pkg / "recording" / "screen.mov");
    EXPECT_FALSE(home::thumbnail(pkg));
}

}  // namespace
