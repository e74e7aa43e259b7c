/*
 * Drives the logo and its menu through whole GUI passes with a simulated pointer. An observer
 * records what the kit reports drawing, keyed by kind and label, and the tests use those
 * rectangles both to check the layout and to know where to click. Choices returned by the logo
 * pile up over the passes, so one reported twice would show.
 */
#include "app/kit/logo.h"

#include <gtest/gtest.h>

#include <map>

#include "app/kit/context.h"
#include "app/shell/gui_texture.h"
#include "test_support/headless_gui.h"

namespace {

namespace w = app::widgets;

class Logo : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_GPU(); }

    void draw() {
        // Cleared in each pass, so a key that is absent means the item was not drawn in the latest
        // pass; the checks that the menu has closed rest on this.
        items.clear();
        w::set_observer([this](const w::Report& r) { items[std::string(r.kind) + ":" + r.label] = r; });
        if (auto c = w::logo(true)) chosen.push_back(*c);
    }
    ImVec2 centre(const std::string& key) const {
        // at() throws when the item was not drawn in the latest pass, which fails the test instead
        // of clicking at a made-up place.
        const auto& r = items.at(key);
        return {(r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2};
    }
    // Hovering, pressing and releasing each get a pass of their own, because the toolkit detects a
    // click from the change of button state between passes.
    void click(test_support::HeadlessGui& gui, ImVec2 at) {
        gui.point(at);
        gui.pass([&] { draw(); });
        gui.mouse_down = true;
        gui.pass([&] { draw(); });
        gui.mouse_down = false;
        gui.pass([&] { draw(); });
    }
    std::map<std::string, w::Report> items;
    std::vector<w::LogoChoice> chosen;
};

TEST_F(Logo, TheMarkIsMadeOncePerContextAndDrawnIntoASeventeenPointSquare) {
    test_support::HeadlessGui gui({400, 240}, true);
    std::optional<ImTextureID> first, again, second_caller;
    gui.pass([&] {
        draw();
        // Looked up by name only after draw(), which is what creates the texture in this context.
        first = app::gui::find_texture("vellamor-logo-mark");
    });
    gui.pass([&] {
        draw();
        again = w::logo_texture();
        second_caller = w::logo_texture();
    });
    ASSERT_TRUE(first);
    EXPECT_EQ(again, first);
    EXPECT_EQ(second_caller, first);
    const auto mark = items.at("logo-mark:Vellamor");
    EXPECT_FLOAT_EQ(mark.max.x - mark.min.x, 17);
    EXPECT_FLOAT_EQ(mark.max.y - mark.min.y, 17);
    // The name follows 5 points after the mark.
    EXPECT_NEAR(items.at("logo-name:Vellamor").min.x - mark.max.x, 5, 0.01);
    // Another context makes its own.
    test_support::HeadlessGui other({200, 100}, false);
    std::optional<ImTextureID> theirs;
    other.pass([&] { theirs = w::logo_texture(); });
    ASSERT_TRUE(theirs);
    // Texture ids belong to their context, so a mark cached globally would return the first one
    // here and fail.
    EXPECT_NE(*theirs, *first);
}

TEST_F(Logo, TheNameOpensTheMenuAndAnEntryIsReportedOnce) {
    test_support::HeadlessGui gui({400, 240}, true);
    // This pass is needed before the first click, since centre() reads a position recorded by an
    // earlier draw.
    gui.pass([&] { draw(); });
    click(gui, centre("logo-name:Vellamor"));
    gui.pass([&] { draw(); });
    ASSERT_TRUE(items.count("menu:Check for Updates…"));
    const auto entry = items.at("menu:Open Projects Folder");
    // The menu is at least 190 points wide; an entry spans that less the padding on both sides,
    // with 1 point of slack.
    EXPECT_GE(entry.max.x - entry.min.x, 190 - 2 * ImGui::GetStyle().WindowPadding.x - 1);
    EXPECT_GT(entry.min.y, items.at("logo-name:Vellamor").max.y);
    click(gui, centre("menu:Check for Updates…"));
    gui.pass([&] { draw(); });
    EXPECT_EQ(chosen, std::vector<w::LogoChoice>{w::LogoChoice::CheckUpdates});
    EXPECT_FALSE(items.count("menu:Check for Updates…"));  // closed
    // Opened again and dismissed by a click outside: nothing is chosen.
    click(gui, centre("logo-name:Vellamor"));
    gui.pass([&] { draw(); });
    ASSERT_TRUE(items.count("menu:What's New…"));
    // This point is near the bottom right corner of the 400 × 240 area, away from the menu under
    // the name.
    click(gui, {380, 220});
    gui.pass([&] { draw(); });
    EXPECT_FALSE(items.count("menu:What's New…"));
    // The list is not reset between the two openings, so the single element is still the earlier
    // choice.
    EXPECT_EQ(chosen.size(), 1u);
}

}  // namespace
