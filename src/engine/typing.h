// Edits of the slice list: finding typing stretches to speed up, cutting a
// range of source time out of the slices, and splitting a slice in two.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "project/recording.h"
#include "project/timeline.h"

namespace engine::typing {

// Stretches of at least 8 presses (no command or control), each within
// 1500 ms of the previous one and spanning at least 2500 ms, trimmed by
// 150 ms at both ends. In time order.
std::vector<std::pair<double, double>> ranges(const std::vector<project::recording::KeyEvent>& events);

// Removes [start, end] from the slices, never leaving a piece under 100 ms.
// An empty slice list stands for the whole recording (0 to duration_ms).
// Returns true when the slices changed; false when nothing overlapped the
// range or the cut would leave no slice, and then the timeline is untouched.
bool cut(project::model::Timeline& timeline, double duration_ms, double start, double end);

// Splits the first slice with start + 100 < t < end - 100 at t; the new
// second half takes a new id and every setting of the old slice. Returns the
// new id, or none when no slice can be split there.
std::optional<uint64_t> split_at(project::model::Timeline& timeline, double t);

}  // namespace engine::typing
