// What the pointer does on the timeline strip, without a window: selecting
// blocks, starting drags at an edge or on a body, scrubbing from the ruler
// and the background, double-click adds on the zoom, masks and callouts
// rows, and the exposure chips' cut. The strip's view feeds it one frame of
// pointer state and carries out the outcome. Pure.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "app/editor/drag.h"
#include "app/editor/selection.h"
#include "app/editor/timeline_geom.h"

namespace app::timeline {

// One frame of the strip's pointer response.
struct Input {
    std::optional<Vec2> pointer;  // where the pointer is (none: outside the window)
    Vec2 press;                   // where the button went down (drag starts are tested there)
    bool clicked = false;         // released without dragging
    bool double_clicked = false;
    bool drag_started = false;    // moved past the drag threshold in this frame
    bool dragging = false;        // held and moved past the threshold (the start frame too)
    bool drag_stopped = false;    // released after dragging
};

enum class Cursor : uint8_t { None, ResizeEW, Hand };

// An item to add at a source time (double-click on an empty spot of a row).
struct Add {
    enum class Kind : uint8_t { Zoom, Mask, Callout } kind = Kind::Zoom;
    double at = 0;  // source ms
    bool operator==(const Add&) const = default;
};

// What the frame asks of the editor, in this order: take `selection`, add
// `add` (a mask or callout added is then selected), cut `cut`, seek to
// `seek`, apply the drag `drag` when `apply` is set. `drag` is the record to
// keep for the next frame.
struct Outcome {
    editor::Selection selection;
    std::optional<Add> add;
    std::optional<exposure::Exposure> cut;
    std::optional<double> seek;  // playback ms (the session clamps it)
    std::optional<Drag> drag;
    bool apply = false;
    Cursor cursor = Cursor::None;
};

// Runs the rules of one frame. `blocks` as `blocks()` made them; `chips`
// the warnings (their rectangles from `chip_rect`); `active` the drag kept
// from the previous frame; `project` and `map` give item times for the
// drag records and the double-click tests.
Outcome interact(const Layout& layout, std::span<const Block> blocks, std::span<const Warning> chips,
                 const project::model::Project& project, const engine::timemap::TimeMap& map,
                 const editor::Selection& selection, std::optional<Drag> active, const Input& input);

}  // namespace app::timeline
