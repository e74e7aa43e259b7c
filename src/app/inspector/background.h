// The Background tab of the inspector: what fills the canvas around the
// recording (wallpaper, gradient, colour or picture) and its blur, the
// corner mark, the brand kit, the end credit, the frame (padding, device,
// roundness, inset border, output shape), the shadow, the crop and the intro
// and outro cards. It edits the working style in place; the inspector
// commits it at the end of its pass. Chosen files are copied into the
// package's assets; a file that cannot be used is named on the status line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "project/project.h"
#include "project/style.h"

namespace app::editor {
class Editor;
}

namespace app::inspector {

// What fills the canvas, as the segmented control offers it.
enum class BackgroundKind : uint8_t { Wallpaper, Gradient, Color, Image };

BackgroundKind kind_of(const project::model::Background& background);
// The background a kind starts with when the user switches to it: wallpaper
// "aurora"; the two-stop gradient #ff7850 → #8246dc at 135°; #3478f6. An
// image has no default (it is chosen) and gives the wallpaper.
project::model::Background default_background(BackgroundKind kind);

struct GradientPreset {
    std::string_view name;
    project::model::Color from, to;
    double angle;
};
std::span<const GradientPreset> gradient_presets();
// The two-stop gradient of a preset.
project::model::Background gradient_of(const GradientPreset& preset);

struct AspectChoice {
    std::string_view label;
    project::model::Aspect aspect;
};
std::span<const AspectChoice> aspect_choices();
// The label of the matching choice, or "Custom" for any other ratio.
std::string_view aspect_label(const project::model::Aspect& aspect);

// The crop as the distances of its four edges from the recording's edges.
struct CropSides {
    double left = 0, right = 0, top = 0, bottom = 0;
};
CropSides crop_sides(const util::geom::Rect& crop);
// Back to a rectangle; width and height never drop below 0.1.
util::geom::Rect crop_from_sides(const CropSides& sides);

// The caption of a stored file path: its last component (invalid UTF-8
// replaced), or none when the path has no file name.
std::optional<std::string> file_caption(std::string_view path);

// The panel, on the editor and the working copy's style.
void background(editor::Editor& ed, project::model::Project& work);
void background_style(editor::Editor& ed, project::model::Style& style);

// Opens the file dialog for a background picture (PNG or JPEG). The dialog
// runs off the main thread (see dialog.h), so the pass goes on while the
// user chooses; false when another dialog is already open.
bool choose_image(editor::Editor& ed);
// The picture chosen in that dialog, once it has closed: decoded to make
// sure it is usable and copied into the package's assets; its
// package-relative path. None while the dialog is open, when it was
// cancelled, or when the file is unusable (the status line then says why).
std::optional<std::string> chosen_image(editor::Editor& ed);
// "Choose logo…": the same for a logo (PNG, JPEG, TIFF, WebP are offered).
bool choose_logo(editor::Editor& ed);
std::optional<std::string> chosen_logo(editor::Editor& ed);
// "Desktop wallpaper": the desktop's picture copied into the package's
// assets; its package-relative path, or none (the status line says why).
std::optional<std::string> use_desktop_wallpaper(editor::Editor& ed);

}  // namespace app::inspector
