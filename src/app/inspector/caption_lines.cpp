// The line list of the Captions tab: one row per caption line with its
// start time and a text field, the typed texts kept until the field loses
// focus, and the writing of an edited line into the transcript.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "app/inspector/inspector.h"
#include "app/kit/color.h"
#include "app/kit/widgets.h"
#include "app/shell/theme.h"
#include "engine/captions.h"
#include "project/json_file.h"
#include "transcribe/transcribe.h"

namespace app::inspector {

namespace w = app::widgets;
using engine::captions::Line;

namespace {

// A line's text as typed so far, from the first keystroke until its field
// loses focus (or stops being drawn).
struct Pending {
    Line line;
    std::string text;
    int frame = 0;  // the GUI frame that last drew the field
};

// Pending texts by package, then by the field's id. Main thread only.
std::map<std::filesystem::path, std::map<ImGuiID, Pending>>& pending_texts() {
    static std::map<std::filesystem::path, std::map<ImGuiID, Pending>> all;
    return all;
}

// One row of the line list; the edit it finished, if any.
std::optional<std::pair<Line, std::string>> line_row(std::map<ImGuiID, Pending>& pending, const Line& line,
                                                     size_t index) {
    uint64_t bits = 0;
    static_assert(sizeof bits == sizeof line.start);
    std::memcpy(&bits, &line.start, sizeof bits);
    const std::string scope = fmt::format("caption-line/{}/{:x}", index, bits);
    ImGui::PushID(scope.c_str());
    const ImGuiID id = ImGui::GetID("##text");
    {
        theme::FontScope font(theme::FontChoice{theme::Family::Regular, 10});
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text, w::to_imgui(w::pick(w::opaque(152, 152, 157), w::opaque(134, 134, 139))));
        ImGui::TextUnformatted(minutes_seconds(line.start).c_str());
        ImGui::PopStyleColor();
    }
    ImGui::SameLine();
    auto it = pending.find(id);
    std::string text = it != pending.end() ? it->second.text : line.text();
    ImGui::SetNextItemWidth(-FLT_MIN);
    const bool changed = ImGui::InputText("##text", &text);
    w::report("field", scope, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    const int frame = ImGui::GetFrameCount();
    if (changed) {
        if (it == pending.end()) it = pending.emplace(id, Pending{line, {}, frame}).first;
        it->second.text = text;
    }
    if (it != pending.end()) it->second.frame = frame;
    std::optional<std::pair<Line, std::string>> edit;
    if (ImGui::IsItemDeactivated() && it != pending.end()) {
        if (it->second.text != line.text()) edit.emplace(line, it->second.text);
        pending.erase(it);
    }
    ImGui::PopID();
    return edit;
}

}  // namespace

void edit_caption(Editor& editor, const Line& line, const std::string& text) {
    std::vector<project::recording::Word> words = editor.recording.words;
    engine::captions::edit_line(words, line, text);
    if (auto written = project::write_json(transcribe::transcript_path(editor.package), words); !written) {
        editor.status = fmt::format("Couldn't save captions: {}", written.error().message());
        return;
    }
    editor.recording.words = std::move(words);
    if (editor.preview) editor.preview->set_project(editor.project, editor.recording);
}

void finish_captions(Editor& editor, bool all) {
    auto& by_package = pending_texts();
    auto found = by_package.find(editor.package);
    if (found == by_package.end()) return;
    const int frame = ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : 0;
    std::vector<Pending> done;
    for (auto it = found->second.begin(); it != found->second.end();) {
        if (all || it->second.frame != frame) {
            done.push_back(std::move(it->second));
            it = found->second.erase(it);
        } else {
            ++it;
        }
    }
    if (found->second.empty()) by_package.erase(found);
    for (const auto& p : done)
        if (p.text != p.line.text()) edit_caption(editor, p.line, p.text);
}

void caption_lines(Editor& editor) {
    auto& pending = pending_texts()[editor.package];
    std::optional<std::pair<Line, std::string>> edit;
    const std::vector<Line> list = engine::captions::lines(editor.recording.words);
    for (size_t i = 0; i < list.size(); ++i)
        if (auto e = line_row(pending, list[i], i)) edit = std::move(e);  // a later row's edit wins
    if (pending.empty()) pending_texts().erase(editor.package);
    if (edit) edit_caption(editor, edit->first, edit->second);
}

}  // namespace app::inspector
