// Pop-ups, menus, drop-down lists and tooltips with one look whatever the
// view around them pushed (views often zero the window padding for their
// own panels, and a pop-up begun there would take that): the theme's menu
// margin inside the outline, the floating fill and the hairline outline.
//
// The begin_* functions are the toolkit's own calls with that look; each
// that returns true needs the toolkit's matching end call (EndPopup,
// EndMenu, EndCombo). Main thread only, inside a GUI frame.
#pragma once

#include <string>
#include <string_view>

#include <imgui.h>

namespace app::widgets {

// Room between a pop-up's outline and its entries, every side (points).
inline constexpr float kMenuMargin = 5;
// An entry's own padding around its text (the button padding): menu texts
// start this far inside the margin.
inline constexpr float kEntryPaddingX = 8, kEntryPaddingY = 3;
// Room inside a tooltip, across and down (points), and its widest line.
inline constexpr float kTooltipMarginX = 8, kTooltipMarginY = 5;
inline constexpr float kTooltipWidth = 320;

// While it lives, windows begun take the pop-up look. Pop it (destroy it)
// right after the Begin call: the content then lays out with the caller's
// spacing.
class PopupStyle {
public:
    explicit PopupStyle(ImVec2 margin = {kMenuMargin + kEntryPaddingX, kMenuMargin + kEntryPaddingY});
    ~PopupStyle();
    PopupStyle(const PopupStyle&) = delete;
    PopupStyle& operator=(const PopupStyle&) = delete;
};

// ImGui::BeginPopup with the pop-up look; the pop-up opens where the
// pointer was when it was opened (context menus).
bool begin_popup(const char* id, ImGuiWindowFlags flags = 0);
// The same, placed under the last item (a menu button): left edges aligned,
// flipped above it or moved left when the display has no room below or to
// the right. Call right after the button.
bool begin_popup_below(const char* id, ImGuiWindowFlags flags = 0);
// ImGui::BeginPopupContextItem (right click on the last item) with the look.
bool begin_popup_context_item(const char* id);
// ImGui::BeginMenu (a submenu entry) with the look.
bool begin_menu(const char* label, bool enabled = true);
// ImGui::BeginCombo with the look: the list opens under its box, as wide
// as the box (a wider list would be pushed left at a display's edge).
bool begin_combo(const char* id, const char* preview, ImGuiComboFlags flags = 0);

// The text as it fits `width` points in the current font: whole, or cut at a
// character boundary with an ellipsis (a fixed-width list's long entries).
std::string fit_text(std::string_view text, float width);
// A drop-down list's entry: the label fitted to the list's width, with the
// whole label as its tooltip when it was cut. True when clicked.
bool list_entry(std::string_view label, bool selected);

// When the last item is hovered, a tooltip with `text` wrapped at
// kTooltipWidth, on the floating fill with its outline.
void tooltip(std::string_view text, ImGuiHoveredFlags flags = 0);
// The same tooltip, shown unconditionally (the caller decided it is hovered).
void show_tooltip(std::string_view text);

}  // namespace app::widgets
