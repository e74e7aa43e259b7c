// The chosen window's size line: its size in points and a "Resize" menu of
// standard sizes, sizes by aspect ratio, the user's saved sizes and a custom
// size. The controls only produce the request; the shell resizes the window
// (HomeAction::ResizeWindow) and sets the note shown under the line.
// Main thread only (the note may be set from anywhere).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "project/settings.h"

namespace app::home {

using Size = std::array<uint32_t, 2>;  // width, height in points

// The built-in sizes: a group name ("" for the top level) and its sizes, in
// menu order.
struct SizeGroup {
    std::string_view name;
    std::vector<Size> sizes;
};
const std::vector<SizeGroup>& builtin_sizes();

// The window's size rounded to whole points (halves away from zero) and
// kept within 0..4294967295.
Size current_size(const WindowEntry& window);
// A size is offered when the window's display holds it and the window does
// not have it already.
bool size_enabled(const WindowEntry& window, Size size);
// "Save current size" is offered for a size that is no built-in one and not saved yet.
bool can_save(const WindowEntry& window, const std::vector<Size>& saved);
// Removes every saved entry equal to `size`.
void delete_saved(std::vector<Size>& saved, Size size);
// The custom editor's range of one side: 200 to min(display side, 10000)
// (an upper bound below 0 counts as 0). Empty when the display is smaller
// than 200 points.
struct SideRange {
    uint32_t min = 200, max = 200;
    bool empty() const { return max < min; }
};
SideRange custom_range(double display_side);
// "{} × {}".
std::string size_label(Size size);

// The size line, the custom-size editor while it is open, and the note;
// returns the size asked for in this frame. Inside a menu, "Resize" is a
// submenu entry.
std::optional<Size> window_size_row(Settings& settings, const WindowEntry& window);

// Replaces the note shown under the size line (none hides it).
void set_resize_note(std::optional<std::string> note);
std::optional<std::string> resize_note();

}  // namespace app::home
