// The six vector icons of `icon_button`, as geometry around a centre point
// (points, y downwards): open polylines stroked 1.5 wide, filled triangles
// and filled bars. Pure: the drawing is in widgets.cpp.
#pragma once

#include <array>
#include <vector>

#include <imgui.h>

namespace app::widgets {

enum class Icon : int { Undo = 0, Redo = 1, Again = 2, Cross = 3, Pause = 4, Play = 5 };

struct IconShape {
    std::vector<std::vector<ImVec2>> lines;       // open polylines
    std::vector<std::array<ImVec2, 3>> triangles;  // filled
    std::vector<std::array<ImVec2, 2>> bars;       // filled, min and max corners, corner radius 1
};

// 17 points of an arc: for i = 0..16 the angle a = a0 + (a1 − a0)·i/16 and
// the point (cx + r·cos a, cy − r·sin a), so angles run anticlockwise on screen.
std::vector<ImVec2> arc_points(ImVec2 centre, float radius, float a0, float a1);

// The icon of a kind (0..5) around c; an unknown kind has no geometry.
IconShape icon_shape(int kind, ImVec2 c);

}  // namespace app::widgets
