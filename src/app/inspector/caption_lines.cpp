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
#include "app/inspector/text_undo.h"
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

constexpr const char* kCutLabel = "Cut";
constexpr const char* kCutHover = "Every word of this line is in a part cut from the video, so it never shows.";

// A line's text as typed so far, from the first keystroke until its field
// loses focus (or stops being drawn), with the field's own undo.
struct Pending {
    Line line;
    std::string text;
    int frame = 0;  // the GUI frame that last drew the field
    TextUndo undo;
};

// Ctrl+Z or Shift+Ctrl+Z (which reaches the toolkit as Ctrl+Y) in this frame.
bool shortcut(ImGuiKey key) {
    const ImGuiIO& io = ImGui::GetIO();
    return io.KeyCtrl && !io.KeyShift && !io.KeyAlt && ImGui::IsKeyPressed(ImGui::GetKeyIndex(key));
}

// Puts `text` into the field being typed in (the toolkit keeps its own copy).
int replace_text(ImGuiInputTextCallbackData* data) {
    const auto* text = static_cast<const std::optional<std::string>*>(data->UserData);
    if (*text) {
        data->DeleteChars(0, data->BufTextLen);
        data->InsertChars(0, (*text)->c_str());
    }
    return 0;
}

// Pending texts by package, then by the field's id. Main thread only.
std::map<std::filesystem::path, std::map<ImGuiID, Pending>>& pending_texts() {
    static std::map<std::filesystem::path, std::map<ImGuiID, Pending>> all;
    return all;
}

// One row of the line list; the edit it finished, if any. The row starts
// with the line's time on the timeline, or "Cut" for a line whose words all
// lie in cut-away parts (it shows nowhere).
std::optional<std::pair<Line, std::string>> line_row(std::map<ImGuiID, Pending>& pending, const Line& line,
                                                     size_t index, const engine::timemap::TimeMap& map) {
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
        const auto* first = engine::captions::first_on_timeline(line, map);
        const std::string start = first ? minutes_seconds(map.to_playback_nearest(first->start)) : kCutLabel;
        ImGui::TextUnformatted(start.c_str());
        ImGui::PopStyleColor();
        w::report("line-start", fmt::format("{} {}", index, start), ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        if (!first && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kCutHover);
    }
    ImGui::SameLine();
    auto it = pending.find(id);
    std::string text = it != pending.end() ? it->second.text : line.text();
    // Ctrl+Z and Shift+Ctrl+Z act on the field's own text, a run of typing
    // at a time; the toolkit's character-wise undo is overruled.
    std::optional<std::string> restore;
    if (it != pending.end() && ImGui::GetActiveID() == id) {
        if (shortcut(ImGuiKey_Z)) restore = it->second.undo.undo(text);
        else if (shortcut(ImGuiKey_Y)) restore = it->second.undo.redo(text);
    }
    const std::string before = text;
    ImGui::SetNextItemWidth(-FLT_MIN);
    const bool changed = ImGui::InputText("##text", &text, ImGuiInputTextFlags_CallbackAlways, replace_text, &restore);
    w::report("field", scope, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    const int frame = ImGui::GetFrameCount();
    if (changed) {
        if (it == pending.end()) it = pending.emplace(id, Pending{line, {}, frame, {}}).first;
        if (!restore) it->second.undo.changed(before, text);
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
    if (auto st = editor.set_transcript(std::move(words)); !st) editor.status = st.error().message();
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
    const auto& map = editor.preview->scene().time_map;
    for (size_t i = 0; i < list.size(); ++i)
        if (auto e = line_row(pending, list[i], i, map)) edit = std::move(e);  // a later row's edit wins
    if (pending.empty()) pending_texts().erase(editor.package);
    if (edit) edit_caption(editor, edit->first, edit->second);
}

}  // namespace app::inspector
