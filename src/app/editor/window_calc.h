// The editor window without a window: the keyboard shortcuts as commands,
// the preview rectangle and its pixel size, and the zoom target of a click
// on the preview. Pure.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/sizes.h"
#include "util/geom.h"

namespace app::editor::window {

using util::geom::Vec2;

// Keys the editor answers, as the keyboard's USB usage ids (SDL's scancodes).
namespace keys {
inline constexpr int C = 6, E = 8, L = 15, M = 16, S = 22, Z = 29;
inline constexpr int Escape = 41, Backspace = 42, Space = 44, Delete = 76, Right = 79, Left = 80;
}  // namespace keys

// One key press of the frame with the modifiers held (Ctrl stands for the
// command key).
struct Press {
    int key = 0;
    bool ctrl = false;
    bool shift = false;
};

// What a shortcut asks for.
struct Command {
    enum class Kind : uint8_t {
        TogglePlay, Undo, Redo, OpenSheet, Save, Split, AddZoom, AddMask, AddCallout, ToggleLoop, Delete, Seek,
        Escape
    };
    Kind kind = Kind::TogglePlay;
    double by = 0;  // Seek: ms to move the playhead by
    bool operator==(const Command&) const = default;
};

// One frame's key presses, in the order they came, as commands.
std::vector<Command> shortcuts(std::span<const Press> presses);

// A rectangle by its corners, points.
struct Box {
    Vec2 min, max;
    double width() const { return max.x - min.x; }
    double height() const { return max.y - min.y; }
    bool operator==(const Box&) const = default;
};

// The preview rectangle: the area snapped to 1/32 point, less 24 points on
// every side, with the canvas aspect (width over height) fitted and centred.
Box preview_box(Box area, double aspect);

// The preview's size in pixels: points × pixels per point, each converted to
// an unsigned number (negative gives 0); in light mode a width above 1920 is
// brought down to 1920 with the height in proportion.
struct Pixels {
    uint32_t w = 0, h = 0;
    bool operator==(const Pixels&) const = default;
};
Pixels preview_pixels(const Box& preview, double pixels_per_point, bool light);

// Where a click at p on the preview aims a manual zoom: fractions of the
// framed screen, each clamped to 0..1 (the zoom shown now is not undone).
Vec2 zoom_target(Vec2 p, const Box& preview, const engine::sizes::Sizes& sizes);

// The banner after a fresh recording: its rectangle over the preview.
Box banner_box(const Box& preview);

}  // namespace app::editor::window
