// The output timeline of a project: the kept slices laid end to end in
// playback time (eased slices split into short links with ramping speeds),
// after the intro card and before the outro card and the end credit.
// A plain, immutable value; all times are milliseconds.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

#include "project/timeline.h"

namespace project::model {
struct Project;
}

namespace engine::timemap {

// One stretch of output time playing one stretch of source time at one speed.
struct Link {
    static constexpr std::size_t kNoSlice = std::numeric_limits<std::size_t>::max();
    double out_start = 0;
    double out_end = 0;
    double src_start = 0;
    double src_end = 0;
    double speed = 1;            // source ms per output ms, > 0
    std::size_t slice = kNoSlice;  // index in the project's slice list as stored
    bool operator==(const Link&) const = default;
};

struct TimeMap {
    std::vector<Link> links;  // contiguous in output time, ordered by out_end
    double intro_ms = 0;
    double outro_ms = 0;
    double credit_ms = 0;

    // Links for the slices clipped to a recording of `duration` ms; no cards.
    static TimeMap from_slices(const std::vector<project::model::Slice>& slices, double duration);
    // The source time shown at output time t.
    double to_source(double t) const;
    // The output time at which source time x plays, or where the next kept
    // piece begins; after every piece, the playback length.
    double to_playback_nearest(double x) const;
    // Last link's end (0 without links) plus the outro and the end credit.
    double playback_len() const;
    // Whether source time x is on the timeline: inside a kept piece
    // (everything is, without links).
    bool plays(double x) const;
};

// The project's map: its slices, intro and outro cards and end credit.
TimeMap for_project(const project::model::Project& project, double duration);

}  // namespace engine::timemap
