// What the shell hands the start view about the live capture, built anew
// every frame of the main window from the live previews and meters, and the
// canvas size the start view reports back. Main thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include <imgui.h>

namespace app::home {

// One picture handed to the start view.
struct LiveImage {
    ImTextureID texture = nullptr;
    ImVec2 size;  // preview: points to show it at; camera: pixels (for its aspect)
};

struct LiveView {
    std::optional<LiveImage> preview;    // the screen source's picture
    std::optional<LiveImage> camera;     // the camera's picture
    std::optional<std::string> message;  // shown instead of the preview when there is none
    std::optional<std::string> note;     // shown over the preview
    std::optional<float> system_level;   // linear amplitude, 1 = full scale; none = not running
    std::optional<float> mic_level;      // linear amplitude; none = not running
};

// The central canvas as last drawn: pixel width in the high 32 bits, height
// in the low ones. Written by the start view every frame, read by the shell.
inline std::atomic<uint64_t> CANVAS_PX{0};

}  // namespace app::home
