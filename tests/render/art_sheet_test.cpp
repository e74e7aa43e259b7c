// A contact sheet of the built-in art: every wallpaper, the cursor skins, the
// mark, the icon and a few text images, composited on one PNG for a person to
// look at. Written to $VELLAMOR_ART_SHEET when set, else to a temporary file.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "render/art.h"
#include "render/icon.h"
#include "render/png_write.h"
#include "render/text.h"

namespace {

struct Canvas {
    uint32_t w, h;
    std::vector<uint8_t> px;
    Canvas(uint32_t w_, uint32_t h_) : w(w_), h(h_), px(size_t(w_) * h_ * 4) {
        // A light checkerboard shows transparency.
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t g = ((x / 12 + y / 12) % 2) ? 200 : 228;
                uint8_t* p = &px[(size_t(y) * w + x) * 4];
                p[0] = p[1] = p[2] = g;
                p[3] = 255;
            }
    }
    // Draws premultiplied RGBA over the canvas, optionally tinted (for white text).
    void draw(const uint8_t* src, uint32_t sw, uint32_t sh, uint32_t ox, uint32_t oy, bool straight = false,
              std::array<int, 3> tint = {255, 255, 255}) {
        for (uint32_t y = 0; y < sh && oy + y < h; ++y)
            for (uint32_t x = 0; x < sw && ox + x < w; ++x) {
                const uint8_t* s = src + (size_t(y) * sw + x) * 4;
                uint8_t* d = &px[(size_t(oy + y) * w + ox + x) * 4];
                const float a = s[3] / 255.0f;
                for (int c = 0; c < 3; ++c) {
                    float sc = straight ? s[c] / 255.0f * a : s[c] / 255.0f;
                    sc *= tint[size_t(c)] / 255.0f;
                    d[c] = uint8_t(std::clamp((sc + d[c] / 255.0f * (1.0f - a)) * 255.0f + 0.5f, 0.0f, 255.0f));
                }
            }
    }
    void draw(const render::Image& img, uint32_t ox, uint32_t oy, std::array<int, 3> tint = {255, 255, 255}) {
        draw(img.pixels.data(), img.width, img.height, ox, oy, false, tint);
    }
};

TEST(ArtSheet, ContactSheet) {
    Canvas sheet(1320, 980);
    render::text::TextCache tc;
    // Row 1 and 2: the ten wallpapers with their names.
    const auto table = render::art::wallpaper_table();
    for (size_t i = 0; i < table.size(); ++i) {
        const uint32_t x = 20 + uint32_t(i % 5) * 260, y = 20 + uint32_t(i / 5) * 200;
        auto wp = render::art::wallpaper(table[i].id, 240, 150);
        ASSERT_TRUE(wp.has_value());
        sheet.draw(*wp, x, y);
        auto label = tc.render(std::string(table[i].name), false, true, 18, 0);
        ASSERT_TRUE(label && label->has_value());
        sheet.draw(**label, x, y + 152);
    }
    // Row 3: cursor skins on a wallpaper, and the marks.
    auto back = render::art::wallpaper("ocean", 500, 260);
    ASSERT_TRUE(back.has_value());
    sheet.draw(*back, 20, 420);
    sheet.draw(render::art::vector_cursor("arrow").image, 50, 460);
    sheet.draw(render::art::vector_cursor("ibeam").image, 200, 460);
    sheet.draw(render::art::touch_cursor().image, 330, 480);
    auto mark = render::icon::render_mark_with(256, false);
    auto glow = render::icon::render_mark_with(256, true);
    ASSERT_TRUE(mark && glow);
    sheet.draw(mark->data(), 256, 256, 540, 420, true);
    sheet.draw(glow->data(), 256, 256, 800, 420, true);
    // The icon at two sizes.
    auto icon = render::icon::render(256);
    auto small = render::icon::render(64);
    ASSERT_TRUE(icon && small);
    sheet.draw(icon->data(), 256, 256, 1060, 420, true);
    // Row 4: texts: keycaps, a caption, a callout-style tinted text, the small icon.
    int x = 20;
    for (std::string_view key : {"⌘", "Shift", "A", "Hello"}) {
        auto k = tc.render(key, true, true, 36, 0);
        ASSERT_TRUE(k && k->has_value());
        sheet.draw(**k, uint32_t(x), 720);
        x += int((*k)->width) + 12;
    }
    auto caption = tc.render("Captions sit on a soft black panel — Äpfel, naïve, 123", false, true, 32, 0);
    ASSERT_TRUE(caption && caption->has_value());
    sheet.draw(**caption, 20, 800);
    auto tinted = tc.render("Callout text in any colour", false, false, 40, 0);
    ASSERT_TRUE(tinted && tinted->has_value());
    sheet.draw(**tinted, 20, 880, {230, 60, 40});
    sheet.draw(small->data(), 64, 64, 1060, 720, true);
    sheet.draw(small->data(), 64, 64, 1140, 720, true);

    std::filesystem::path out;
    const char* env = std::getenv("VELLAMOR_ART_SHEET");
    std::filesystem::path tmp;
    if (env && *env) {
        out = env;
    } else {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vellamor-sheet-XXXXXX").string();
        tmp = mkdtemp(tmpl.data());
        out = tmp / "art-sheet.png";
    }
    auto st = render::write_png(out, sheet.w, sheet.h, sheet.px);
    ASSERT_TRUE(st.has_value()) << st.error().joined();
    EXPECT_GT(std::filesystem::file_size(out), 10000u);
    if (!tmp.empty()) std::filesystem::remove_all(tmp);
}

}  // namespace
