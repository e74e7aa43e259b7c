/*
 * Draws one pass of the side panel and turns its edits into a single commit. `ui` copies the
 * project, then lets either the selected item's panel or the chosen tab's panel change that copy,
 * and hands it to the editor. Caption texts and requested actions are dealt with after the commit,
 * in that order. The rest is shared by the panels: `WrapRow` for runs of buttons that wrap,
 * headings and spacing, and the time format.
 */
#include "app/inspector/inspector.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "app/inspector/motion.h"
#include "app/kit/color.h"
#include "app/kit/widgets.h"
#include "app/shell/theme.h"

namespace app::inspector {

namespace {

using editor::InspectorAction;
using editor::InspectorTab;
using editor::SelectionKind;

// Sets the order of the buttons in the tab bar. A tab also needs its case in `tab_label` and
// `draw_tab`; missing there, it would get an empty label or draw no panel.
constexpr std::array<InspectorTab, 7> kTabs = {InspectorTab::Background, InspectorTab::Cursor, InspectorTab::Camera,
                                               InspectorTab::Captions,   InspectorTab::Audio,  InspectorTab::Keys,
                                               InspectorTab::Motion};

// Finds the item with `id` in a list; null when it is gone.
template <typename T>
T* find(std::vector<T>& list, uint64_t id) {
    auto it = std::find_if(list.begin(), list.end(), [id](const T& item) { return item.id == id; });
    // The pointer leads into the vector, so it holds only until the list is next changed.
    return it == list.end() ? nullptr : &*it;
}

template <typename T>
void remove_id(std::vector<T>& list, uint64_t id) {
    std::erase_if(list, [id](const T& item) { return item.id == id; });
}

// Draws the selected item's panel; a delete removes every item of that id
// and ends the selection.
template <typename T, typename Panel>
void item(Editor& editor, std::vector<T>& list, uint64_t id, Panel panel) {
    T* found = find(list, id);
    if (!found) return;  // deleted this frame: the session drops the selection at its next apply
    if (panel(editor, *found)) {
        // `found` dangles from here on. Erasing by id needs nothing from it, and the panel has
        // already returned.
        remove_id(list, id);
        editor.selection = editor::Selection::none();
    }
}

void draw_tab(Editor& editor, Project& work) {
    switch (editor.inspector_tab) {
        case InspectorTab::Background: background(editor, work); break;
        case InspectorTab::Cursor: cursor(editor, work); break;
        case InspectorTab::Camera: camera(editor, work); break;
        case InspectorTab::Captions: captions(editor, work); break;
        case InspectorTab::Audio: audio(editor, work); break;
        case InspectorTab::Keys: shortcuts(editor, work); break;
        case InspectorTab::Motion: animation(editor, work); break;
        default: break;
    }
}

}  // namespace

std::string_view tab_label(InspectorTab tab) {
    switch (tab) {
        case InspectorTab::Background: return "Background";
        case InspectorTab::Cursor: return "Cursor";
        case InspectorTab::Camera: return "Camera";
        case InspectorTab::Captions: return "Captions";
        case InspectorTab::Audio: return "Audio";
        case InspectorTab::Keys: return "Keys";
        case InspectorTab::Motion: return "Motion";
    }
    // Reached only by a value that matches none of the cases; the label is then empty.
    return {};
}

// --- wrapping rows ---

WrapRow::WrapRow(ImVec2 spacing) : spacing_(spacing) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    left_ = x_ = at.x;
    y_ = at.y;
    // The width is held at 0 or more, so the right edge never lies left of the start.
    right_ = at.x + std::max(ImGui::GetContentRegionAvail().x, 0.0f);
}

WrapRow::~WrapRow() {
    // A height of 0 means nothing was placed, and the cursor stays where it was. Otherwise an
    // empty item as tall as the last line is submitted there, so ImGui's own layout carries on
    // below the whole run.
    if (line_h_ <= 0) return;
    ImGui::SetCursorScreenPos({left_, y_});
    ImGui::Dummy({0, line_h_});
}

void WrapRow::next(ImVec2 size) {
    // The first item of a line never wraps, so one wider than the panel overflows instead of
    // leaving an empty line above it. With the left edge at 0, the right at 100 and a spacing of
    // 4, a 60-point item moves `x_` to 64; a 36-point item then still fits, ending exactly at 100,
    // while a 40-point one wraps.
    if (x_ > left_ && x_ + size.x > right_) {
        x_ = left_;
        // Moves down by the tallest item of the finished line, so items of mixed height do not
        // overlap the next line.
        y_ += line_h_ + spacing_.y;
        line_h_ = 0;
    }
    ImGui::SetCursorScreenPos({x_, y_});
    x_ += size.x + spacing_.x;
    line_h_ = std::max(line_h_, size.y);
}

bool WrapRow::tab(std::string_view label, bool selected) {
    float w = 0, h = 0;
    {
        // The label is measured in the 12-point font, whatever font is current outside. The size
        // only reserves space and is not passed to `tab_button`, so the two must agree or
        // neighbours would overlap or drift apart.
        theme::FontScope font(theme::FontChoice{theme::Family::Regular, 12});
        const ImVec2 text = ImGui::CalcTextSize(label.data(), label.data() + label.size());
        w = text.x + 20;
        h = std::max(24.0f, text.y + 8);
    }
    next({w, h});
    return widgets::tab_button(label, selected);
}

bool WrapRow::button(std::string_view label, bool selected) {
    // The last argument leaves out text after "##", which ImGui does not show and which would make
    // the button's place too wide.
    const ImVec2 text = ImGui::CalcTextSize(label.data(), label.data() + label.size(), true);
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    next({text.x + 2 * pad.x, text.y + 2 * pad.y});
    return widgets::choice(label, selected);
}

// --- shared layout ---

void heading(std::string_view text) {
    theme::FontScope font(theme::semibold(12));
    ImGui::PushStyleColor(ImGuiCol_Text,
                          widgets::to_imgui(widgets::pick(widgets::opaque(152, 152, 157), widgets::opaque(134, 134, 139))));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

void open_panel(std::string_view title) {
    ImGui::Dummy({0, 6});
    heading(title);
    ImGui::Dummy({0, 4});
}

void section(std::string_view title) {
    ImGui::Dummy({0, 8});
    ImGui::Separator();
    ImGui::Dummy({0, 6});
    heading(title);
    ImGui::Dummy({0, 4});
}

void close_panel() {
    ImGui::Dummy({0, 8});
    ImGui::Separator();
}

std::string minutes_seconds(double ms) {
    // Round to tenths first, so 59.96 s reads 1:00.0 and not 0:60.0.
    const double tenths = std::round(std::max(ms, 0.0) / 100.0);
    // NaN passes through `std::max` above and infinity through the rounding; both become 0 here,
    // because casting them to an integer would be undefined.
    const double whole = std::isfinite(tenths) ? tenths : 0.0;
    // 600 tenths make a minute. For 83460 ms, 834.6 rounds to 835 tenths: 1 minute, and the
    // remaining 235 tenths give 23.5 seconds, so "1:23.5". The format pads seconds to four
    // characters, as in "0:05.0".
    const auto minutes = static_cast<uint64_t>(whole / 600.0);
    const double seconds = (whole - double(minutes) * 600.0) / 10.0;
    return fmt::format("{}:{:04.1f}", minutes, seconds);
}

// --- the frame ---

void finish(Editor& editor) { finish_captions(editor, true); }

void tabs(Editor& editor) {
    {
        // The block ends the run before the space and separator, which would otherwise be drawn
        // from the last button's position.
        WrapRow row({4, 4});
        for (InspectorTab tab : kTabs)
            if (row.tab(tab_label(tab), editor.inspector_tab == tab)) editor.inspector_tab = tab;
    }
    ImGui::Dummy({0, 4});
    ImGui::Separator();
}

void ui(Editor& editor) {
    Project work = editor.project;
    // A copy, because a panel may end the selection while it is being drawn; the id used for this
    // pass must not change with it.
    const editor::Selection sel = editor.selection;
    switch (sel.kind) {
        case SelectionKind::None:
            // The tab bar comes first, so a click on it already decides which panel is drawn in
            // this pass. The chosen tab stays in the editor while an item is selected and returns
            // when the selection ends.
            tabs(editor);
            draw_tab(editor, work);
            break;
        case SelectionKind::Slice: item(editor, work.timeline.slices, sel.id, slice_panel); break;
        case SelectionKind::Zoom: item(editor, work.timeline.zooms, sel.id, zoom_panel); break;
        case SelectionKind::Layout: item(editor, work.timeline.layouts, sel.id, layout_panel); break;
        case SelectionKind::Mask: item(editor, work.timeline.masks, sel.id, mask_panel); break;
        case SelectionKind::Callout: item(editor, work.timeline.callouts, sel.id, callout_panel); break;
    }
    // Must precede the caption and action steps, so they work on a project that holds this pass's
    // edits. `work` is moved from and must not be used afterwards.
    editor.commit(std::move(work));
    finish_captions(editor, false);
    const std::optional<InspectorAction> action = editor.inspector_action;
    // Cleared before the action runs, so a request is performed once and one made by the action
    // itself survives for the next pass.
    editor.inspector_action.reset();
    if (!action) return;
    switch (*action) {
        case InspectorAction::StartVoiceover: editor.start_voiceover(); break;
        case InspectorAction::StopVoiceover: editor.stop_voiceover(); break;
        case InspectorAction::CutSilences: editor.cut_silences(); break;
    }
}

}  // namespace app::inspector
