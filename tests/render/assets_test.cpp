/*
 * Follows pictures from disk to texture: decoding into premultiplied pixels, turning a stored name
 * into a path that may be read, and the renderer's prepare, which brings its textures in line with
 * the style, the recording and the package folder. The prepare tests call it repeatedly on one
 * renderer, because what they check is the change between calls: what is loaded, kept, replaced or
 * dropped. Where two files compete, their pictures differ in size, so the reported size tells
 * which one was used.
 */
#include "render/assets.h"

#include <gtest/gtest.h>

#include <fstream>

#include "gpu_fixture.h"
#include "render/png_write.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using render::TexId;
using project::model::Background;

// Fills a picture with one straight-alpha colour and creates the parent folders first, so tests
// can name nested package paths directly. The ASSERT only leaves this helper: after a failed write
// the calling test still runs on.
void write_png(const fs::path& p, uint32_t w, uint32_t h, std::array<uint8_t, 4> rgba) {
    fs::create_directories(p.parent_path());
    std::vector<uint8_t> px;
    for (uint32_t i = 0; i < w * h; ++i) px.insert(px.end(), rgba.begin(), rgba.end());
    ASSERT_TRUE(render::write_png(p, w, h, px));
}

TEST(ImageDecode, PremultipliesAndChecksSizes) {
    test_support::TempDir dir;
    write_png(dir.path() / "half.png", 2, 2, {255, 0, 0, 128});
    auto img = render::Image::from_png(dir.path() / "half.png");
    ASSERT_TRUE(img) << img.error().joined();
    EXPECT_EQ(img->width, 2u);
    // The file holds straight red 255 at alpha 128, and decoding scales it to 255 * 128 / 255 =
    // 128. Alpha itself stays as it was.
    EXPECT_EQ(img->pixels[0], 128);
    EXPECT_EQ(img->pixels[3], 128);

    // Dimensions beyond the limit are refused before the pixels are allocated.
    write_png(dir.path() / "wide.png", render::kMaxDecodeSide + 1, 1, {0, 0, 0, 255});
    // The picture is a single row, so only its width, one past the limit, can cause the refusal.
    auto wide = render::Image::from_png(dir.path() / "wide.png");
    ASSERT_FALSE(wide);
    EXPECT_NE(wide.error().joined().find("larger than"), std::string::npos);

    fs::create_directories(dir.path() / "folder.png");
    EXPECT_FALSE(render::Image::from_png(dir.path() / "folder.png"));
    EXPECT_FALSE(render::Image::from_png(dir.path() / "missing.png"));
    std::ofstream(dir.path() / "bad.png") << "not a picture";
    EXPECT_FALSE(render::Image::from_png(dir.path() / "bad.png"));
    // from_png reads JPEG as well, despite its name, so broken bytes under that extension must
    // fail just as they do under .png.
    std::ofstream(dir.path() / "bad.jpg") << "not a picture";
    EXPECT_FALSE(render::Image::from_png(dir.path() / "bad.jpg"));
    EXPECT_FALSE(render::Image::from_png(dir.path() / "half.bmp"));
}

TEST(ImageDecode, ReadsJpegAndTiff) {
    test_support::TempDir dir;
    for (const char* name : {"p.jpg", "p.tiff"}) {
        auto out = dir.path() / name;
        // The quotes keep a temporary path with spaces as one shell argument.
        std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i color=c=0x2040ff:s=24x16 -frames:v 1 '" +
                          out.string() + "'";
        // GTEST_SKIP returns from the whole test, so if the JPEG cannot be written the TIFF is not
        // tried either.
        if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "ffmpeg cannot write " << name;
        auto img = render::Image::from_png(out);
        ASSERT_TRUE(img) << img.error().joined();
        EXPECT_EQ(img->width, 24u);
        EXPECT_EQ(img->height, 16u);
        // Pixel (12, 8), the middle of the flat picture, at byte (8 * 24 + 12) * 4 = 816. The
        // tolerance of 6 leaves room for lossy JPEG coding.
        const uint8_t* p = &img->pixels[(8 * 24 + 12) * 4];
        EXPECT_NEAR(p[0], 0x20, 6) << name;
        EXPECT_NEAR(p[2], 0xff, 6) << name;
        EXPECT_EQ(p[3], 255);
    }
}

TEST(AssetPaths, StayInsideThePackage) {
    test_support::TempDir dir;
    auto pkg = dir.path() / "a.vellamor";
    write_png(pkg / "assets/bg.png", 2, 2, {1, 2, 3, 255});
    write_png(dir.path() / "outside.png", 2, 2, {1, 2, 3, 255});
    fs::create_symlink(dir.path() / "outside.png", pkg / "assets/link.png");

    EXPECT_TRUE(render::assets::resolve("assets/bg.png", pkg));
    EXPECT_TRUE(render::assets::resolve((dir.path() / "outside.png").string(), pkg));  // absolute: the user's choice
    EXPECT_FALSE(render::assets::resolve("../outside.png", pkg));
    // The link's own name lies inside the package but its target does not, so the decision has to
    // rest on where the link leads.
    EXPECT_FALSE(render::assets::resolve("assets/link.png", pkg));
    // A relative name has no base folder without a package, even though the file exists in one.
    EXPECT_FALSE(render::assets::resolve("assets/bg.png", std::nullopt));
    EXPECT_FALSE(render::assets::resolve("assets", pkg));  // a folder
    EXPECT_FALSE(render::assets::resolve("", pkg));
    EXPECT_FALSE(render::assets::resolve_cursor("../x.png", pkg));
    // Cursor files get no exception for absolute paths, unlike resolve above, which takes
    // outside.png by its full path.
    EXPECT_FALSE(render::assets::resolve_cursor("/etc/passwd", pkg));
}

// GoogleTest builds a new fixture for each test, so cursors added to rec and files written to dir
// do not carry over to the next one.
class Prepare : public ::testing::Test {
protected:
    // Placed in SetUp because a skip or fatal failure raised here keeps the test body from
    // running.
    void SetUp() override { REQUIRE_GPU(); }
    test_support::TempDir dir;
    project::recording::Recording rec;
};

TEST_F(Prepare, BackgroundFollowsTheStyle) {
    auto r = test_support::make_renderer();
    project::model::Style style;
    r.prepare(style, rec, std::nullopt);
    ASSERT_NE(r.find(TexId::Background), nullptr);
    EXPECT_EQ(r.background_size(), std::make_pair(1920.0, 1200.0));
    // A full mip chain for the longer side: 1920 lies between 2^10 and 2^11, which gives 10 + 1 =
    // 11 levels.
    EXPECT_EQ(r.find(TexId::Background)->texture->levels(), 11u);

    style.background.v = Background::Gradient{10, {}};
    r.prepare(style, rec, std::nullopt);
    // A gradient needs no background texture, so the wallpaper's must be gone and not merely
    // unused.
    EXPECT_EQ(r.find(TexId::Background), nullptr);
    style.background.v = Background::Gradient{20, {}};
    size_t count = r.texture_count();
    r.prepare(style, rec, std::nullopt);
    // Going from one gradient to another must not add textures.
    EXPECT_EQ(r.texture_count(), count);

    style.background = {};
    r.prepare(style, rec, std::nullopt);
    EXPECT_NE(r.find(TexId::Background), nullptr);
}

TEST_F(Prepare, ImageBackgroundIsReadOncePerFile) {
    auto r = test_support::make_renderer();
    auto pkg = dir.path() / "p.vellamor";
    fs::create_directories(pkg);
    project::model::Style style;
    style.background.v = Background::Image{"missing.png"};
    r.prepare(style, rec, pkg);
    EXPECT_EQ(r.find(TexId::Background), nullptr);
    EXPECT_FALSE(r.take_problems().empty());
    uint64_t reads = r.file_reads();
    r.prepare(style, rec, pkg);
    // The failed read is remembered: preparing the same missing file again must not touch the
    // disk, or a lost picture would cost a read at each prepare.
    EXPECT_EQ(r.file_reads(), reads);

    // An absolute path is read from there even with a package.
    write_png(dir.path() / "abs.png", 30, 10, {0, 255, 0, 255});
    style.background.v = Background::Image{(dir.path() / "abs.png").string()};
    r.prepare(style, rec, pkg);
    ASSERT_NE(r.find(TexId::Background), nullptr);
    EXPECT_EQ(r.background_size(), std::make_pair(30.0, 10.0));
}

// The same relative path in two packages names two files: a renderer reused
// for the second project shows the second project's picture.
TEST_F(Prepare, CachesAreKeyedByTheResolvedFile) {
    auto r = test_support::make_renderer();
    auto a = dir.path() / "a.vellamor", b = dir.path() / "b.vellamor";
    write_png(a / "assets/bg.png", 4, 4, {255, 0, 0, 255});
    write_png(b / "assets/bg.png", 8, 4, {0, 0, 255, 255});
    project::model::Style style;
    style.background.v = Background::Image{"assets/bg.png"};
    // Switched off so that a watermark cannot colour the pixel sampled below.
    style.watermark = false;
    r.prepare(style, rec, a);
    EXPECT_EQ(r.background_size(), std::make_pair(4.0, 4.0));
    r.prepare(style, rec, b);
    EXPECT_EQ(r.background_size(), std::make_pair(8.0, 4.0));
    auto img = r.render_to_image(test_support::empty_frame(8, 4), style);
    ASSERT_TRUE(img);
    // Blue is 255 only in the second package's picture; the first one's red has 0 there. This
    // shows that the texture drawn has changed, not just the reported size.
    EXPECT_EQ(test_support::pixel(*img, 4, 2)[2], 255);

    // Recorded cursors too: the second package's images replace the first's.
    project::recording::CursorImage ci;
    ci.id = 3;
    ci.file = "3.png";
    // The shape's height comes from this recorded size, not from the PNG, which is only 5 or 7
    // pixels high. The file name is looked up under recording/cursors in the package.
    ci.size = {10, 46};
    rec.cursors = {ci};
    write_png(a / "recording/cursors/3.png", 5, 5, {9, 9, 9, 255});
    write_png(b / "recording/cursors/3.png", 7, 7, {9, 9, 9, 255});
    r.prepare(style, rec, a);
    EXPECT_EQ(r.find(TexId::Cursor(3))->width, 5u);
    EXPECT_DOUBLE_EQ(r.cursor_shapes().at(3).height, 2.0);  // 46 points / 23
    r.prepare(style, rec, b);
    EXPECT_EQ(r.find(TexId::Cursor(3))->width, 7u);
}

TEST_F(Prepare, BrandLogoComesAndGoes) {
    auto r = test_support::make_renderer();
    auto pkg = dir.path() / "p.vellamor";
    write_png(pkg / "logo.png", 6, 3, {255, 255, 255, 255});
    project::model::Style style;
    style.brand.logo = "logo.png";
    r.prepare(style, rec, pkg);
    ASSERT_NE(r.find(TexId::BrandLogo), nullptr);
    // Clearing the style alone changes nothing in the renderer; the texture goes at the next
    // prepare.
    style.brand.logo.reset();
    r.prepare(style, rec, pkg);
    EXPECT_EQ(r.find(TexId::BrandLogo), nullptr);
}

TEST_F(Prepare, CursorsFollowTheSkin) {
    auto r = test_support::make_renderer();
    project::model::Style style;
    auto cursor_count = [&] {
        size_t n = 0;
        // Counts only ids 0 to 7, which covers the ids this test uses.
        for (uint32_t i = 0; i < 8; ++i) n += r.find(TexId::Cursor(i)) != nullptr;
        return n;
    };
    // No recorded images: exactly one cursor, index 0.
    r.prepare(style, rec, std::nullopt);
    EXPECT_EQ(cursor_count(), 1u);
    ASSERT_NE(r.find(TexId::Cursor(0)), nullptr);
    auto arrow = r.find(TexId::Cursor(0))->texture;  // kept alive, so a new texture cannot reuse its address
    r.prepare(style, rec, std::nullopt);
    EXPECT_EQ(r.find(TexId::Cursor(0))->texture, arrow);  // untouched
    style.cursor.skin = project::model::CursorSkin::Touch;
    r.prepare(style, rec, std::nullopt);
    // The new skin replaces the picture under the same index 0, so code that holds the old texture
    // must look it up again.
    EXPECT_NE(r.find(TexId::Cursor(0))->texture, arrow);
    EXPECT_DOUBLE_EQ(r.cursor_shapes().at(render::kCursorMarker).height, 2.0);

    // System skin without a package: the vector skins, one per recorded image.
    style.cursor.skin = project::model::CursorSkin::System;
    for (uint32_t id : {1u, 2u}) {
        project::recording::CursorImage ci;
        ci.id = id;
        ci.file = "x.png";
        // No x.png is ever written, so the pictures can only come from these system names.
        ci.system = id == 1 ? "arrow" : "ibeam";
        rec.cursors.push_back(ci);
    }
    r.prepare(style, rec, std::nullopt);
    EXPECT_EQ(cursor_count(), 2u);
    EXPECT_NE(r.find(TexId::Cursor(2)), nullptr);
}

}  // namespace
