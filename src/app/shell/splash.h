// The launch animation: the logo mark turns twice on a dark gradient and
// fades out (1.8 s), drawn in the main window before anything else. A key or
// mouse-button press skips it. Main thread only.
#pragma once

#include <memory>
#include <optional>

#include <imgui.h>

#include "app/shell/event_loop.h"
#include "render/gpu.h"
#include "util/error.h"

namespace app::splash {

inline constexpr double kTurnSeconds = 1.4;
inline constexpr double kEndSeconds = 1.8;
inline constexpr double kStartFallbackSeconds = 1.0;

struct Splash {
    std::shared_ptr<render::gpu::Texture> texture;  // the mark, made on the first painted frame
    std::optional<Instant> first_seen;
    std::optional<Instant> started;
    bool on_screen = false;      // written by the main window's redraw pass
    bool reduce_motion = false;  // read when the clock starts
    bool done = false;
    // Where Reduce Motion is read when the clock starts (the desktop's setting).
    bool (*read_reduce_motion)() = nullptr;

    // One frame in the current GUI pass, over the whole window; true while
    // the splash shows (the caller then draws nothing else). `pressed`: a
    // key or mouse button went down in this frame.
    bool show(const render::gpu::Gpu& gpu, Instant now, bool pressed);
};

// The mark rendered at 256 × 256 as the GUI texture "splash-tansel".
util::Result<std::shared_ptr<render::gpu::Texture>> mark_texture(const render::gpu::Gpu& gpu);

// Mark size, angle and alpha at t seconds in an area of w × h points.
struct Pose {
    float side = 0;     // points
    double angle = 0;   // radians, clockwise on screen
    uint8_t alpha = 0;  // of the white tint
};
Pose pose(float w, float h, double t, bool reduce_motion);

// Paints the gradient and the mark into the current window's background
// draw list over (x0, y0)–(x1, y1).
void paint(ImDrawList* list, ImVec2 p0, ImVec2 p1, ImTextureID mark, double t, bool reduce_motion);

}  // namespace app::splash
