// Where the camera bubble sits on the canvas at a time.
#pragma once

#include <vector>

#include "util/geom.h"
#include "project/style_camera.h"
#include "project/timeline.h"

namespace engine::camera {

// The bubble's rectangle in canvas pixels at source time t: the style's size
// and anchor, or those of the "both" layout range in force, shrunk by the
// style's zoom_scale while `zoomed`, inside a margin of 5% of the shorter
// canvas side. The camera size gives the "original" aspect ratio.
util::geom::Rect bubble_at(const project::model::CameraStyle& style, const std::vector<project::model::LayoutRange>& layouts,
                     bool zoomed, double canvas_w, double canvas_h, double camera_w, double camera_h, double t);

}  // namespace engine::camera
