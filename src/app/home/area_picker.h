// The area picker: every display is covered by an overlay window of its own,
// everything outside the selection is dimmed, and the user draws, moves and
// resizes one rectangle, then confirms with Return or a button or cancels
// with Escape. The same overlays carry the window picker (window_picker.h);
// this file owns the shared picker state, the overlay windows and area mode.
//
// Overlays are override-redirect windows covering their monitors exactly,
// and the one under the pointer takes the keyboard so Return and Escape
// reach it. They are see-through only under a compositing manager; without
// one each overlay paints the picture of its display taken just before it
// opened, under the dimming.
//
// Coordinates: the GUI draws in points of the overlay (its top-left is the
// display's top-left); settings and window frames are in display pixels.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "platform/x11_window.h"
#include "project/settings.h"

namespace app {
class App;
}

namespace app::home {

// A rectangle of overlay points: minimum and maximum corners.
struct PickRect {
    ImVec2 min, max;
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    bool contains(ImVec2 p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
    bool operator==(const PickRect& o) const {
        return min.x == o.min.x && min.y == o.min.y && max.x == o.max.x && max.y == o.max.y;
    }
};

enum class DragKind : uint8_t { New, Move, Resize };
struct PickDrag {
    DragKind kind = DragKind::New;
    ImVec2 anchor;
};

// One window the window picker offers.
struct PickWindow {
    WindowEntry entry;
    std::string app;
    std::string title;
    PickRect rect;  // the frame relative to its display's top-left, points (not clipped)
    uint32_t display = 0;
};

// Area-mode constants (points).
inline constexpr float kCornerGrab = 12;
inline constexpr float kSmallestSide = 16;
inline constexpr float kButtonBoxWidth = 220, kButtonBoxHeight = 32;

// The selection a picker opens with: the stored area (display pixels, at
// `scale` pixels per point) when the settings record an area on this display
// larger than 8 points each way, clamped to the display of `size` points and
// still larger than 8 points each way; otherwise none.
std::optional<PickRect> initial_selection(const Settings& settings, uint32_t display, uint32_t main_display,
                                          ImVec2 size, float scale);

// The drag a press at `p` starts: resizing from the opposite corner within
// 12 points of a corner (top-left, top-right, bottom-left, bottom-right),
// moving inside the selection, else a new selection.
PickDrag begin_drag(const std::optional<PickRect>& rect, ImVec2 p);

// The selection while dragging to `p` inside the overlay rectangle `bounds`.
PickRect drag_to(const PickDrag& drag, const PickRect& rect, ImVec2 p, const PickRect& bounds);

// A finished drag keeps a selection only when both sides are at least 16 points.
std::optional<PickRect> finish_drag(const std::optional<PickRect>& rect);

// Where the size label's bottom centre goes: 10 points above the selection,
// or 18 points below its top (inside) when its top is within 30 points of
// the overlay's top.
ImVec2 size_label_anchor(const PickRect& rect, const PickRect& bounds);

// The 220 × 32 button box: right edge on the selection's, 12 points below it,
// or 44 points above its bottom when 52 points or less remain below.
PickRect button_box(const PickRect& rect, const PickRect& bounds);

// The display under the pointer (the main display when none is).
uint32_t display_under_pointer();

// Opens the area picker for the shell's PickArea command.
void open_area_picker(App& app, bool record);
// Creates the overlays when there are none, focuses the one of `display`.
void open_overlays(App& app, uint32_t display);
// Ends the area pick: with a selection (overlay points of the picker's
// display) the settings take it as the area to record, then a recording
// starts or the main window returns.
void finish_area(App& app, const std::optional<PickRect>& rect);
// Closes every overlay (the pick is over).
void close_overlays(App& app);

// Area mode of one overlay's pass.
void draw_area(App& app, uint32_t display, const PickRect& bounds);
// The hint pill centred 60 points below the overlay's top.
void hint_pill(const PickRect& bounds, const char* text);
// Paints the picture of the display taken before the overlays opened, when
// there is one (no compositing manager).
void backdrop(App& app, uint32_t display, const PickRect& bounds);

}  // namespace app::home

namespace app {

// The pick in progress, shared by every overlay window.
struct AreaPick {
    std::optional<std::vector<home::PickWindow>> windows;  // present: window mode
    std::optional<uint32_t> chosen, menu_target;           // window mode
    std::optional<home::PickRect> rect;
    std::optional<home::PickDrag> drag;
    uint32_t display = 0;
    bool record = false;
    bool done = true;
    // The picking display's overlay holds the keyboard (Return, Escape); a
    // window not yet viewable refuses the grab, so later passes try again.
    bool keyboard = false;
    // Pictures of the displays (by id) taken before the overlays opened;
    // empty under a compositing manager.
    std::map<uint32_t, platform::x11win::Pixels> backdrops;
    // The display list as the overlays were made: id and root-pixel frame.
    std::vector<std::pair<uint32_t, platform::x11win::Box>> displays;
};

}  // namespace app
