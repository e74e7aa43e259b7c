// The pointer edits of a selected mask or callout drawn over the preview,
// without the window: mapping between normalised recording coordinates and
// points of the preview rectangle through the shown frame, and the drag
// rules (move, draw a new rectangle, move one end of an arrow, paint brush
// dabs). The window keeps the drag records and commits the edited item.
#pragma once

#include <optional>

#include "engine/frame.h"
#include "engine/sizes.h"
#include "project/timeline.h"
#include "util/geom.h"

namespace app::editor::overlay {

using util::geom::Vec2;

// What the mapping needs: the scene's sizes, the frame shown and the
// preview rectangle (points).
struct View {
    engine::sizes::Sizes sizes;
    double out_w = 0, out_h = 0;            // output size of the frame
    util::geom::Rect window;                // the frame's screen window, output px
    util::geom::Rect preview;               // the preview rectangle, points

    static View of(const engine::sizes::Sizes& sizes, const engine::scene::Frame& frame,
                   const util::geom::Rect& preview);
};

// Normalised recording coordinates to a preview point.
Vec2 to_preview(const View& view, Vec2 n);
// A preview point to normalised recording coordinates, each axis clamped to 0..1.
Vec2 to_recording(const View& view, Vec2 p);

// --- masks ---
struct MaskDrag {
    bool draw_new = false;  // else move the existing rectangle
    Vec2 anchor;            // where the drag started (normalised)
    Vec2 pos, size;         // the rectangle at the start
};
// Inside the rectangle: a move; outside: a new rectangle from p.
MaskDrag mask_drag_start(const project::model::Mask& mask, Vec2 p);
// One drag frame at p; true when the edited mask is worth committing
// (both sides above 0.005).
bool mask_drag_apply(const MaskDrag& drag, project::model::Mask& mask, Vec2 p);

// Brush painting: the last painted point of the drag.
struct BrushDrag {
    std::optional<Vec2> last;
};
// One drag frame at p: appends a dab (p, brush size) when nothing was
// painted yet or p lies more than 0.35 brush sizes from the last dab; true
// when it did.
bool brush_paint(BrushDrag& drag, project::model::Mask& mask, Vec2 p);

// --- callouts ---
struct CalloutDrag {
    enum class Kind : uint8_t { DrawNew = 0, Move = 1, MoveEnd = 2 } kind = Kind::DrawNew;
    bool at_end = false;  // for MoveEnd: the arrow's end (else its start)
    Vec2 a;               // draw-new: anchor; move: grab point
    Vec2 pos, size;       // position and size at the start
};
// `p` normalised; `pointer`, `start_pt` and `end_pt` in preview points (the
// arrow's ends are grabbed within 10 points).
CalloutDrag callout_drag_start(const project::model::Callout& callout, Vec2 p, Vec2 pointer, Vec2 start_pt,
                               Vec2 end_pt);
// One drag frame; true when |w| and |h| both exceed 0.004.
bool callout_drag_apply(const CalloutDrag& drag, project::model::Callout& callout, Vec2 p);

}  // namespace app::editor::overlay
