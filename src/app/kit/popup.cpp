/*
 * Wraps the toolkit's begin calls so that the window takes the theme's padding, fill and outline
 * while its content keeps the caller's style. Each wrapper holds a PopupStyle just across the
 * Begin call: the toolkit reads the pushed values there, and the destructor pops them before any
 * content is laid out. List entries are shortened to the space available, with the full label
 * moved to a tooltip.
 */
#include "app/kit/popup.h"

#include <cstdio>

#include <imgui_internal.h>

#include "app/shell/theme.h"

namespace app::widgets {

namespace {

// These must equal the numbers of pushes in the constructor, or the style stacks go out of
// balance.
constexpr int kStyleVars = 2, kStyleColors = 2;
// A drop-down list shows this many entries before it scrolls.
constexpr int kListEntries = 8;

}  // namespace

PopupStyle::PopupStyle(ImVec2 margin) {
    const theme::Palette& p = theme::palette();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, margin);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, p.window);
    ImGui::PushStyleColor(ImGuiCol_Border, p.hairline);
}

PopupStyle::~PopupStyle() {
    ImGui::PopStyleColor(kStyleColors);
    ImGui::PopStyleVar(kStyleVars);
}

bool begin_popup(const char* id, ImGuiWindowFlags flags) {
    PopupStyle style;
    return ImGui::BeginPopup(id, flags);
}

bool begin_popup_below(const char* id, ImGuiWindowFlags flags) {
    // Read before any other item is submitted, since the last item's rectangle is the button to
    // align with.
    const ImRect anchor(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    const ImGuiID pid = ImGui::GetID(id);
    // Returns before any next-window position is set, so a closed pop-up leaves none behind for
    // another window.
    if (!ImGui::IsPopupOpen(pid, ImGuiPopupFlags_None)) return false;
    // The pop-up's size is known from an earlier frame (the first one ever
    // is measured hidden); place it as a drop-down list is placed.
    char name[20];
    // This has to match the name the toolkit gives a pop-up's window. Eight characters, eight hex
    // digits and the terminator make 17, which fits in 20.
    std::snprintf(name, sizeof name, "##Popup_%08x", pid);
    if (ImGuiWindow* w = ImGui::FindWindowByName(name)) {
        const ImVec2 size = ImGui::CalcWindowNextAutoFitSize(w);
        const ImVec2 pos = ImGui::FindBestWindowPosForPopupEx(anchor.GetBL(), size, &w->AutoPosLastDirection,
                                                              ImGui::GetPopupAllowedExtentRect(w), anchor,
                                                              ImGuiPopupPositionPolicy_ComboBox);
        ImGui::SetNextWindowPos(pos);
    } else {
        ImGui::SetNextWindowPos(anchor.GetBL());
    }
    return begin_popup(id, flags);
}

bool begin_popup_context_item(const char* id) {
    PopupStyle style;
    return ImGui::BeginPopupContextItem(id);
}

bool begin_menu(const char* label, bool enabled) {
    PopupStyle style;
    return ImGui::BeginMenu(label, enabled);
}

bool begin_combo(const char* id, const char* preview, ImGuiComboFlags flags) {
    const ImGuiStyle& st = ImGui::GetStyle();
    const float width = ImGui::CalcItemWidth();
    // With font size 13 and spacing 4 this is 17 · 8 − 4 + 2 · (5 + 3) = 148; the last entry has
    // no spacing after it.
    const float tallest =
        (ImGui::GetFontSize() + st.ItemSpacing.y) * kListEntries - st.ItemSpacing.y + 2 * (kMenuMargin + kEntryPaddingY);
    // Equal least and greatest widths fix the list to its box; only the height follows the
    // content, up to the limit.
    ImGui::SetNextWindowSizeConstraints({width, 0}, {width, tallest});
    PopupStyle style;
    return ImGui::BeginCombo(id, preview, flags);
}

std::string fit_text(std::string_view text, float width) {
    std::string out(text);
    if (ImGui::CalcTextSize(out.c_str()).x <= width) return out;
    // Negative when the width is less than the ellipsis itself; the loop then empties the text and
    // the ellipsis alone is returned.
    const float room = width - ImGui::CalcTextSize("\u2026").x;
    while (!out.empty() && ImGui::CalcTextSize(out.c_str()).x > room) {
        // Steps back over UTF-8 continuation bytes (10xxxxxx) to the character's first byte, so a
        // two-byte é is removed whole and never split.
        size_t cut = out.size() - 1;
        while (cut > 0 && (uint8_t(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out + "\u2026";
}

bool list_entry(std::string_view label, bool selected) {
    const std::string shown = fit_text(label, ImGui::GetContentRegionAvail().x);
    // The fitted text also serves as the entry's ID, so that ID can change with the list's width.
    const bool clicked = ImGui::Selectable(shown.c_str(), selected);
    if (shown != label) tooltip(label);
    return clicked;
}

void tooltip(std::string_view text, ImGuiHoveredFlags flags) {
    if (ImGui::IsItemHovered(flags)) show_tooltip(text);
}

void show_tooltip(std::string_view text) {
    {
        // The inner scope pops the style right after the tooltip begins, before its text is laid
        // out.
        PopupStyle style({kTooltipMarginX, kTooltipMarginY});
        ImGui::BeginTooltip();
    }
    // The wrap position counts from the window's left edge, so the margin is added: 8 + 320 = 328
    // leaves lines of 320.
    ImGui::PushTextWrapPos(kTooltipMarginX + kTooltipWidth);
    ImGui::PushStyleColor(ImGuiCol_Text, theme::palette().text);
    // Passing both ends allows a view without a terminating zero, and percent signs are shown as
    // they are.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

}  // namespace app::widgets
