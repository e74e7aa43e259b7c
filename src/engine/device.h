// The device mock-up (laptop, phone, tablet) drawn around the screen window:
// rounded rectangles with vertical gradient fills and an inner rim.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "engine/device_part.h"
#include "util/geom.h"
#include "project/style_canvas.h"

namespace engine::device {

// The parts around `screen` (output pixels), in drawing order; empty for none.
std::vector<Part> parts(project::model::DeviceFrame device, const util::geom::Rect& screen);

// The largest part behind the screen (the device's outer body) and its
// corner radius; later parts win ties. None when there is no such part.
std::optional<std::pair<util::geom::Rect, double>> body(project::model::DeviceFrame device, const util::geom::Rect& screen);

}  // namespace engine::device
