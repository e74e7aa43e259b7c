// What a recording target resolves to: the screen source to start, the
// movie's pixel size, what it shows in global points, the application name
// and the source kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "capture/record.h"
#include "project/recording.h"
#include "recorder/recorder.h"
#include "util/geom.h"

namespace recorder {

struct ResolvedTarget {
    capture::record::ScreenStarter screen;  // empty for the pattern and devices
    uint32_t width = 0, height = 0;         // pixels, even
    util::geom::Rect bounds;                // global points
    std::optional<std::string> app_name;
    project::recording::SourceKind kind = project::recording::SourceKind::Display;
    std::optional<uint32_t> window;  // the window id, for the input logger
    bool fit_encoder = false;        // display, window and area sizes are fitted to the encoder
};

util::Result<ResolvedTarget> resolve_target(const RecordTarget& target);

// 2 · round(x / 2), halves away from zero, at least 2.
uint32_t even(double x);

// An area of a display clamped to the display (points from its top-left
// corner); none when less than 8 × 8 points remain.
std::optional<util::geom::Rect> clamp_area(double x, double y, double w, double h, double display_w,
                                           double display_h);

}  // namespace recorder
