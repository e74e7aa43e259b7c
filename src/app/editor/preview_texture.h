// The editor preview as a texture of the main window's GUI context: made on
// the first frame and when the size changes, otherwise the preview thread's
// newest frame is written into it in place. Main thread, inside a GUI pass
// with the GUI's GL context current.
#pragma once

#include <cstdint>
#include <optional>

#include <imgui.h>

namespace app::preview {
class Preview;
}

namespace app::editor::preview_texture {

// Asks the preview for the frame at `t` (ms) at width × height pixels, takes
// a finished frame into the texture, and returns the texture once one frame
// of this preview has been taken: a texture that still holds another
// preview's picture (the project open before) is not shown.
std::optional<ImTextureID> show(preview::Preview& preview, double t, uint32_t width, uint32_t height);

// Whether the picture that show() returned last covers every pixel of its
// rectangle (full alpha throughout).
bool opaque();

// How often the texture was made anew in the current GUI context (the first
// frame and each size change); for tests.
uint64_t creations();

}  // namespace app::editor::preview_texture
