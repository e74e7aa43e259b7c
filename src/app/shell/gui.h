// One GUI context (Dear ImGui) with its OpenGL ES renderer, for a window (with
// SDL2 input) or headless (the snapshot harness). The calling thread's GL
// context must be current for every call here. Contexts draw in points; the
// framebuffer has `scale` pixels per point.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>

#include <imgui.h>

#include "render/gpu.h"

namespace app::gui {

// Creates a context with the theme applied and the renderer set up;
// `window` is null for a headless context.
ImGuiContext* create(SDL_Window* window, bool dark, float scale);
// Shuts the renderer (and input adapter) down and destroys the context.
void destroy(ImGuiContext* ctx, bool with_window);

// The pointer as a window's own input events left it.
struct Pointer {
    std::optional<ImVec2> position;  // pixels in the window; none until an event placed it
    uint32_t held = 0;               // SDL_BUTTON masks of the buttons held
    uint32_t pressed = 0;            // buttons that went down in this pass's events
};

// Starts a pass of a window's context: fonts asked for are baked, the
// renderer and the input adapter start their frame, sizes and the pointer
// are converted from pixels to points, then ImGui::NewFrame. With `pointer`
// the pass sees that pointer (over the window or held) instead of the
// adapter's reading of SDL's global state.
void begin_window_frame(ImGuiContext* ctx, SDL_Window* window, float scale, const Pointer* pointer = nullptr);
// Whether Space also presses the control that has the keyboard focus in the
// current context. The editor plays and pauses on Space, so there it does
// only that.
void set_space_presses(bool on);

// Starts a headless pass of `size` points, `delta` seconds after the last.
void begin_headless_frame(ImGuiContext* ctx, ImVec2 size, float scale, double delta);

// Ends the pass and draws it into the bound framebuffer of width × height
// pixels, cleared to `clear` first (straight alpha).
void render(uint32_t width, uint32_t height, ImVec4 clear);

// Views ask for another frame of their window after `seconds` (the splash,
// falling meters). Only the earliest request of a pass counts.
void request_repaint(double seconds);
// The request of the pass that just ended (cleared by begin_*_frame).
std::optional<double> repaint_request();

// A GPU texture as the GUI draws it.
inline ImTextureID texture_id(const render::gpu::Texture& t) {
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t.name()));
}

}  // namespace app::gui
