// The start view: what the main window shows while no project is open. Four
// panels (toolbar, controls bar, sidebar, central canvas) let the user set
// up a recording with a live picture of what will be recorded, edit the
// settings in place, and pick a recent recording. The view returns at most
// one `HomeAction` per frame, which the shell carries out after the frame;
// it starts no threads and touches no recorder. Main thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <imgui.h>

#include "app/home/device_lists.h"
#include "app/home/library.h"
#include "app/home/live_view.h"
#include "app/home/thumbs.h"
#include "app/kit/color.h"
#include "app/shell/home_action.h"
#include "project/settings.h"

namespace app::home {

// A badge: the text at 11 pt semibold, 16 points wider and 6 higher than it,
// corner radius 9.
void pill(std::string_view text, widgets::Rgba fill, widgets::Rgba text_color);

// The meter's bar position of a level: −60 dB at 0, 0 dB at 1.
float meter_position(float level);
// A level meter row: the label in a 44 × 14 box and a 180 × 8 track with the
// level in green, yellow (from 70 %) and red (from 90 %), or "off".
void meter(std::string_view label, std::optional<float> level);

// The caption beside the controls bar's folder button: what happens next and
// the record shortcut.
std::string next_step_text(const Settings& settings);

// --- the camera bubble over the preview ---

// Width over height of the bubble: 1 for circles, squares and squircles;
// otherwise by the style's aspect ("original" follows the camera, 16:9
// without one).
double bubble_aspect(const project::model::CameraStyle& style, double camera_w, double camera_h);

struct BubbleLayout {
    float margin = 0;   // 5 % of the preview's shorter side
    ImVec2 free;        // the preview less the margins
    ImVec2 size;        // the bubble
    ImVec2 min;         // its top-left corner
};
// The bubble inside the shown preview rectangle R (top-left, size).
BubbleLayout bubble_layout(ImVec2 r_min, ImVec2 r_size, double aspect, const project::model::CameraStyle& style);
// The position (0..1 per axis) of a bubble whose corner is at `corner`.
util::geom::Vec2 bubble_position(const BubbleLayout& layout, ImVec2 r_min, ImVec2 corner);
// Both axes below 0.12 or above 0.88.
bool in_snap_zone(util::geom::Vec2 position);
// The nearest corner of a position in its snap zone.
util::geom::Vec2 snap_corner(util::geom::Vec2 position);

// The view. `devices` may be replaced by a refresh; `notice` is the
// screen-capture notice; `demo_building` is set while the demo project is
// being made (its button waits, saying so).
HomeAction start_view(Settings& settings, Devices& devices, std::span<const ProjectEntry> projects, Thumbs& thumbs,
                      const std::optional<std::string>& notice, const LiveView& live, bool demo_building = false);

}  // namespace app::home
