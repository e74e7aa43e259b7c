// The timeline strip of the editor window: a horizontal scroll area with the
// time ruler, the rows of clips (with the waveform and the voice-over
// takes), zooms, exposure chips, masks, callouts and camera layout ranges,
// the playhead, and what the pointer does there (selection, drags of bodies
// and edges, trims, scrubbing, double-click adds, exposure cuts). The
// geometry and the pointer rules are the plain functions of timeline_geom.h
// and timeline_pointer.h; this view feeds them one frame of the toolkit's
// pointer state and carries out their outcome through the editor's edits.
//
// The only state kept between frames is the drag record, in the
// per-context memory of response.h under the calling window's id of "timeline-drag", and
// the scroll position that the toolkit keeps under "timeline-scroll".
// Main thread only.
#pragma once

#include "app/editor/editor.h"
#include "app/editor/timeline_geom.h"
#include "app/editor/response.h"

namespace app::timeline {

// Draws the strip into the current window at the cursor, as wide as the
// space left; its height is the content's (plus a scroll bar when the
// content is wider than the space).
void ui(editor::Editor& editor);

// What `ui` hands to the scroll area's body.
struct Frame {
    double width = 0;  // content width, points
    double length = 1;  // playback length, ms (at least 1)
    double scale = 80;  // points per second
    bool camera = false;
    std::vector<Warning> warnings;
    ImGuiID drag_id = 0;  // where the drag record is kept
};

// The scroll area's body: allocates the strip at the cursor, runs the
// pointer rules and draws every row. Kit observers see "timeline" (the
// strip), "timeline-block" (label "<kind> <id>"), "exposure-chip" and the
// hover text shown ("tooltip").
void content(editor::Editor& editor, const Frame& frame);

}  // namespace app::timeline
