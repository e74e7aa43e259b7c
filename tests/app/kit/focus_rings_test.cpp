// Focus rings show only while the keyboard moves between controls: an arrow
// key shows the ring (and the ringed control's tooltip); Escape, a shortcut
// or the pointer hide them again.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "app/kit/context.h"
#include "app/kit/popup.h"
#include "test_support/headless_gui.h"

namespace {

namespace w = app::widgets;

class FocusRings : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_GPU();
        gui = std::make_unique<test_support::HeadlessGui>(ImVec2{400, 300}, true);
        ImGui::SetCurrentContext(gui->context());
        pass();
    }
    void pass() {
        gui->pass([&] {
            ImGui::Button("X / Twitter");
            tooltip_shown = false;
            if (ImGui::IsItemHovered()) {
                tooltip_shown = true;
                w::show_tooltip("Landscape 1080p, under 512 MB");
            }
            ImGui::Button("LinkedIn");
            ImGui::Button("Shorts / Stories");
        });
    }
    // A key press as the window hands it over: to the kit and to the toolkit.
    void key(int kit_key, ImGuiKey toolkit_key, uint8_t mods = 0) {
        ImGuiIO& io = ImGui::GetIO();
        w::key_pressed(kit_key, mods);
        io.KeyCtrl = (mods & w::mods::Ctrl) != 0;
        if (toolkit_key != ImGuiKey_COUNT) io.KeysDown[toolkit_key] = true;
        pass();
        if (toolkit_key != ImGuiKey_COUNT) io.KeysDown[toolkit_key] = false;
        io.KeyCtrl = false;
        pass();
    }
    bool ringed() const { return !GImGui->NavDisableHighlight && GImGui->NavId != 0; }

    std::unique_ptr<test_support::HeadlessGui> gui;
    bool tooltip_shown = false;
};

TEST_F(FocusRings, OnlyWhileTheKeyboardMovesBetweenControls) {
    // Escape (after a click elsewhere, say) shows no ring and no tooltip.
    key(w::key::Escape, ImGuiKey_Escape);
    EXPECT_FALSE(ringed());
    EXPECT_FALSE(tooltip_shown);
    // A shortcut with Ctrl held neither.
    key(w::key::letter('e'), ImGuiKey_COUNT, w::mods::Ctrl);
    EXPECT_FALSE(ringed());
    EXPECT_FALSE(tooltip_shown);
    // The arrow keys move between the controls: the ring shows.
    key(w::key::Down, ImGuiKey_DownArrow);
    key(w::key::Up, ImGuiKey_UpArrow);
    EXPECT_TRUE(ringed());
    // The pointer moving hides it again.
    gui->point(300, 250);
    pass();
    gui->point(310, 260);
    pass();
    EXPECT_FALSE(ringed());
}

}  // namespace
