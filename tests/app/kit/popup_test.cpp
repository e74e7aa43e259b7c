// Pop-ups, menus, drop-down lists and tooltips drawn headless inside a panel
// that zeroed its window padding (as the home and editor views do): each has
// the menu margin between its outline and its first ink, an opaque fill, and
// sits where it belongs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <imgui_internal.h>

#include "app/kit/popup.h"
#include "app/shell/gui.h"
#include "app/shell/theme.h"
#include "render/png_write.h"
#include "test_support/headless_gui.h"

namespace {

namespace w = app::widgets;
constexpr float kScale = 2;

// Where a pop-up's ink lies inside it, pixels from its outline.
struct Ink {
    int left = 1 << 30, top = 1 << 30, right = 1 << 30, bottom = 1 << 30;
    bool found = false;
    bool opaque_fill = true;
};

// Scans the pop-up rectangle `r` (points) of the picture: ink is a pixel far
// from the fill; the outline (the outer 2 pixels) and the rounded corners
// are left out.
Ink ink_in(const test_support::Picture& p, ImRect r, ImU32 fill) {
    Ink ink;
    const int x0 = int(r.Min.x * kScale), y0 = int(r.Min.y * kScale);
    const int x1 = int(r.Max.x * kScale), y1 = int(r.Max.y * kScale);
    const int corner = int(10 * kScale);
    const int fr = int(fill & 0xFF), fg = int((fill >> 8) & 0xFF), fb = int((fill >> 16) & 0xFF);
    bool fill_seen = false;
    for (int y = y0 + 2; y < y1 - 2; ++y)
        for (int x = x0 + 2; x < x1 - 2; ++x) {
            if (x < 0 || y < 0 || x >= int(p.width) || y >= int(p.height)) continue;
            const bool in_corner = (x < x0 + corner || x >= x1 - corner) && (y < y0 + corner || y >= y1 - corner);
            if (in_corner) continue;
            const uint8_t* q = p.at(uint32_t(x), uint32_t(y));
            const int d = std::max({std::abs(q[0] - fr), std::abs(q[1] - fg), std::abs(q[2] - fb)});
            if (d <= 2) fill_seen = true;
            if (d < 90) continue;
            ink.found = true;
            ink.left = std::min(ink.left, x - x0);
            ink.top = std::min(ink.top, y - y0);
            ink.right = std::min(ink.right, x1 - 1 - x);
            ink.bottom = std::min(ink.bottom, y1 - 1 - y);
        }
    ink.opaque_fill = fill_seen;
    return ink;
}

struct Case {
    const char* name;
    // Draws the opener in the panel; `open` is true in the pass that opens it.
    std::function<void(bool open)> draw;
    // The pop-up's window after the passes; none for pop-ups found by the
    // id they were opened with.
    std::function<ImGuiWindow*()> window;
};

ImGuiWindow* window_named(const char* name) { return ImGui::FindWindowByName(name); }

// Runs the case in a panel with no window padding at the right edge of a
// 480 × 320-point area; returns the picture and the pop-up's rectangle and
// the last item's (the opener's).
struct Result {
    test_support::Picture picture;
    ImRect popup, opener;
    bool found = false;
    float content_bottom = 0;  // where the pop-up's content ends (points)
};

Result run(const Case& c, bool dark, ImVec2 mouse = {-1000, -1000}) {
    test_support::HeadlessGui gui({480, 320}, dark, kScale);
    Result r;
    for (int i = 0; i < 5; ++i) {
        gui.point(mouse);
        gui.pass([&] {
            ImGui::SetCursorScreenPos({300, 40});
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
            ImGui::BeginChild("panel", {170, 260}, false);
            c.draw(i == 1);
            r.opener = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
            ImGui::EndChild();
            ImGui::PopStyleVar();
        });
    }
    r.picture = gui.picture();
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(gui.context());
    if (ImGuiWindow* win = c.window(); win && win->Active) {
        r.found = true;
        r.popup = win->Rect();
        r.content_bottom = win->DC.CursorMaxPos.y;
    }
    ImGui::SetCurrentContext(previous);
    if (const char* dir = std::getenv("VELLAMOR_KIT_GALLERY_DIR"))
        (void)render::write_png(std::string(dir) + "/popup-" + c.name + (dark ? "-dark.png" : "-light.png"),
                                r.picture.width, r.picture.height, r.picture.px);
    return r;
}

class KitPopups : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_GPU(); }
};

const char* kEntries[] = {"Main display", "Display 1 \u2014 1280\u00d7800", "Display 2 \u2014 a much longer name here"};

std::vector<Case> cases() {
    std::vector<Case> out;
    out.push_back({"context-menu",
                   [](bool open) {
                       ImGui::Button("Row", {160, 24});
                       if (open) ImGui::OpenPopup("menu");
                       if (w::begin_popup("menu")) {
                           ImGui::MenuItem("Show in File Manager");
                           ImGui::MenuItem("Bring to front");
                           ImGui::EndPopup();
                       }
                   },
                   [] { return static_cast<ImGuiWindow*>(nullptr); }});
    out.push_back({"menu-button",
                   [](bool open) {
                       ImGui::Button("Resize", {80, 24});
                       if (open) ImGui::OpenPopup("resize-menu");
                       if (w::begin_popup_below("resize-menu")) {
                           ImGui::MenuItem("1280 \u00d7 720");
                           if (w::begin_menu("16:10")) {
                               ImGui::MenuItem("1280 \u00d7 800");
                               ImGui::EndMenu();
                           }
                           ImGui::MenuItem("Custom\u2026");
                           ImGui::EndPopup();
                       }
                   },
                   [] { return static_cast<ImGuiWindow*>(nullptr); }});
    out.push_back({"drop-down",
                   [](bool open) {
                       ImGui::SetNextItemWidth(160);
                       if (open) ImGui::OpenPopupEx(ImHashStr("##ComboPopup", 0, ImGui::GetID("##display")));
                       if (w::begin_combo("##display", "Main display")) {
                           for (const char* e : kEntries) w::list_entry(e, false);
                           ImGui::EndCombo();
                       }
                   },
                   [] { return window_named("##Combo_00"); }});
    out.push_back({"tooltip",
                   [](bool) {
                       ImGui::Button("Import a video\u2026", {160, 24});
                       w::show_tooltip("Open an MP4 or MOV as a new project, or just drag one in");
                   },
                   [] { return window_named("##Tooltip_00"); }});
    return out;
}

TEST_F(KitPopups, EveryPopupHasTheMenuMarginAndAnOpaqueFill) {
    for (bool dark : {true, false}) {
        for (const Case& base : cases()) {
            SCOPED_TRACE(std::string(base.name) + (dark ? " dark" : " light"));
            // Pop-ups opened by id are found by the id taken inside the panel.
            ImGuiID menu_id = 0;
            Case c = base;
            c.draw = [&](bool open) {
                base.draw(open);
                menu_id = ImGui::GetID(std::string(base.name) == "menu-button" ? "resize-menu" : "menu");
            };
            c.window = [&]() -> ImGuiWindow* {
                if (ImGuiWindow* win = base.window()) return win;
                char name[20];
                std::snprintf(name, sizeof name, "##Popup_%08x", menu_id);
                return ImGui::FindWindowByName(name);
            };
            // The pointer rests on the opener (a context menu opens there, a tooltip shows).
            const Result r = run(c, dark, {340, 52});
            ASSERT_TRUE(r.found);
            const Ink ink = ink_in(r.picture, r.popup, app::theme::palette(dark).window);
            ASSERT_TRUE(ink.found);
            EXPECT_TRUE(ink.opaque_fill);
            // The first ink is at least the margin from the outline (text
            // ink starts a little inside its box; the margin is 5 points).
            const int margin = int(w::kMenuMargin * kScale);
            EXPECT_GE(ink.left, margin);
            EXPECT_GE(ink.top, margin);
            EXPECT_GE(ink.right, margin);
            EXPECT_GE(ink.bottom, margin);
            // Whole: the content ends inside the pop-up, the margin below it.
            EXPECT_LE(r.content_bottom + w::kMenuMargin - 0.5f, r.popup.Max.y);
            // On the area.
            EXPECT_GE(r.popup.Min.x, 0);
            EXPECT_LE(r.popup.Max.x, 480);
            EXPECT_LE(r.popup.Max.y, 320);
        }
    }
}

// A menu button's menu and a drop-down list open under their box, left
// edges together, not over the box and not pushed left.
TEST_F(KitPopups, MenusAndListsOpenUnderTheirBox) {
    for (const Case& base : cases()) {
        const std::string name = base.name;
        if (name != "menu-button" && name != "drop-down") continue;
        SCOPED_TRACE(name);
        ImGuiID menu_id = 0;
        Case c = base;
        c.draw = [&](bool open) {
            base.draw(open);
            menu_id = ImGui::GetID("resize-menu");
        };
        c.window = [&]() -> ImGuiWindow* {
            if (ImGuiWindow* win = base.window()) return win;
            char id[20];
            std::snprintf(id, sizeof id, "##Popup_%08x", menu_id);
            return ImGui::FindWindowByName(id);
        };
        const Result r = run(c, true);
        ASSERT_TRUE(r.found);
        EXPECT_NEAR(r.popup.Min.x, r.opener.Min.x, 0.5f);
        EXPECT_GE(r.popup.Min.y, r.opener.Max.y - 0.5f);
        EXPECT_LE(r.popup.Min.y, r.opener.Max.y + 4);
        if (name == "drop-down") {
            EXPECT_NEAR(r.popup.GetWidth(), r.opener.GetWidth(), 0.5f);
        }
    }
}

}  // namespace

namespace {

// Tooltips near the area's right edge (the home sidebar's buttons), the
// pointer going from a short one to a longer one (the toolkit reuses one
// window for them, sized by what it held before): the pass after which no
// other is asked for shows the tooltip whole on the area, its margin kept.
// Passes run only while one is asked for, as the application's loop runs.
TEST_F(KitPopups, ATooltipAtTheEdgeIsWholeInTheLastPassDrawn) {
    for (bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        test_support::HeadlessGui gui({480, 320}, dark, kScale);
        auto draw = [] {
            ImGui::SetCursorScreenPos({300, 40});
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
            ImGui::BeginChild("panel", {170, 260}, false);
            ImGui::Button("Refresh", {120, 20});
            w::tooltip("Refresh");
            ImGui::Button("Pick on screen\u2026", {120, 20});
            w::tooltip("Highlight windows on the display and click one");
            ImGui::EndChild();
            ImGui::PopStyleVar();
        };
        auto settle = [&] {
            int passes = 0;
            do gui.pass(draw);
            while (app::gui::repaint_request() && ++passes < 20);
            return passes < 20;
        };
        gui.pass(draw);
        gui.point(330, 50);
        ASSERT_TRUE(settle());
        gui.point(330, 74);
        ASSERT_TRUE(settle()) << "the tooltip never settles";
        ImGui::SetCurrentContext(gui.context());
        ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        ASSERT_TRUE(tip && tip->Active);
        EXPECT_LE(tip->Pos.x + tip->Size.x, 480);
        const Ink ink = ink_in(gui.picture(), tip->Rect(), app::theme::palette(dark).window);
        ASSERT_TRUE(ink.found);
        EXPECT_GE(ink.right, int(w::kTooltipMarginX * kScale) - 2) << "the text runs to the outline";
        EXPECT_GE(ink.left, int(w::kTooltipMarginX * kScale) - 2);
    }
}

}  // namespace
