// Zooms into the recorded screen: automatic zoom ranges from mouse presses,
// the zoom in force at a time with the point it keeps in view, and the
// placement of the scaled screen window in the canvas.
#pragma once

#include <optional>
#include <vector>

#include "engine/events.h"
#include "util/geom.h"
#include "engine/sizes.h"
#include "project/timeline.h"

namespace engine::zoom {

struct Focus {
    util::geom::Vec2 center;  // recording pixels
    double scale = 1;   // at least 1
    double snap_edges = 0.5;
};

// A group of nearby mouse positions (inside the automatic focus).
struct Cluster {
    util::geom::Vec2 min;
    util::geom::Vec2 max;
    double start = 0;  // time of the event that opened it
};

// Where the screen window goes: its size times `scale`, its top-left corner
// at (padding_px + window_x + x, padding_px + window_y + y) on the canvas.
struct Placement {
    double scale = 1;
    double x = 0;
    double y = 0;
};

// Zoom ranges around the presses (time-sorted) of a recording of
// `duration_ms`: 300 ms before to 2500 ms after each press, merged when they
// come within 2500 ms of each other. Each new zoom takes its id from the
// timeline's counter; nothing else of the timeline changes.
std::vector<project::model::Zoom> auto_zooms(const std::vector<events::MouseEvent>& presses, double duration_ms,
                                             double scale, project::model::Timeline& timeline);

// The zoom in force at source time t and the point it keeps in view.
// `cursor` is the cursor target at t, when there is one.
Focus focus_at(const project::model::Timeline& timeline, const events::Events& events, const sizes::Sizes& sizes,
               std::optional<util::geom::Vec2> cursor, double t);

// The centre of the cluster of mouse positions that an automatic zoom looks
// at, at time t; none without mouse events.
std::optional<util::geom::Vec2> auto_focus(const project::model::Zoom& zoom, const events::Events& events,
                                     const sizes::Sizes& sizes, double t);

// Scale and offsets of the screen window that keep `focus` in view.
Placement place(const sizes::Sizes& sizes, const Focus& focus);

}  // namespace engine::zoom
