// The key-logging question in the main window. X11 cannot keep password
// fields out of a key log, so keys are logged only after the user said yes;
// the answer is the one `vellamor permissions --request` keeps.
#include <cfloat>

#include <imgui.h>

#include "app/kit/widgets.h"
#include "app/shell/app.h"
#include "app/shell/theme.h"

namespace app {

void App::ask_key_logging(bool start_after) {
    key_question = KeyQuestion{start_after || (key_question && key_question->start_after)};
    show_main();
}

void App::answer_key_logging(bool yes) {
    if (!key_question) return;
    const bool start = key_question->start_after;
    key_question.reset();
    settings.key_logging = yes;
    if (yes) settings.keys = true;
    if (services.keep_key_answer) {
        if (auto kept = services.keep_key_answer(yes); !kept)
            error_banner = "Couldn't keep your answer about key presses: " + kept.error().joined();
    }
    save_settings();
    // The answer comes during the main window's drawing pass, which must not
    // hide the window or open the record bar: the next tick starts it.
    if (start) push(Cmd::ToggleRecording{});
    redraw_all();
}

void App::draw_key_question() {
    if (!key_question) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(440, 0), ImVec2(440, FLT_MAX));
    constexpr const char* kTitle = "Record key presses?";
    if (!ImGui::IsPopupOpen(kTitle)) ImGui::OpenPopup(kTitle);
    if (ImGui::BeginPopupModal(kTitle, nullptr,
                               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoSavedSettings)) {
        ImGui::TextWrapped(
            "Vellamor can show the keys you press as badges in the video. To do that it logs every key pressed "
            "while recording, and X11 cannot keep password fields out of that log: whatever you type during a "
            "recording is kept in the project.");
        ImGui::Dummy(ImVec2(0, 4));
        std::optional<bool> answer;
        if (widgets::primary("Record Key Presses")) answer = true;
        ImGui::SameLine();
        if (ImGui::Button("Don't Record Keys")) answer = false;
        widgets::report("button", "Don't Record Keys", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        {
            theme::FontScope small(theme::TextStyle::Small);
            ImGui::PushStyleColor(ImGuiCol_Text, theme::palette().muted);
            ImGui::TextWrapped("You can change this later with the \"Record key presses\" box.");
            ImGui::PopStyleColor();
        }
        if (answer) {
            ImGui::CloseCurrentPopup();
            answer_key_logging(*answer);
        }
        ImGui::EndPopup();
    }
}

}  // namespace app
