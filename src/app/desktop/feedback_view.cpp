// The feedback form as drawn in the main window: a modal over a dimmed
// backdrop with the message, the e-mail address, the diagnostics preview and
// the send row. Drawn with plain Dear ImGui and the shell's theme.
#include <cfloat>
#include <cmath>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "app/desktop/desktop.h"
#include "app/desktop/feedback.h"
#include "app/kit/widgets.h"
#include "app/shell/gui.h"
#include "app/shell/theme.h"

namespace app::feedback {

namespace {

// Popup identifier; the open check, the open call and the modal itself must all use the same text
// to mean the same popup.
constexpr const char* kModal = "vellamor-feedback";

ImU32 secondary_text() { return theme::dark() ? IM_COL32(0x98, 0x98, 0x9D, 255) : IM_COL32(0x86, 0x86, 0x8B, 255); }

// A ring with a gap, turning with the clock.
void busy_indicator(float size) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Reserves the square in the layout and moves the cursor on, which is why the position is read
    // before it.
    ImGui::Dummy(ImVec2(size, size));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 c(at.x + size / 2, at.y + size / 2);
    const float start = static_cast<float>(ImGui::GetTime() * 6.0);
    // The arc spans 4.5 of about 6.28 radians, which leaves the gap. At 6 radians a second a turn
    // takes just over a second. The radius is 1.5 short of the edge, so the 2 wide stroke stays
    // inside the square.
    dl->PathArcTo(c, size / 2 - 1.5f, start, start + 4.5f, 24);
    dl->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
    // Asks for the next frame itself, as the ring has to go on turning without any input.
    gui::request_repaint(1.0 / 30);
}

// The kit's primary button, greyed out while it cannot send.
bool send_button(bool enabled) {
    ImGui::BeginDisabled(!enabled);
    // A disabled button never reports a press, so show() starts a send only when can_send()
    // allowed it.
    const bool pressed = widgets::primary("Send");
    ImGui::EndDisabled();
    return pressed;
}

// The width the kit's primary button takes for `label`.
float primary_width(const char* label) {
    theme::FontScope f(theme::semibold(13));
    // Measured in the semibold font set above, with at least 12 of padding on each side: a text 30
    // wide with a frame padding of 8 gives 54. The row needs this before the button is drawn.
    return ImGui::CalcTextSize(label).x + std::max(ImGui::GetStyle().FramePadding.x, 12.0f) * 2;
}

}  // namespace

void Form::show() {
    if (!is_open) return;
    // Comes before any drawing, so a finished send shows in this same frame.
    poll();
    // is_open is what decides: while it is true, a popup that got closed some other way is opened
    // again on the next frame.
    if (!ImGui::IsPopupOpen(kModal)) ImGui::OpenPopup(kModal);

    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // Centred on every frame through the 0.5 pivot, because the window changes its height as the
    // preview opens or an error wraps.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(430, 0), ImVec2(FLT_MAX, FLT_MAX));
    // Both styles must be set before the modal begins, and are popped below whether or not it was
    // drawn.
    ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, IM_COL32(0, 0, 0, 100));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18, 16));
    bool send_pressed = false, cancel_pressed = false, close_request = false;
    if (ImGui::BeginPopupModal(kModal, nullptr,
                               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        const bool sending = std::holds_alternative<Sending>(state);
        // The floor is the minimum window width less the padding of 18 on both sides, 430 - 36 =
        // 394, for frames in which the auto-sized window has not settled yet.
        const float width = std::max(430.0f - 36, ImGui::GetContentRegionAvail().x);
        {
            theme::FontScope f(theme::semibold(13));
            ImGui::TextUnformatted("Send feedback");
        }
        ImGui::Dummy(ImVec2(0, 2));
        {
            theme::FontScope f({theme::Family::Regular, 11});
            ImGui::PushStyleColor(ImGuiCol_Text, secondary_text());
            ImGui::TextUnformatted("A bug, something confusing, or an idea. It comes straight to us.");
            ImGui::PopStyleColor();
        }
        ImGui::Dummy(ImVec2(0, 8));

        // The fields are locked while sending, so the form keeps showing the report that is on its
        // way.
        ImGui::BeginDisabled(sending);
        const float rows = ImGui::GetTextLineHeight() * 5 + ImGui::GetStyle().FramePadding.y * 2;
        // Taken before the field moves the cursor; the hint is painted over the field from here.
        const ImVec2 field_at = ImGui::GetCursorScreenPos();
        // A message put here from an error banner is long: its lines break at the field's width.
        widgets::text_area("##message", report.message, ImVec2(width, rows));
        widgets::report("field", "message", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        // IsItemActive asks about the last item, so no other item may come between the field and
        // this test. The hint goes as soon as the field is being edited.
        if (report.message.empty() && !ImGui::IsItemActive()) {
            // The multi-line field has no hint of its own.
            const ImVec2 pad = ImGui::GetStyle().FramePadding;
            ImGui::GetWindowDrawList()->AddText(ImVec2(field_at.x + pad.x, field_at.y + pad.y),
                                                ImGui::GetColorU32(ImGuiCol_TextDisabled), "What happened?");
        }
        ImGui::Dummy(ImVec2(0, 6));
        ImGui::SetNextItemWidth(210);
        ImGui::InputTextWithHint("##email", "Email (optional)", &report.email);
        ImGui::SameLine();
        ImGui::Checkbox("Include diagnostics", &report.include_diagnostics);
        ImGui::EndDisabled();

        if (report.include_diagnostics) {
            ImGui::Dummy(ImVec2(0, 4));
            // With NoTreePushOnOpen there is no tree level to pop after the text.
            if (ImGui::TreeNodeEx("What will be sent", ImGuiTreeNodeFlags_NoTreePushOnOpen)) {
                theme::FontScope f({theme::Family::Mono, 10});
                ImGui::PushStyleColor(ImGuiCol_Text, secondary_text());
                // Drawn unformatted, so a percent sign in the diagnostics stays plain text.
                ImGui::TextUnformatted(diagnostics.c_str());
                ImGui::PopStyleColor();
            }
        }
        ImGui::Dummy(ImVec2(0, 10));

        // The action row: the state on the left, Cancel and Send from the right edge.
        const float row_start = ImGui::GetCursorPosX();
        {
            theme::FontScope f({theme::Family::Regular, 11});
            ImGui::AlignTextToFramePadding();
            if (sending) {
                busy_indicator(ImGui::GetTextLineHeight());
                ImGui::SameLine();
                ImGui::TextUnformatted(status_text(state).c_str());
            } else if (std::holds_alternative<Sent>(state)) {
                ImGui::PushStyleColor(ImGuiCol_Text, theme::accent());
                ImGui::TextUnformatted(status_text(state).c_str());
                ImGui::PopStyleColor();
            } else if (std::holds_alternative<Failed>(state)) {
                ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0xFF, 0x45, 0x3A, 255));
                // Wraps 150 short of the right edge, at 244 of 394. Unwrapped, a long error would
                // widen the auto-sized window.
                ImGui::PushTextWrapPos(row_start + width - 150);
                ImGui::TextUnformatted(status_text(state).c_str());
                ImGui::PopTextWrapPos();
                ImGui::PopStyleColor();
                ImGui::SameLine();
                // Puts the whole report on the clipboard, so a failed send doesn't cost the user
                // what they typed.
                if (ImGui::SmallButton("Copy it")) desktop::copy_text(copied());
            } else {
                // An empty item keeps the row in place when idle; without it, SameLine below would
                // attach the buttons to the spacer above.
                ImGui::Dummy(ImVec2(0, 0));
            }
        }
        const ImGuiStyle& st = ImGui::GetStyle();
        const float send_w = primary_width("Send");
        const float cancel_w = ImGui::CalcTextSize("Cancel").x + st.FramePadding.x * 2;
        // Places Cancel so that Send ends at the right edge. With Send 54, Cancel 60 and a spacing
        // of 8, Cancel starts at 394 - 54 - 60 - 8 = 272.
        ImGui::SameLine(row_start + width - send_w - cancel_w - st.ItemSpacing.x);
        // As high as Send, so both texts share a baseline.
        cancel_pressed = ImGui::Button("Cancel", ImVec2(cancel_w, widgets::kPrimaryHeight));
        widgets::report("button", "Cancel", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ImGui::SameLine();
        send_pressed = send_button(can_send());

        // Escape, or a click on the backdrop outside the form.
        const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
        // The flags count child windows, and the time a field is being edited, as inside;
        // otherwise a click there could close the form.
        const bool outside = ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
                             !ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem |
                                                     ImGuiHoveredFlags_ChildWindows);
        close_request = escape || outside;
        // Once sent, only Cancel closes the form, so a stray click or Escape doesn't take the
        // confirmation away. The popup has to be closed between its begin and end calls; is_open
        // follows below under the same condition.
        if (cancel_pressed || (close_request && !std::holds_alternative<Sent>(state))) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();

    // Done after the popup has ended, so the state doesn't change halfway through a frame's
    // drawing.
    if (send_pressed) send();
    // Closing doesn't stop a running send: the worker finishes and its outcome stays in the cell,
    // as show() returns before poll() while the form is closed.
    if (cancel_pressed || (close_request && !std::holds_alternative<Sent>(state))) is_open = false;
}

}  // namespace app::feedback
