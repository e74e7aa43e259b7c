// What a project may ask to draw at one moment. A frame draws every blur and
// pixelate mask piece (rectangles and brush dabs), highlight and callout that
// shows at its time; past these limits one frame would take longer than a
// second to draw, so such a project is refused when it is loaded rather than
// rendered for minutes.
#pragma once

#include <cstddef>

#include "project/project.h"
#include "util/error.h"

namespace project {

struct DrawLimits {
    // Blur and pixelate pieces (a rectangle mask is one, a brush mask one per dab).
    std::size_t mask_pieces = 20'000;
    // The area those pieces cover together, counted in whole frames (overlaps counted each time).
    double mask_frames = 32;
    // Highlight masks: each dims the whole frame.
    std::size_t highlights = 32;
    std::size_t callouts = 2'000;
};

inline constexpr DrawLimits kDrawLimits{};

// Checks the moment of the timeline where the most shows at once against
// the limits. Errors name what is too much and when, e.g. "12,000 blur and
// pixelate mask pieces show at once at 1:02.5; at most 10,000 can be drawn
// in time".
util::Status check_draw_limits(const model::Project& project, const DrawLimits& limits = kDrawLimits);

}  // namespace project
