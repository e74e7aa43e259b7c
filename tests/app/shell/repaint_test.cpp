// A pass whose picture is not final asks for the next one: a pop-up opened or
// closed in it (a menu entry chosen) is drawn right only in the next pass, and
// so is a row of choices whose later one was clicked (the earlier one was
// drawn lit before the click was seen).
#include <gtest/gtest.h>

#include "app/kit/popup.h"
#include "app/shell/gui.h"
#include "test_support/headless_gui.h"

namespace {

class Repaint : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_GPU(); }
};

TEST_F(Repaint, OpeningAndClosingAMenuAskForTheNextPass) {
    test_support::HeadlessGui gui({400, 300}, true);
    bool open_now = false, chosen = false;
    ImVec2 entry;
    auto draw = [&] {
        ImGui::Button("Resize", {80, 24});
        if (open_now) ImGui::OpenPopup("menu");
        if (app::widgets::begin_popup_below("menu")) {
            if (ImGui::MenuItem("1280 \u00d7 800")) chosen = true;
            entry = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()).GetCenter();
            ImGui::EndPopup();
        }
    };
    auto asked = [] { return app::gui::repaint_request().has_value(); };
    for (int i = 0; i < 3; ++i) gui.pass(draw);
    EXPECT_FALSE(asked()) << "nothing changes: no pass asked for";
    open_now = true;
    gui.pass(draw);
    open_now = false;
    EXPECT_TRUE(asked()) << "the menu opened";
    for (int i = 0; i < 3; ++i) gui.pass(draw);
    EXPECT_FALSE(asked()) << "the open menu is drawn";
    // Choose the entry: press, then release on it.
    gui.point(entry);
    gui.pass(draw);
    gui.mouse_down = true;
    gui.pass(draw);
    gui.mouse_down = false;
    gui.pass(draw);
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(asked()) << "the menu closed in this pass and was still drawn";
    gui.point(-100, -100);
    gui.pass(draw);
    gui.pass(draw);
    EXPECT_FALSE(asked()) << "closed and drawn so";
}

// Two choices side by side, as the home window's Display / Window / Area: the
// click on the second lands after the first was drawn as the chosen one.
TEST_F(Repaint, AClickOrAKeyAsksForThePassThatShowsItsEffect) {
    test_support::HeadlessGui gui({400, 300}, true);
    int chosen = 0, lit_first = -1;
    ImVec2 second;
    auto draw = [&] {
        lit_first = chosen == 0;
        if (ImGui::Button(chosen == 0 ? "[Display]" : "Display", {100, 24})) chosen = 0;
        ImGui::SameLine();
        if (ImGui::Button(chosen == 1 ? "[Window]" : "Window", {100, 24})) chosen = 1;
        second = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()).GetCenter();
    };
    auto asked = [] { return app::gui::repaint_request().has_value(); };
    for (int i = 0; i < 3; ++i) gui.pass(draw);
    gui.point(second);
    gui.pass(draw);
    gui.pass(draw);
    EXPECT_FALSE(asked()) << "the pointer rests: nothing to draw again";
    gui.mouse_down = true;
    gui.pass(draw);
    gui.mouse_down = false;
    gui.pass(draw);
    ASSERT_EQ(chosen, 1);
    EXPECT_EQ(lit_first, 1) << "the click's own pass drew the old choice lit";
    EXPECT_TRUE(asked()) << "so it asks for the next";
    gui.pass(draw);
    EXPECT_EQ(lit_first, 0);
    EXPECT_FALSE(asked()) << "drawn whole, nothing more to ask";

    // A key pressed in a pass (a shortcut) asks for the next one too.
    ImGui::SetCurrentContext(gui.context());
    gui.context()->IO.KeysDown[ImGuiKey_Escape] = true;
    gui.pass(draw);
    EXPECT_TRUE(asked());
    gui.pass(draw);
    EXPECT_FALSE(asked()) << "a key held down is not a new press";
    gui.context()->IO.KeysDown[ImGuiKey_Escape] = false;
}

}  // namespace
