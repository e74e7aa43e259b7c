/*
 * Lays out the mark, the name and a separator on one line and returns the menu entry clicked in
 * this frame. The mark's texture is looked up by name in the GUI and rendered only when it is not
 * found. A click on the name opens a pop-up, which the same call then positions and fills, so the
 * call has to be repeated every frame for the menu to stay up.
 */
#include "app/kit/logo.h"

#include <cstdio>

#include <imgui_internal.h>

#include "app/kit/context.h"
#include "app/kit/popup.h"
#include "app/kit/widgets.h"
#include "app/shell/gui_texture.h"
#include "app/shell/theme.h"
#include "render/icon.h"

namespace app::widgets {

namespace {

constexpr const char* kTextureName = "vellamor-logo-mark";
constexpr uint32_t kMarkSide = 96;

struct Entry {
    const char* text;
    LogoChoice choice;
};
constexpr Entry kEntries[] = {{"What's New…", LogoChoice::WhatsNew},
                              {"Send Feedback…", LogoChoice::Feedback},
                              {"Check for Updates…", LogoChoice::CheckUpdates}};

}  // namespace

std::optional<ImTextureID> logo_texture() {
    if (auto found = gui::find_texture(kTextureName)) return found;
    auto pixels = render::icon::render_mark_with(kMarkSide, true);
    // Four bytes a pixel: 96 · 96 · 4 = 36864. Any other size is refused before the upload, which
    // is told only the width and height.
    if (!pixels || pixels->size() != size_t(kMarkSide) * kMarkSide * 4) return std::nullopt;
    auto made = gui::make_texture(kTextureName, kMarkSide, kMarkSide, *pixels);
    if (!made) {
        // A failure is not remembered, so the next call tries to render and upload again.
        std::fprintf(stderr, "vellamor: %s\n", made.error().joined().c_str());
        return std::nullopt;
    }
    return *made;
}

std::optional<LogoChoice> logo(bool with_menu) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return std::nullopt;
    std::optional<LogoChoice> result;
    const float line_h = row_height();
    const ImVec2 start = ImGui::GetCursorScreenPos();

    // 1. The mark, 17 × 17, hover only.
    const ImRect mark({start.x, start.y + (line_h - 17) * 0.5f}, {start.x + 17, start.y + (line_h + 17) * 0.5f});
    // Layout takes the full line height, not the mark's 17, so that the name and separator after
    // SameLine share the same top.
    ImGui::ItemSize(ImRect(start, {start.x + 17, start.y + line_h}));
    const ImGuiID mark_id = window->GetID("##logo-mark");
    // False when the mark is clipped; the drawing and the report are then skipped, but its space
    // is already reserved.
    if (ImGui::ItemAdd(mark, mark_id)) {
        if (auto tex = logo_texture()) window->DrawList->AddImage(*tex, mark.Min, mark.Max, {0, 0}, {1, 1});
        if (ImGui::ItemHoverable(mark, mark_id)) show_tooltip(std::string("Vellamor ") + VELLAMOR_VERSION);
        report("logo-mark", "Vellamor", mark.Min, mark.Max);
    }
    ImGui::SameLine(0, 5);

    // 3. The name, a menu button when asked for.
    ImVec2 menu_at;
    {
        // The semibold font lasts only for this block, so the menu entries below use the font that
        // was current before.
        theme::FontScope font(theme::semibold(13));
        const char* name = "Vellamor";
        const ImVec2 text = ImGui::CalcTextSize(name);
        const ImVec2 p = ImGui::GetCursorScreenPos();
        const ImRect bb(p, {p.x + text.x, p.y + line_h});
        ImGui::ItemSize(bb);
        const ImGuiID id = window->GetID("##logo-name");
        if (ImGui::ItemAdd(bb, id)) {
            window->DrawList->AddText({p.x, p.y + (line_h - text.y) * 0.5f},
                                      draw_color(pick(opaque(236, 236, 238), opaque(29, 29, 31))), name);
            report("logo-name", name, bb.Min, bb.Max);
            if (with_menu) {
                bool hovered = false, held = false;
                // OpenPopup and the begin_popup below must use the same id at the same ID-stack
                // level, or the menu would not be found.
                if (ImGui::ButtonBehavior(bb, id, &hovered, &held)) ImGui::OpenPopup("##logo-menu");
            }
        }
        // Set outside the ItemAdd test so that an open menu has a position even when the name is
        // clipped.
        menu_at = {bb.Min.x, bb.Max.y + 2};
    }
    // The menu opens below the name, at least 190 points wide.
    if (with_menu && ImGui::IsPopupOpen("##logo-menu")) {
        // Both settings apply to the next window begun, so nothing may begin another window before
        // begin_popup.
        ImGui::SetNextWindowPos(menu_at);
        ImGui::SetNextWindowSizeConstraints({190, 0}, {FLT_MAX, FLT_MAX});
    }
    if (with_menu && begin_popup("##logo-menu")) {
        for (const auto& e : kEntries) {
            if (ImGui::MenuItem(e.text)) result = e.choice;
            // The rectangle is that of the last item, so each report has to follow its entry
            // directly.
            report("menu", e.text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        }
        ImGui::Separator();
        if (ImGui::MenuItem("Open Projects Folder")) result = LogoChoice::OpenProjectsFolder;
        report("menu", "Open Projects Folder", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ImGui::EndPopup();
    }

    // 4. Space, a vertical separator, space.
    ImGui::SameLine(0, 9);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // Drawing on the list takes no room in the layout; the Dummy below reserves the separator's
    // width and height.
    window->DrawList->AddLine({p.x, p.y + 3}, {p.x, p.y + line_h - 3}, ImGui::GetColorU32(ImGuiCol_Separator), 1.0f);
    ImGui::Dummy({1, line_h});
    // Leaves the cursor on the same line, 9 points on, for whatever the caller draws next.
    ImGui::SameLine(0, 9);
    return result;
}

}  // namespace app::widgets
