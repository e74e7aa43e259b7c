// The recording's mouse log sorted by time, with the button events and the
// presses kept beside it for the cursor model, click effects and zooms.
#pragma once

#include <span>
#include <vector>

#include "project/recording.h"

namespace engine::events {

using project::recording::MouseEvent;

struct Events {
    std::vector<MouseEvent> all;      // every event, stably sorted by t (total order)
    std::vector<MouseEvent> buttons;  // "down" and "up", in the order of `all`
    std::vector<MouseEvent> presses;  // "down", in the order of `all`

    Events() = default;
    // Takes the log over and sorts it; equal times keep their recorded order.
    explicit Events(std::vector<MouseEvent> mouse);

    // Index of the first event of `list` with time >= t (list.size() when none).
    static size_t first_at_or_after(const std::vector<MouseEvent>& list, double t);
    // The last event of `all` with time <= t, or null when none is that early.
    const MouseEvent* last_at_or_before(double t) const;
    // The first button event with time >= t, or null.
    const MouseEvent* next_button(double t) const;
    // The presses with from <= time <= to, in order.
    std::span<const MouseEvent> presses_in(double from, double to) const;
};

}  // namespace engine::events
