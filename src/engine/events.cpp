/*
 * Sorts the mouse log once and answers time queries by binary search. The sort and the searches
 * must share the order of total_less, and the button and press lists inherit it by being filled
 * after the sort. Returned pointers and spans lead into these vectors and last only while those
 * stay unchanged.
 */
#include "engine/events.h"

#include <algorithm>

#include "engine/lookup.h"

namespace engine::events {

using project::recording::MouseKind;

Events::Events(std::vector<MouseEvent> mouse) : all(std::move(mouse)) {
    std::stable_sort(all.begin(), all.end(),
                     [](const MouseEvent& a, const MouseEvent& b) { return total_less(a.t, b.t); });
    for (const MouseEvent& e : all) {
        if (e.kind == MouseKind::Down || e.kind == MouseKind::Up) buttons.push_back(e);
        if (e.kind == MouseKind::Down) presses.push_back(e);
    }
}

size_t Events::first_at_or_after(const std::vector<MouseEvent>& list, double t) {
    const auto it =
        std::partition_point(list.begin(), list.end(), [&](const MouseEvent& e) { return total_less(e.t, t); });
    return static_cast<size_t>(it - list.begin());
}

const MouseEvent* Events::last_at_or_before(double t) const {
    // Among equal times the latest entry wins: with times 100, 200, 200, 300 and t = 200 the
    // result is index 2, where first_at_or_after gives 1.
    const auto it =
        std::partition_point(all.begin(), all.end(), [&](const MouseEvent& e) { return !total_less(t, e.t); });
    return it == all.begin() ? nullptr : &*(it - 1);
}

const MouseEvent* Events::next_button(double t) const {
    const size_t i = first_at_or_after(buttons, t);
    return i < buttons.size() ? &buttons[i] : nullptr;
}

std::span<const MouseEvent> Events::presses_in(double from, double to) const {
    const size_t lo = first_at_or_after(presses, from);
    size_t hi = lo;
    while (hi < presses.size() && presses[hi].t <= to) ++hi;
    return std::span<const MouseEvent>(presses).subspan(lo, hi - lo);
}

}  // namespace engine::events
