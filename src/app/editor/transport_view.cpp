// The transport row: play, the time, loop, the add buttons, delete and the
// timeline's zoom slider.
#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/editor/editor.h"
#include "app/editor/timeline_geom.h"
#include "app/editor/window_parts.h"
#include "app/editor/window_view.h"
#include "app/kit/popup.h"
#include "app/kit/widgets.h"
#include "app/shell/theme.h"

namespace app::editor {

namespace {

// Tests the item submitted last, so it must come directly after its control. The flag lets the tip
// show on a disabled control too.
void hover(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) widgets::show_tooltip(text);
}

}  // namespace

// Lays out the row from the left with SameLine and then places the zoom controls from the right
// edge. `top` and `right` are read first because the cursor moves with each control, and both are
// needed after the left part is done. Each button acts on the editor at once, so later controls in
// the same frame already see the change.
void transport(Editor& ed) {
    const float top = ImGui::GetCursorScreenPos().y;
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    {
        theme::FontScope font({theme::Family::Regular, 14});
        const char* label = ed.playing() ? "⏸##play" : "▶##play";
        // The part of the label after ## is not shown, and passing true leaves it out of the
        // measured width as well. The minimum of 32 keeps the button from shrinking around a
        // narrow glyph.
        const float tw = ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2;
        if (parts::button(label, ImVec2(std::max(32.0f, tw), 24))) ed.toggle_play();
    }
    hover("Play/Pause (Space)");
    ImGui::SameLine();
    {
        // The time keeps one slot, as wide as the text is at the end of the
        // playback, so Loop stays put while the time runs.
        theme::FontScope mono(theme::TextStyle::Monospace);
        const std::string length = timeline::time_label(ed.playback_length());
        const std::string t = timeline::time_label(ed.playhead) + " / " + length;
        // Measures the length written twice, which is what the text becomes when the playhead
        // reaches the end.
        const float slot = ImGui::CalcTextSize((length + " / " + length).c_str()).x;
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(t.c_str());
        widgets::report("label", "time", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        const float used = ImGui::GetItemRectSize().x;
        // Fills the rest of the slot with blank space. Text that is already as wide as the slot
        // gets no filler.
        if (used < slot) {
            ImGui::SameLine(0, 0);
            ImGui::Dummy(ImVec2(slot - used, 0));
        }
    }
    ImGui::SameLine();
    {
        // Copied before the button can flip `looping`, so the pops below match the pushes above
        // even in the frame of the click.
        const bool on = ed.looping;
        if (on) {
            ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
            ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
        }
        if (parts::button("Loop")) ed.looping = !ed.looping;
        if (on) {
            ImGui::PopStyleVar();
            ImGui::PopStyleColor();
        }
        hover("Loop playback (L)");
    }
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
    if (parts::button("✂ Split")) ed.split();
    hover("Split at playhead (S)");
    ImGui::SameLine();
    if (parts::button("+ Zoom")) ed.add_zoom();
    hover("Add zoom at playhead (Z)");
    ImGui::SameLine();
    if (parts::button("+ Mask")) ed.add_mask();
    hover("Blur, pixelate or highlight a region (M)");
    ImGui::SameLine();
    if (parts::button("+ Callout")) ed.add_callout();
    hover("Arrow, box or step pin (C)");
    // Layout ranges apply to the camera picture, so the button appears only for recordings that
    // have one.
    if (ed.recording.meta.camera) {
        ImGui::SameLine();
        if (parts::button("+ Layout")) ed.add_layout();
    }
    ImGui::SameLine();
    // The selection is tested once, before the click, and EndDisabled runs either way, so the pair
    // stays balanced even if deleting empties the selection.
    ImGui::BeginDisabled(ed.selection.is_none());
    if (parts::button("Delete")) ed.delete_selection();
    ImGui::EndDisabled();
    const float row_bottom = ImGui::GetItemRectMax().y;

    // The zoom slider at the right end, its caption to its left.
    parts::RightToLeft rtl(right, top);
    // Items are placed from the right edge inwards, so the slider comes first and its caption
    // after it.
    rtl.item("zoom-slider", [&] {
        constexpr float kWidth = 120, kMin = 20, kMax = 400;
        ImGui::SetNextItemWidth(kWidth);
        // The slider edits a clamped copy, and the editor's value is written only when the user
        // moves it. Drawing the row alone never changes the zoom.
        float z = std::clamp(ed.timeline_zoom, kMin, kMax);
        // Centres the slider in the 24 points of the buttons' height; a taller frame is not moved
        // up.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (24 - ImGui::GetFrameHeight()) / 2));
        // The toolkit's knob sits on a logarithmic scale.
        const auto grab =
            widgets::KnobGrab::toolkit(ImGui::GetID("##zoom"), kWidth, std::log(z / kMin) / std::log(kMax / kMin));
        // On the logarithmic scale equal ratios take equal travel: 80 points per second sits at
        // log(4) / log(20), about 0.46 of the way. NoInput turns off typing a value.
        if (ImGui::SliderFloat("##zoom", &z, kMin, kMax, "", ImGuiSliderFlags_Logarithmic |
                                                                 ImGuiSliderFlags_AlwaysClamp |
                                                                 ImGuiSliderFlags_NoInput))
            ed.timeline_zoom = std::clamp(z, kMin, kMax);
    });
    rtl.space(6);
    rtl.item("zoom-caption", [&] {
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 5);
        widgets::caption("Zoom");
    });
    // Below the tallest control of the row.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetWindowPos().x + ImGui::GetStyle().WindowPadding.x,
                                     std::max(row_bottom, top + 24)));
    // Moving the cursor alone does not extend the window's content; an empty item at the new
    // position does.
    ImGui::Dummy(ImVec2(0, 0));
}

}  // namespace app::editor
