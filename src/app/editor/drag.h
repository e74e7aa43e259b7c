// A drag on the timeline strip, kept between frames by the window while the
// pointer button is held. Every dragging frame maps the pointer's offset from
// where the button went down onto the item as it was then, so a drag gives
// the same result however many frames it lasts.
#pragma once

#include <cstdint>

namespace app::timeline {

enum class DragKind : uint8_t { Trim = 0, Zoom = 1, Layout = 2, Mask = 3, Callout = 4, Scrub = 5 };

// Which part of an item is dragged: 0 body, 1 start edge, 2 end edge; a trim
// uses 1 for a clip's start edge and 0 for its end edge.
struct Drag {
    DragKind kind = DragKind::Scrub;
    uint8_t part = 0;
    uint64_t id = 0;
    double grab = 0;     // source ms under the pointer where the button went down
    double start = 0;    // the item's (the slice's) start and end at the drag's start
    double end = 0;
    double press_x = 0;  // where the button went down, points
    double press_t = 0;  // and the playback ms under it then
    bool operator==(const Drag&) const = default;
};

}  // namespace app::timeline
