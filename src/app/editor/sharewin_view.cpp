// The share window as drawn over the editor: handle, title, upload with
// progress, the link and its buttons, and the status line. Drawn with plain
// Dear ImGui and the shell's theme.
#include <cfloat>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "app/editor/editor.h"
#include "app/editor/sharewin.h"
#include "app/kit/context.h"
#include "app/shell/theme.h"
#include "util/unicode.h"

namespace app::sharewin {

namespace {

// A line of small, muted, wrapped text.
void caption(std::string_view text) {
    theme::FontScope f(theme::TextStyle::Small);
    ImGui::PushStyleColor(ImGuiCol_Text, theme::palette().muted);
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    widgets::report("caption", text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

bool button(const char* label, bool enabled = true) {
    ImGui::BeginDisabled(!enabled);
    const bool pressed = ImGui::Button(label);
    ImGui::EndDisabled();
    widgets::report("button", label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), enabled);
    return pressed;
}

}  // namespace

void window(editor::Editor& editor, const Account& account, const WindowServices& services) {
    ShareState& s = editor.share;
    if (!s.open) return;
    if (s.title.empty()) s.title = editor.project.name;

    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 center(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2);
    // Centred when it opens, and again when the main window changes size;
    // in between its top stays put while the content grows or shrinks, so a
    // button does not slide away from the pointer when a request ends.
    ImGui::SetNextWindowPos(center, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(420, 0), ImVec2(420, FLT_MAX));
    bool open = true;
    if (ImGui::Begin("Share link", &open,
                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                         ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        ImGuiStorage* placed = ImGui::GetStateStorage();
        const ImGuiID placed_w = ImGui::GetID("##placed-w"), placed_h = ImGui::GetID("##placed-h");
        if (!ImGui::IsWindowAppearing() &&
            (placed->GetFloat(placed_w) != vp->Size.x || placed->GetFloat(placed_h) != vp->Size.y))
            ImGui::SetWindowPos(ImVec2(center.x - ImGui::GetWindowWidth() / 2, center.y - ImGui::GetWindowHeight() / 2));
        placed->SetFloat(placed_w, vp->Size.x);
        placed->SetFloat(placed_h, vp->Size.y);

        const bool idle = !s.run;
        const auto handle = account.handle();
        const bool keyless = handle && !account.token();
        if (handle) {
            auto service = share::Service::standard();
            const std::string host = service ? service->origin.host : std::string("?");
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted("Your links start with");
            ImGui::SameLine();
            theme::FontScope strong(theme::semibold(13));
            ImGui::TextUnformatted(link_prefix(host, *handle).c_str());
        }
        if (!handle || keyless) {
            // Without the token (a keyring that was not there at start) the
            // handle is claimed again, or another one is picked.
            if (keyless) {
                caption(fmt::format("This computer no longer has the key to {}. Claim it again, or pick another "
                                    "handle.",
                                    *handle));
                if (s.handle_input.empty()) s.handle_input = *handle;
            } else {
                caption("Pick a handle: the name in your links. This computer claims it once.");
            }
            ImGui::SetNextItemWidth(200);
            ImGui::InputTextWithHint("##handle", "your-name", &s.handle_input);
            ImGui::SameLine();
            const std::string_view typed = util::unicode::trim(s.handle_input);
            const char* label = keyless && typed == *handle ? "Claim again" : "Claim";
            if (button(label, idle && share::valid_handle(typed))) claim(s, s.handle_input);
            if (!typed.empty() && !share::valid_handle(typed))
                caption("3 to 30 letters, digits and single hyphens. Not api, admin or subscription.");
        }

        ImGui::Dummy(ImVec2(0, 8));
        ImGui::TextUnformatted("Title");
        ImGui::SetNextItemWidth(-FLT_MIN);
        ImGui::InputText("##title", &s.title);

        const bool exported = last_export(editor).has_value();
        if (!exported) caption("Export the video first, then share it.");
        if (button("Upload and copy link", idle && exported && handle && !keyless)) start_share(editor, account);

        if (s.run) {
            if (s.run->task == Task::Upload) ImGui::ProgressBar(progress(*s.run), ImVec2(-FLT_MIN, 0), "");
            if (button("Cancel")) s.run->cancel->store(true);
        }

        if (s.last) {
            ImGui::Separator();
            {
                theme::FontScope mono(theme::TextStyle::Monospace);
                ImGui::TextUnformatted(s.last->url.c_str());
            }
            if (button("Copy link") && services.copy_text) services.copy_text(s.last->url);
            ImGui::SameLine();
            // The link passed the reply checks (https, printable, no credentials).
            if (button("Open") && services.open_url) services.open_url(s.last->url);
            ImGui::SameLine();
            if (button("Remove link", idle)) remove_link(s, account, *s.last);
        }
        if (s.stray) {
            // The server kept an upload whose reply was refused: it has no
            // link to give out, but it should not stay there unseen.
            ImGui::Separator();
            caption("The server kept the last upload, but its link can't be used.");
            if (button("Remove upload", idle)) remove_link(s, account, *s.stray);
        }
        if (s.message) caption(*s.message);
    }
    ImGui::End();
    if (!open) s.open = false;
}

}  // namespace app::sharewin
