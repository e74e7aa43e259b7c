// The click effects of a frame as frame layers: circles or ripples, by the
// style's click effect, placed on the frame's screen window.
#pragma once

#include <vector>

#include "engine/events.h"
#include "engine/frame.h"
#include "util/geom.h"
#include "engine/sizes.h"
#include "project/style_cursor.h"

namespace engine::cursor {

struct ClickLayers {
    std::vector<scene::CircleFx> circles;
    std::vector<scene::RippleFx> ripples;
};

// Effects alive at source time t. `window` is the screen window rectangle in
// output pixels (after zoom and reframing), `k` the output scale (output
// height / canvas height) and `zoom` the current zoom scale.
ClickLayers click_layers(const project::model::CursorStyle& style, const events::Events& events, double t,
                         const sizes::Sizes& sizes, const util::geom::Rect& window, double k, double zoom);

}  // namespace engine::cursor
