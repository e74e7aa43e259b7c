// The drawn cursor: where it goes (looking ahead to the next click when it is
// smoothed), which spring it follows, whether the loop or freeze setting
// holds it, how it fades and shrinks; and the click effects alive at a time.
#pragma once

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "engine/events.h"
#include "util/geom.h"
#include "util/spring_config.h"
#include "project/style_cursor.h"
#include "project/timeline.h"

namespace engine::timemap {
struct TimeMap;
}

namespace engine::cursor {

// The cursor stands still at `position` for times after `from`.
struct Hold {
    double from = 0;
    util::geom::Vec2 position;
};

// A view over the scene's data; it owns nothing and costs nothing to build.
// All times are source times in ms.
struct CursorModel {
    const events::Events& events;
    const project::model::CursorStyle& style;
    const std::vector<project::model::Slice>& slices;
    double range_start = 0;  // source start of the first link of the time map
    double range_end = 0;    // largest source end of the links, at most the duration

    // The kept source range of a time map, as range_start and range_end want it.
    static std::pair<double, double> kept_range(const timemap::TimeMap& map, double duration_ms);

    // Where the cursor goes at t; none only without mouse events.
    std::optional<util::geom::Vec2> target(double t) const;
    // The spring it follows toward that target.
    util::spring::SpringConfig spring(double t) const;
    // The loop or freeze hold at the end of the kept range, if any.
    std::optional<Hold> held() const;
    // Opacity, scale and blur of the cursor.
    std::array<double, 3> fade(double t) const;

private:
    const project::model::Slice* slice_at(double t) const;
    std::optional<util::geom::Vec2> position_at(double r) const;
};

// One click effect at a time: position in recording pixels and its state.
struct ClickFx {
    double x = 0, y = 0;
    double progress = 0;
    double opacity = 0;
    double scale = 0;
    double blur = 0;
};

// Circle effects of the presses of the last 450 ms, each simulated from its
// press with three springs; presses that have faded out give none.
std::vector<ClickFx> circle_effects(const events::Events& events, double t);
// Ripple effects of the presses of the last 250 ms.
std::vector<ClickFx> ripple_effects(const events::Events& events, double t);

}  // namespace engine::cursor
