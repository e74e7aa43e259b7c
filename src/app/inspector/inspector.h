// The editor's right-hand side panel: either the panel of the selected
// timeline item or a tab bar with the panel of the chosen tab. Every panel
// edits one full copy of the open project (the working copy) that the frame
// hands to `Editor::commit` once, at the end of the pass; undo, change
// detection, autosave and the preview rebuild therefore all live in the
// editing session.
//
// Calling convention of the panels: each draws into the current GUI window
// (the inspector's scroll area) on the main thread and takes the editor and
// the working copy:
//
//     void panel(editor::Editor& editor, project::model::Project& work);
//
// A panel changes only fields of `work`, `editor.inspector_action` (the
// frame performs it after the commit), and, directly on the editor and
// outside undo, the status line, the chosen speech model, audio previews
// and the transcript. It never writes `editor.project`.
//
// Item panels take the item found by the selection's id in the working copy
// and return true when their delete button was pressed; the frame then
// removes every item with that id from the working copy and ends the
// selection. "Done" ends the selection itself (editor.selection).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "app/editor/editor.h"
#include "engine/captions.h"
#include "engine/spring.h"
#include "media/audio.h"
#include "project/project.h"

namespace app::inspector {

using editor::Editor;
using project::model::Project;

// --- the frame (inspector.cpp) ---

// One pass: copies the project, draws the item panel or the tab bar and the
// chosen tab's panel, commits the copy, then performs a requested action.
// Called once per frame by the editor window inside a vertical scroll area
// that fills its 320-point side panel.
void ui(Editor& editor);

// The tab bar: one rounded button per tab, wrapping when narrow; a click
// sets `editor.inspector_tab` (outside undo).
void tabs(Editor& editor);

// The tab labels, in tab order ("Background" … "Motion").
std::string_view tab_label(editor::InspectorTab tab);

// --- layout shared by the tab panels ---

// A horizontal run of items that wraps onto a new line when the next one
// would pass the right edge of the content region; `spacing` apart within
// and between lines. The cursor ends below the last line.
class WrapRow {
public:
    explicit WrapRow(ImVec2 spacing = {4, 4});
    ~WrapRow();
    WrapRow(const WrapRow&) = delete;
    WrapRow& operator=(const WrapRow&) = delete;

    // Places the cursor for an item of `size` (points).
    void next(ImVec2 size);
    // A rounded tab button (12-point label) in the run; true when clicked.
    bool tab(std::string_view label, bool selected);
    // A toolkit button that shows as selected in the accent; true when clicked.
    bool button(std::string_view label, bool selected = false);

private:
    ImVec2 spacing_;
    float left_ = 0, right_ = 0, x_ = 0, y_ = 0, line_h_ = 0;
};

// 6 points, the heading, 4 points: the first section of a panel.
void open_panel(std::string_view heading);
// 8 points, a separator, 6 points, the heading, 4 points: a further section.
void section(std::string_view heading);
// 8 points and a separator: the end of a panel.
void close_panel();
// A section heading: 12-point semibold in the muted caption grey.
void heading(std::string_view text);
// A source or playback time in milliseconds as "{}:{:04.1}" (whole minutes
// of max(ms, 0), then seconds with one decimal, rounded to tenths first).
std::string minutes_seconds(double ms);

// --- tab panels ---
void background(Editor& editor, Project& work);  // background.cpp
void cursor(Editor& editor, Project& work);      // cursor.cpp
void camera(Editor& editor, Project& work);      // camera.cpp
void captions(Editor& editor, Project& work);    // captions.cpp
void audio(Editor& editor, Project& work);       // audio.cpp
void shortcuts(Editor& editor, Project& work);   // keys.cpp
void animation(Editor& editor, Project& work);   // motion.cpp

// Caption lines being typed (captions.cpp). `edit_caption` rewrites the
// line's words in recording/transcript.json and rebuilds the preview; a
// failed write leaves the transcript as it was and says so on the status
// line. `finish_captions` writes the typed texts of fields that were not
// drawn in this pass (`all`: every typed text), so a text typed but not
// confirmed is not lost when the tab, the selection or the project changes.
void edit_caption(Editor& editor, const engine::captions::Line& line, const std::string& text);
void finish_captions(Editor& editor, bool all);
// The line list: each line's start on the timeline (or "Cut" when all its
// words lie in cut-away parts) and a text field over its text.
void caption_lines(Editor& editor);

// Before the editor window closes the project: keeps what is being typed.
void finish(Editor& editor);

// The speech engine and model choice and the transcribe button, or the
// progress of a running transcription (transcription.cpp; the captions
// panel draws it).
void transcribe_controls(Editor& editor);

// --- item panels (selected.cpp); true: delete the item ---
bool slice_panel(Editor& editor, project::model::Slice& slice);
bool zoom_panel(Editor& editor, project::model::Zoom& zoom);
bool layout_panel(Editor& editor, project::model::LayoutRange& layout);
bool mask_panel(Editor& editor, project::model::Mask& mask);
bool callout_panel(Editor& editor, project::model::Callout& callout);

// --- shared routines (cursor.cpp) ---

using SpringPreset = std::pair<std::string_view, std::optional<engine::spring::SpringConfig>>;

// A label, a wrapping row of preset buttons (a preset shows selected when
// it equals the value exactly, unset included) and, while the value is set,
// a collapsible "Customize" section (its id takes the label) with the
// "Rigidity", "Smoothness" and "Momentum" sliders. True when changed.
bool spring_picker(std::string_view label, std::optional<engine::spring::SpringConfig>& value,
                   const std::vector<SpringPreset>& presets);

// Plays a 48 kHz stereo sample times `gain` at once over the editor's
// preview output.
void play_to_editor(Editor& editor, const media::StereoFrames& sample, float gain);

}  // namespace app::inspector
