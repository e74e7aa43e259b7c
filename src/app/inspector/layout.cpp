/*
 * Provides the spacing, headings, buttons and text fields that panels place one after another.
 * Controls work out their size first, let the kit's `place` position them, draw themselves and
 * then report their rectangle. Since the rectangle is read from ImGui's last item, nothing else
 * may be drawn between a control and its report.
 */
#include "app/inspector/layout.h"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "app/kit/popup.h"
#include "app/kit/widgets.h"
#include "app/shell/theme.h"

namespace app::inspector {

namespace w = app::widgets;

// ImGui adds `ItemSpacing.y` after each item, so it is taken off here to move the cursor by
// exactly `points`. With a spacing of 4, 6 points need an item 2 high; a request below the spacing
// still moves by the full spacing.
void space(float points) { ImGui::Dummy({0.0f, std::max(points - ImGui::GetStyle().ItemSpacing.y, 0.0f)}); }

void section_title(std::string_view text) {
    theme::FontScope font(theme::semibold(12));
    ImGui::PushStyleColor(ImGuiCol_Text, w::to_imgui(w::pick(w::opaque(152, 152, 157), w::opaque(134, 134, 139))));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    w::report("heading", text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

void first_section(std::string_view title) {
    space(6);
    section_title(title);
    space(4);
}

void next_section(std::string_view title) {
    panel_end();
    space(6);
    section_title(title);
    space(4);
}

void panel_end() {
    space(8);
    ImGui::Separator();
}

void wrap_before(size_t index, float width) {
    if (index == 0) return;
    // Reads the last item's rectangle, so the call belongs directly after the previous item. If
    // that ends at 200, with a spacing of 8 and a width of 60, the next would end at 268 and stays
    // beside it only when the limit is at least 268.
    const float right = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width;
    // The content edge is relative to the window while item rectangles are in screen coordinates,
    // hence the added window position.
    const float limit = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (right <= limit) ImGui::SameLine();
}

bool button(std::string_view label, std::string_view hover) {
    const std::string text(label);
    // Text after "##" is left out of the width, as ImGui does not draw it.
    const ImVec2 want = ImGui::CalcTextSize(text.c_str(), nullptr, true);
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    const ImVec2 size(want.x + 2 * pad.x, ImGui::GetFrameHeight());
    w::place(size);
    const bool clicked = ImGui::Button(text.c_str(), size);
    if (!hover.empty() && ImGui::IsItemHovered()) {
        const std::string tip(hover);
        widgets::show_tooltip(tip.c_str());
    }
    w::report("button", label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
              (ImGui::GetItemFlags() & ImGuiItemFlags_Disabled) == 0);
    return clicked;
}

bool text_field(std::string_view id, std::string& text, std::string_view hint, float width) {
    if (width <= 0) width = w::in_row() ? w::row_free_width() : ImGui::GetContentRegionAvail().x;
    // Keeps the field usable when a narrow row leaves little or no space.
    width = std::max(width, 20.0f);
    w::place({width, ImGui::GetFrameHeight()});
    ImGui::SetNextItemWidth(width);
    // The "##" prefix hides the label, leaving `id` only to identify the field; two fields in one
    // id scope need different ones.
    const std::string name = "##" + std::string(id);
    const std::string hint_text(hint);
    const bool changed = ImGui::InputTextWithHint(name.c_str(), hint_text.c_str(), &text);
    w::report("field", id, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    return changed;
}

}  // namespace app::inspector
