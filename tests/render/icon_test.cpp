/*
 * Checks the icon drawing code, the theme folder writer and the PNG encoder beneath them. Pixel
 * tests sample square RGBA buffers at chosen points and allow a difference of one per channel
 * where the value comes from blending. The folder tests write into a temporary directory, read the
 * files back through libpng and compare them with what the renderer returns directly.
 */
#include "render/icon.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <png.h>

#include "render/png_write.h"

namespace {

namespace fs = std::filesystem;

std::array<int, 4> pixel(const std::vector<uint8_t>& buf, uint32_t size, uint32_t x, uint32_t y) {
    // Rows are tightly packed with four bytes per pixel, so (x, y) starts at byte (y × size + x) ×
    // 4.
    const uint8_t* p = &buf[(size_t(y) * size + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

void expect_px(std::array<int, 4> got, std::array<int, 4> want) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[size_t(c)], want[size_t(c)], 1) << "channel " << c;
}

// Owns a uniquely named directory for one test and removes it with everything inside when the test
// ends, also after a failed ASSERT.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "vellamor-icon-XXXXXX").string();
        // mkdtemp overwrites the X characters in place, which is why the template is a local,
        // writable string.
        path = mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

TEST(Icon, SizeLimits) {
    // Size zero is a success with an empty buffer, not an error; sizes that are too large are
    // errors.
    auto m0 = render::icon::render_mark_with(0, true);
    ASSERT_TRUE(m0.has_value());
    EXPECT_TRUE(m0->empty());
    auto i0 = render::icon::render(0);
    ASSERT_TRUE(i0.has_value());
    EXPECT_TRUE(i0->empty());
    // At 32768 the buffer would take 32768 × 32768 × 4 = 2^32 bytes, one more than 32 bits can
    // hold.
    for (uint32_t n : {32768u, 40000u, 4294967295u}) {
        auto m = render::icon::render_mark_with(n, false);
        ASSERT_FALSE(m.has_value()) << n;
        EXPECT_NE(m.error().message().find("too large"), std::string::npos);
        EXPECT_FALSE(render::icon::render(n).has_value()) << n;
    }
}

TEST(Icon, MarkPixels) {
    expect_px(pixel(*render::icon::render_mark_with(1, false), 1, 0, 0), {242, 106, 66, 238});
    expect_px(pixel(*render::icon::render_mark_with(1, true), 1, 0, 0), {244, 108, 67, 241});
    for (bool glow : {false, true}) {
        auto m = *render::icon::render_mark_with(256, glow);
        ASSERT_EQ(m.size(), 256u * 256 * 4);
        expect_px(pixel(m, 256, 128, 128), {255, 59, 48, 255});
        // Compared exactly, because a corner that the drawing does not reach must be fully clear
        // in all four channels.
        EXPECT_EQ(pixel(m, 256, 0, 0), (std::array<int, 4>{0, 0, 0, 0}));
    }
    auto plain = *render::icon::render_mark_with(256, false);
    expect_px(pixel(plain, 256, 204, 81), {0, 0, 0, 77});
    // Shadow-only pixels are black and at most 77 opaque.
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
            auto p = pixel(plain, 256, x, y);
            // Fully transparent pixels also pass this filter; their alpha of 0 meets the limit
            // trivially.
            if (p[0] == 0 && p[1] == 0 && p[2] == 0) {
                ASSERT_LE(p[3], 77);
            }
        }
}

TEST(Icon, MarkLanesMatchScalar) {
    // 19 and 33 are not multiples of four, so lanes of four or more pixels leave a remainder at
    // the end of a row. The results must match byte for byte, with no tolerance.
    for (uint32_t n : {16u, 19u, 33u, 96u, 256u})
        for (bool glow : {false, true})
            EXPECT_EQ(*render::icon::render_mark_with(n, glow), *render::icon::detail::render_mark_scalar(n, glow))
                << n << " glow " << glow;
}

TEST(Icon, MarkIsSymmetricApartFromShadowAndGradient) {
    // Alpha of the petals' tips: top, bottom, left and right tips at the same
    // distance differ only through the shadow, which lies below and right.
    auto m = *render::icon::render_mark_with(512, false);
    const uint32_t c = 256, off = 200;  // near r = F (0.43 × 512 = 220)
    // The two probes are (56, 256) and (256, 56), mirror images across the diagonal, so equal
    // alpha and red mean that swapping x and y changes nothing there.
    const int left = pixel(m, 512, c - off, c)[3], top = pixel(m, 512, c, c - off)[3];
    EXPECT_EQ(left, top);
    EXPECT_EQ(pixel(m, 512, c - off, c)[0], pixel(m, 512, c, c - off)[0]);
}

TEST(Icon, AppIconPixels) {
    expect_px(pixel(*render::icon::render(1), 1, 0, 0), {216, 150, 122, 253});
    auto icon = *render::icon::render(128);
    for (auto [x, y] : {std::pair{0u, 0u}, std::pair{127u, 0u}, std::pair{0u, 127u}, std::pair{127u, 127u}})
        EXPECT_EQ(pixel(icon, 128, x, y), (std::array<int, 4>{0, 0, 0, 0}));
    // Inside the pointer: near-white and opaque; the dark square elsewhere.
    auto ptr = pixel(icon, 128, uint32_t(0.36 * 128), uint32_t(0.45 * 128));
    EXPECT_GT(ptr[0], 225);
    EXPECT_EQ(ptr[3], 255);
    auto sq = pixel(icon, 128, uint32_t(0.3 * 128), uint32_t(0.8 * 128));
    EXPECT_LT(sq[0], 40);
    EXPECT_EQ(sq[3], 255);
    // The small flower's red dot.
    expect_px(pixel(icon, 128, uint32_t(0.706 * 128), uint32_t(0.366 * 128)), {255, 59, 48, 255});
}

struct Png {
    uint32_t width = 0, height = 0;
    int bit_depth = 0, colour = 0;
    std::vector<uint8_t> pixels;
};

// Decodes a file into RGBA bytes. Failure is reported as a Png of width 0, which the caller's size
// checks then catch along with the file name.
Png read_png(const fs::path& path) {
    Png out;
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) return out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so this must be set before the first read call.
    // The half-filled result is dropped and the file is closed by its unique_ptr.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Png{};
    }
    png_init_io(png, f.get());
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.bit_depth = png_get_bit_depth(png, info);
    out.colour = png_get_color_type(png, info);
    // Four bytes per pixel fits the 8-bit RGBA format that the test expects of these files.
    out.pixels.resize(size_t(out.width) * out.height * 4);
    for (uint32_t y = 0; y < out.height; ++y) png_read_row(png, out.pixels.data() + size_t(y) * out.width * 4, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

TEST(Icon, ThemeFolderFiles) {
    TempDir tmp;
    const fs::path dir = tmp.path / "share" / "icons" / "hicolor";
    auto st = render::icon::write_theme_icons(dir);
    ASSERT_TRUE(st.has_value()) << st.error().joined();
    size_t count = 0;
    // Directories add 0 and files add 1, so the total equals the number of sizes only if nothing
    // extra was written.
    for (const auto& e : fs::recursive_directory_iterator(dir)) count += e.is_regular_file();
    EXPECT_EQ(count, std::size(render::icon::kThemeSizes));
    for (uint32_t n : {16u, 22u, 24u, 32u, 48u, 64u, 128u, 256u, 512u}) {
        const fs::path file = dir / (std::to_string(n) + "x" + std::to_string(n)) / "apps" / "vellamor.png";
        Png png = read_png(file);
        EXPECT_EQ(png.width, n) << file;
        EXPECT_EQ(png.height, n) << file;
        EXPECT_EQ(png.bit_depth, 8);
        EXPECT_EQ(png.colour, PNG_COLOR_TYPE_RGBA);
        // Comparing one size in full shows that writing and reading a PNG leaves the pixels
        // unchanged.
        if (n == 32) {
            EXPECT_EQ(png.pixels, *render::icon::render(32));
        }
    }
    // An existing folder is fine; another name gives other files.
    EXPECT_TRUE(render::icon::write_theme_icons(dir).has_value());
    ASSERT_TRUE(render::icon::write_theme_icons(dir, "other").has_value());
    EXPECT_TRUE(fs::exists(dir / "48x48" / "apps" / "other.png"));
}

TEST(Icon, ThemeFolderFailures) {
    TempDir tmp;
    const fs::path file = tmp.path / "plain-file";
    std::fclose(std::fopen(file.c_str(), "w"));
    // First the target itself is a plain file, then a path below one; neither can become a
    // directory.
    EXPECT_FALSE(render::icon::write_theme_icons(file).has_value());
    EXPECT_FALSE(render::icon::write_theme_icons(file / "below").has_value());
}

TEST(Png, RejectsMismatchedBuffers) {
    // 24 bytes fit 3 × 2 pixels exactly, while 3 × 3 would need 36. An image of 0 × 0 is refused
    // even though its empty buffer has the matching length.
    std::vector<uint8_t> px(4 * 3 * 2);
    EXPECT_TRUE(render::encode_png(3, 2, px).has_value());
    EXPECT_FALSE(render::encode_png(3, 3, px).has_value());
    EXPECT_FALSE(render::encode_png(0, 0, {}).has_value());
    EXPECT_FALSE(render::write_png("/nonexistent-dir/x.png", 3, 2, px).has_value());
}

}  // namespace
