/*
 * Checks the theme's colours, widget style and fonts, first as plain values and then through
 * ImGui. The colour tests call functions that return a value for their input, while the style and
 * font tests create an ImGui context of their own and destroy it at the end. The accent is a
 * global that styles read when they are filled, so a test that changes it puts it back. Font sizes
 * are baked on demand: a pass that uses a new size asks for another pass, and the baking happens
 * in between.
 */
#include "app/shell/theme.h"

#include <gtest/gtest.h>

#include "app/shell/gui.h"
#include "test_support/headless_gui.h"

namespace {

namespace theme = app::theme;

TEST(Theme, AccentNamesOfTheDesktop) {
    struct Case {
        const char* value;
        uint32_t rgba;
    };
    // The values are packed as red, green, blue, alpha from the top byte down. Quotes are optional
    // and surrounding spaces or a newline are dropped, so " 'yellow' " still matches. An empty
    // text and the unlisted 'teal' give the same colour as 'blue'.
    const Case cases[] = {{"'blue'\n", 0x007AFFFF}, {"'slate'", 0x8C8C8CFF}, {" 'yellow' ", 0xFFCC00FF},
                          {"'red'", 0xFF3B30FF},     {"'orange'", 0xFF9500FF}, {"'green'", 0x28CD41FF},
                          {"'purple'", 0xAF52DEFF},  {"'pink'", 0xFF2D55FF},   {"'teal'", 0x007AFFFF},
                          {"", 0x007AFFFF},          {"'Blue'", 0x007AFFFF},   {"red", 0xFF3B30FF}};
    for (const auto& c : cases) EXPECT_EQ(theme::accent_from_name(c.value), c.rgba) << c.value;
}

TEST(Theme, HoverAndPressedFillsAreOverlaysOnTheControlColour) {
    const ImU32 dark = IM_COL32(0x3a, 0x3a, 0x3c, 255), light = IM_COL32(255, 255, 255, 255);
    // The overlay is premultiplied: its channels are added to the base scaled by (255 - alpha) /
    // 255. For 0x3a, which is 58, that is 16 + 58 × 239 / 255 = 70, or 0x46.
    EXPECT_EQ(theme::overlay_on(dark, {16, 16, 16, 16}), IM_COL32(0x46, 0x46, 0x48, 255));
    EXPECT_EQ(theme::overlay_on(dark, {30, 30, 30, 30}), IM_COL32(0x51, 0x51, 0x53, 255));
    // A black overlay adds nothing and only darkens: 255 × 243 / 255 = 243, or 0xf3.
    EXPECT_EQ(theme::overlay_on(light, {0, 0, 0, 12}), IM_COL32(0xf3, 0xf3, 0xf3, 255));
    EXPECT_EQ(theme::overlay_on(light, {0, 0, 0, 24}), IM_COL32(0xe7, 0xe7, 0xe7, 255));
}

TEST(Theme, PalettesAndStyles) {
    EXPECT_EQ(theme::palette(true).background, IM_COL32(0x2b, 0x2b, 0x2d, 255));
    EXPECT_EQ(theme::palette(false).background, IM_COL32(0xf6, 0xf6, 0xf6, 255));
    EXPECT_EQ(theme::palette(true).hairline, IM_COL32(255, 255, 255, 22));
    EXPECT_EQ(theme::palette(false).hover, IM_COL32(0, 0, 0, 12));
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiStyle s;
    theme::style_for(s, true);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[ImGuiCol_TextDisabled]), IM_COL32(0x98, 0x98, 0x9d, 255));
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[ImGuiCol_WindowBg]), IM_COL32(0x32, 0x32, 0x34, 255));
    // The hovered button holds the finished, opaque blend, the same colour the overlay test gets
    // for the dark control colour.
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[ImGuiCol_ButtonHovered]), IM_COL32(0x46, 0x46, 0x48, 255));
    EXPECT_FLOAT_EQ(s.WindowRounding, 10);
    EXPECT_FLOAT_EQ(s.FrameRounding, 6);
    EXPECT_FLOAT_EQ(s.ItemSpacing.x, 6);
    // Controls are 22 points high with 13-point text.
    EXPECT_FLOAT_EQ(13 + 2 * s.FramePadding.y, 22);
    theme::style_for(s, false);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[ImGuiCol_TextDisabled]), IM_COL32(0x86, 0x86, 0x8b, 255));
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[ImGuiCol_WindowBg]), IM_COL32(0xfc, 0xfc, 0xfc, 255));
    // The stored alpha byte of the accent is ignored.
    theme::ACCENT = 0xFF950000;
    // The style copies the accent when it is filled, so it has to be filled again after the
    // change.
    theme::style_for(s, true);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[ImGuiCol_CheckMark]), IM_COL32(0xff, 0x95, 0x00, 255));
    // The accent outlives this test, so the blue goes back for the tests that run after it.
    theme::ACCENT = 0x007AFFFF;
    ImGui::DestroyContext(ctx);
}

TEST(Theme, TextStylesAndFontsAtThePixelScale) {
    EXPECT_EQ(theme::text_style(theme::TextStyle::Small).size, 11);
    EXPECT_EQ(theme::text_style(theme::TextStyle::Heading).family, theme::Family::SemiBold);
    EXPECT_EQ(theme::text_style(theme::TextStyle::Monospace).size, 12);
    ImGuiContext* ctx = ImGui::CreateContext();
    theme::apply(true, 2.0f);
    EXPECT_TRUE(theme::dark());
    EXPECT_FLOAT_EQ(theme::scale(), 2.0f);
    ImGuiIO& io = ImGui::GetIO();
    ASSERT_NE(io.FontDefault, nullptr);
    // Fonts are baked in pixels and drawn in points, so the size times the global scale must come
    // to 13; at scale 2 a 26-pixel font would be drawn at 0.5.
    EXPECT_FLOAT_EQ(io.FontDefault->FontSize * io.FontGlobalScale, 13.0f);
    // The symbols of shortcuts come from the fallbacks.
    for (ImWchar c : {0x2303, 0x2325, 0x21E7, 0x2318, 0x238B, 0x21A9, 0x00D7, 0x2022, 0x2026})
        EXPECT_NE(io.FontDefault->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    // A size not baked yet is scaled for now and baked before the next pass.
    io.DisplaySize = ImVec2(100, 100);
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    // No renderer is attached to build the font atlas, and NewFrame needs it built. The pixels
    // themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    ImGui::NewFrame();
    {
        theme::FontScope f(theme::semibold(22));
        EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 22.0f);
    }
    ImGui::EndFrame();
    // The frame above asked for size 22, so the first call has something to bake and says so; the
    // second finds nothing new.
    EXPECT_TRUE(theme::prepare_fonts());
    EXPECT_FALSE(theme::prepare_fonts());
    theme::release();
    ImGui::DestroyContext(ctx);
}

}  // namespace

namespace {

// A pass that draws text at a size not baked yet shows a scaled stand-in and
// asks for the next pass, which bakes the size and draws it for real; a
// window would otherwise rest on the stand-in's slightly different layout.
TEST(Theme, TextAtASizeNotBakedYetAsksForTheNextPass) {
    REQUIRE_GPU();
    test_support::HeadlessGui gui({200, 100}, true);
    auto text = [](float size) {
        // The returned callback keeps its own copy of the size, since it runs after text() has
        // returned.
        return [size] {
            theme::FontScope f(theme::semibold(size));
            ImGui::TextUnformatted("Scene");
        };
    };
    // The first pass may still have sizes to bake; after the second, nothing should be waiting.
    gui.pass(text(13));
    gui.pass(text(13));
    EXPECT_FALSE(app::gui::repaint_request());
    gui.pass(text(23));
    ASSERT_TRUE(app::gui::repaint_request());
    EXPECT_EQ(*app::gui::repaint_request(), 0.0);
    // The size is baked by now, so the request is gone. If it stayed, a window would redraw
    // without end.
    gui.pass(text(23));
    EXPECT_FALSE(app::gui::repaint_request());
}

}  // namespace
