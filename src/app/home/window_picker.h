// The window picker: in the pickers' overlays (area_picker.h) the windows of
// other applications that can be recorded are outlined, the one under the
// pointer is highlighted, a left click chooses it and a card beside it offers
// to record it, resize it or turn its frame into an area; a right click
// offers to bring it to the front or to leave it out of the picker for the
// rest of the run.
//
// Main thread only, except the ignored set, which is process-wide behind a mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/home/area_picker.h"
#include "capture/screen.h"
#include "util/error.h"

namespace app::home {

// The windows to offer on one display, front to back: the recordable
// windows (`all`, front to back) not owned by process `own_pid`, framed
// relative to the display `frame` (root pixels) and in points at `scale`,
// whose part on the display is at least 40 × 40 points. `display_sizes`
// gives each window's display size (points), in the order of `all`.
std::vector<PickWindow> pick_windows(const std::vector<capture::screen::WindowInfo>& all,
                                     const std::vector<std::pair<double, double>>& display_sizes,
                                     const std::vector<uint32_t>& front_to_back, int32_t own_pid, uint32_t display,
                                     const platform::x11win::Box& frame, float scale);

// The list for a display (0 = the main display), read from the X server now;
// empty when the window list cannot be read.
std::vector<PickWindow> list_windows(uint32_t display, float scale);
// The lists of several displays, one after another.
std::vector<PickWindow> list_all_windows(const std::vector<uint32_t>& displays, float scale);

// The windows left out of the picker for the rest of the run.
bool is_ignored(uint32_t id);
void ignore(uint32_t id);
void reset_ignored();

// The first window of `windows` on `display` that is not ignored and holds `p`.
std::optional<uint32_t> hovered_window(const std::vector<PickWindow>& windows, uint32_t display,
                                       std::optional<ImVec2> p);

// Where the window card (w × h) stands for a target frame: centred on the
// part of the frame inside the overlay, then kept 12 points from the left,
// right and bottom edges and 40 from the top.
ImVec2 card_origin(const PickRect& frame, const PickRect& bounds, ImVec2 card);

// "The app limited the window to {} × {}" for a size that differs from the
// request (rounded to whole points), none when it matches.
std::optional<std::string> resize_note(double width, double height, uint32_t want_w, uint32_t want_h);

// How the picker reaches other applications' windows (set by install; tests
// replace it).
struct WindowControl {
    std::function<util::Result<std::pair<double, double>>(uint32_t, double, double)> resize;
    std::function<util::Status(uint32_t)> raise;
};
WindowControl& window_control();

// Opens the window picker for the shell's PickWindow command.
void open_window_picker(App& app, bool record);
// Ends the window pick: with a window, the settings take it as the window to
// record, then a recording starts or the main window returns.
void finish_window(App& app, std::optional<uint32_t> window);
// Window mode of one overlay's pass.
void draw_windows(App& app, uint32_t display, const PickRect& bounds);

}  // namespace app::home
