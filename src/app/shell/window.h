// One window of the application: an SDL window with its EGL surface, its own
// GUI context (theme, fonts, input adapter, renderer) and its redraw request.
// The main window shows the home view or the editor; overlay windows (one
// per display) carry the pickers. Main thread only.
#pragma once

#include <SDL.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/shell/event_loop.h"
#include "app/shell/gui.h"
#include "app/shell/input_pass.h"
#include "platform/egl.h"
#include "platform/x11_window.h"
#include "render/gpu.h"
#include "util/error.h"

namespace app {

inline constexpr float kMainWidth = 1320, kMainHeight = 840;        // points
inline constexpr float kMainMinWidth = 980, kMainMinHeight = 640;  // points

struct WindowAttrs {
    std::string title;
    float width = kMainWidth, height = kMainHeight;  // points
    float min_width = 0, min_height = 0;            // points; 0: none
    std::optional<SDL_Rect> place;                  // pixels: an overlay covers its display
    bool overlay = false;                           // borderless, translucent, always on top
    // A small borderless window of our own (the record bar, its tooltips):
    // always on top, no taskbar entry, opaque; `override_redirect` keeps the
    // window manager away from it entirely.
    bool popup = false;
    bool override_redirect = false;
};

struct Win {
    ~Win();

    SDL_Window* window = nullptr;
    WindowId id = 0;
    void* xdisplay = nullptr;  // the window's X11 connection
    unsigned long xid = 0;
    std::optional<render::gpu::Gpu> gpu;  // keeps the device alive for the window's GL objects
    std::unique_ptr<platform::egl::WindowSurface> surface;
    ImGuiContext* ctx = nullptr;
    float scale = 1;                  // pixels per point
    uint32_t width = 1, height = 1;   // the surface, pixels (each at least 1)
    std::optional<Instant> redraw_at;  // the GUI asked to be painted again then
    uint32_t display = 0;              // an overlay's display; 0 for the main window
    bool overlay = false;
    // A window the desktop frames (the main window): kept inside the work
    // area, never smaller than this (pixels) where the area has room.
    bool framed = false;
    int min_width = 0, min_height = 0;
    bool translucent = false;  // an overlay with an alpha visual under a compositing manager
    bool dark = false;
    int settle = 0;        // frames still drawn after input, so the GUI catches up with it
    bool pressed = false;  // a key or mouse button went down in this pass's input
    // Input not yet handed to the GUI. The GUI keeps only the last state of
    // a pass, so a pass takes the events that it can see apart and the rest
    // wait (input_pass.h): a click, a key tap or a press and the moves after
    // it that arrive together are still seen one after the other.
    std::deque<SDL_Event> input;
    input_pass::TextRedo redo_keys;  // Shift+Ctrl+Z in a text field
    gui::Pointer pointer;  // as the events handed over left it
    std::vector<std::filesystem::path> dropped;  // files dropped since the last pass
};

// Where a window stands on the desktop: its client area (pixels) and the
// smallest size it may be given.
struct Fit {
    SDL_Rect client{0, 0, 1, 1};
    int min_width = 0, min_height = 0;
    bool operator==(const Fit&) const = default;
};
// Fits a window into the work area `area` of its display, the window
// manager's `frame` around it included: the client area is at most the room
// the area leaves (and so is the smallest size), and the frame stays inside
// the area. `centre` puts it in the middle of the area; otherwise it moves
// only as far as it must.
Fit fit_window(SDL_Rect area, platform::x11win::Extents frame, SDL_Rect want, int min_width, int min_height,
               bool centre);

// Creates a window from its attributes on the shared GPU device (made with
// the first window, from that window's X11 connection). `scale` is the
// pixels-per-point factor (Xft.dpi / 96). Failures name their step:
// "create window", "surface", "no compatible GPU adapter".
util::Result<std::unique_ptr<Win>> make_window(const WindowAttrs& attrs, std::optional<render::gpu::Gpu>& gpu,
                                               bool dark);

// Shows (maps) a window that was made hidden.
void show_window(Win& w);

// Keeps a shown window of the desktop (not an overlay or a popup) within the
// work area of its display, resizing and moving it as little as it must.
void keep_inside_workarea(Win& w);

// Hands one input event (mouse, keys, text, focus) or a size change to the
// window's GUI context, as the main window and the overlays get theirs; true
// when the window should be drawn again.
bool feed_window(Win& w, const WindowEvent& event);

// One pass of a window that the shell does not draw itself (the record bar,
// its tooltip): its GUI frame, `body`, the drawing cleared to `clear` and the
// present. Returns when the window wants its next pass (seconds), if ever.
std::optional<double> paint_window(Win& w, const render::gpu::Gpu& gpu, ImVec4 clear, const std::function<void()>& body);

// The display's pixels per point: Xft.dpi / 96, 1 when it is not set.
float scale_of(void* xdisplay);

}  // namespace app
