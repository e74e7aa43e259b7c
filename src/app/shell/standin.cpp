/*
 * Lists the project packages in a folder and draws the start view that offers them. `scan` reads
 * the disk and returns plain values; `start_view` draws from such a list without touching the
 * disk, so the list is as fresh as the caller's last scan. The view keeps no state of its own: it
 * is rebuilt each frame, and a click comes back as the returned action for the caller to carry
 * out.
 */
#include "app/shell/standin.h"

#include <algorithm>
#include <system_error>

#include <imgui.h>

#include "app/shell/theme.h"
#include "project/package.h"

namespace app::standin {

namespace fs = std::filesystem;

std::vector<Recent> scan(const fs::path& folder) {
    struct Found {
        Recent r;
        fs::file_time_type when;
    };
    std::vector<Found> found;
    std::error_code ec;
    // The error_code overloads report failure through `ec` instead of throwing. An unreadable
    // folder ends the loop at once; an error midway keeps the packages found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        // The comparison is case-sensitive, and a folder called just ".vellamor" has no extension
        // in std::filesystem, so it is skipped too.
        if (p.extension() != ".vellamor") continue;
        std::error_code e2;
        if (!it->is_directory(e2)) continue;
        // If the time can't be read, last_write_time returns the smallest time value, which puts
        // the package at the end of the list.
        found.push_back({{p, project::Package(p).name()}, it->last_write_time(e2)});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        // Directory order is unspecified, so equal times fall back to the name to keep the list
        // stable between scans.
        if (a.when != b.when) return a.when > b.when;
        return a.r.name < b.r.name;
    });
    std::vector<Recent> out;
    for (auto& f : found) out.push_back(std::move(f.r));
    return out;
}

namespace {

// A window covering the whole viewport, without decoration, in the
// palette's background colour.
bool begin_full(const char* id) {
    // Position and size are set again each frame, so the window follows the viewport when it is
    // resized.
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::palette().background);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24, 20));
    const bool open = ImGui::Begin(id, nullptr,
                                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoSavedSettings);
    // Begin has already taken in the background, border and padding, so popping here keeps these
    // overrides away from the widgets and popups inside. The count must match the three pushes
    // above.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
    return open;
}

void muted(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme::palette().muted);
    // Passing the text through "%s" keeps a percent sign in it from being read as a format.
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

}  // namespace

HomeAction start_view(const std::vector<Recent>& recents, const std::optional<std::string>& access_banner) {
    HomeAction action;
    if (begin_full("##start")) {
        {
            // The enclosing braces end the title font here; without them it would apply to the
            // rest of the view.
            theme::FontScope title(theme::semibold(20));
            ImGui::TextUnformatted("Vellamor");
        }
        muted("Record your screen, then edit it into a finished video.");
        ImGui::Dummy(ImVec2(0, 8));
        if (access_banner) {
            ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0xFF, 0x9F, 0x0A, 255));
            ImGui::TextWrapped("%s", access_banner->c_str());
            ImGui::PopStyleColor();
            if (ImGui::Button("Request access")) action = HomeAction::RequestAccess{};
            ImGui::Dummy(ImVec2(0, 8));
        }
        if (ImGui::Button("Open…")) action = HomeAction::Open{};
        ImGui::SameLine();
        if (ImGui::Button("Demo")) action = HomeAction::Demo{};
        ImGui::SameLine();
        if (ImGui::Button("Projects folder")) action = HomeAction::OpenProjectsFolder{};
        ImGui::SameLine();
        if (ImGui::Button("?")) action = HomeAction::WhatsNew{};
        ImGui::Dummy(ImVec2(0, 12));
        {
            theme::FontScope heading(theme::TextStyle::Heading);
            ImGui::TextUnformatted("Recent");
        }
        ImGui::Separator();
        if (recents.empty()) muted("No recordings yet.");
        for (const auto& r : recents) {
            // ImGui derives a row's identity from its label, so two packages of the same name
            // would clash; the path keeps them apart.
            ImGui::PushID(r.path.c_str());
            // Carries the row's path, while the "Open…" button returns an Open without one.
            if (ImGui::Selectable(r.name.c_str())) action = HomeAction::Open{r.path};
            ImGui::PopID();
        }
    }
    // ImGui wants End after Begin even when Begin returned false, so it stands outside the if.
    ImGui::End();
    return action;
}

}  // namespace app::standin
