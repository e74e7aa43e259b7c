// Developer harnesses that exercise the real interface without a window or a
// display: one chosen state of the user interface drawn headless on the GPU
// with the application's views, theme and fonts (`render`), and the editor
// preview's frame rate (`bench_preview`). Both run on the calling thread and
// own everything they make for the length of the call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace app::snapshot {

// What to draw. Sizes are points; the picture has 2 pixels per point.
struct Shot {
    std::optional<double> splash;  // seconds into the launch splash: only the splash is drawn
    std::optional<std::string> select;  // "zoom", "mask" or "slice": the first such item selected
    std::optional<std::string> live;    // "display" or "synthetic": the start view's live preview
    std::optional<std::filesystem::path> project;  // opened in the editor
    double at = 0;                                 // editor playhead, ms
    float width = 1320, height = 840;
    bool export_sheet = false;
    bool fresh = false;  // the just-recorded banner
    bool dark = true;
    bool window = false;  // the start view with the Window source chosen
    bool recents = false;
    bool feedback = false;
    bool whats_new = false;
    bool share = false;
    std::optional<uint8_t> tab;  // inspector tab code
};

inline constexpr float kPixelsPerPoint = 2;
inline constexpr int kPasses = 8;

// Straight-alpha RGBA pixels, rows from the top.
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// Draws the shot. Errors: the headless GPU's, the editor's when the project
// cannot be opened, "no live preview frame", and a size the GPU cannot draw
// ("a snapshot of {w}×{h} pixels is larger than the GPU's largest texture
// side of {n} pixels").
util::Result<Picture> render(const Shot& shot);

// Frames per second of the editor preview asked for `frames` frames of the
// package (one 60-fps frame apart) at width × height pixels: each new frame
// is waited for and handed to the GUI as a texture, and the rate counts the
// frames delivered (the preview runs at 30 frames per second in light mode,
// so half the times land on the frame already shown).
util::Result<double> bench_preview(const std::filesystem::path& package, uint32_t width, uint32_t height,
                                   uint32_t frames);

}  // namespace app::snapshot
