// The selected mask or callout drawn over the editor's preview with its
// outline and handles, and edited with the pointer: moved, drawn anew,
// an arrow's end dragged, a brush mask painted. Positions map between the
// recording and the preview through the description of the frame whose
// picture the preview shows, so the overlay stays on the content while the
// preview is zoomed in. The mapping and the drag rules are overlay.h's.
//
// Drag records live in the per-context memory of response.h under the preview
// widget's id combined with "mask-drag", "brush-drag" or "callout-drag",
// from the start of a drag until it stops. Every drag frame commits the
// edited item; the editor joins those commits into one undo step.
// Main thread only.
#pragma once

#include <imgui.h>

#include "app/editor/response.h"
#include "app/editor/window_calc.h"
#include "project/timeline.h"

namespace app::editor {

class Editor;

// Called after the preview texture is painted, with a copy of the selected
// mask; `preview` is the preview rectangle (points) and `response` the
// preview widget's. The frame on screen is the one the preview handed out
// last (`Preview::last_frame`); nothing is drawn or edited before there is one.
void mask_on_preview(Editor& editor, ImDrawList* painter, const window::Box& preview, const Response& response,
                     project::model::Mask mask);

// The same for a copy of the selected callout.
void callout_on_preview(Editor& editor, ImDrawList* painter, const window::Box& preview, const Response& response,
                        project::model::Callout callout);

}  // namespace app::editor
