// The camera-bubble form shared by the inspector's camera panel and the home
// window's recording settings, and the bubble's outline polygon, which the
// form's shape tiles and the home window's camera preview both use.
#pragma once

#include <vector>

#include <imgui.h>

#include "project/style_camera.h"

namespace app::widgets {

// The outline of a bubble in the rectangle (screen coordinates, y down):
// with exponent n > 0 a superellipse of 128 points starting at the middle
// of the right side; otherwise a rectangle with round corners of radius
// clamped to 0..min(half width, half height), 68 points (four corners of 17)
// starting at the right end of the top edge. Both run clockwise on screen.
std::vector<ImVec2> bubble_outline(ImVec2 min, ImVec2 max, float radius, float exponent);

// The squircle's exponent for a roundness: 2 + 8·(1 − clamp(2·roundness, 0, 1))².
float squircle_exponent(double roundness);

// The form: shape tiles, size, roundness, border, corner position, shadow
// and mirror. True when any field of the style differs at the end of the
// call from its value at the start.
bool camera_look(project::model::CameraStyle& style);

}  // namespace app::widgets
