// The export sheet without a window: the platform presets, the option lists,
// what a format switch resets, the output size the encoder will take, the
// estimated file size and the sheet's summary and progress texts. Pure,
// except that the encoder fit is handed in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/job.h"
#include "project/export_settings.h"
#include "project/style.h"

namespace app::editor::sheet {

namespace model = project::model;

// One-click settings for a platform, with the output shape they want.
struct Preset {
    std::string_view label;
    std::string_view hover;
    model::ExportSettings settings;
    model::Aspect aspect;
};
// The five presets, in the sheet's order.
std::span<const Preset> presets();

// The option lists of a format, in the sheet's order.
std::vector<uint32_t> heights(model::ExportFormat format);
std::vector<uint32_t> frame_rates(model::ExportFormat format);
std::vector<model::Quality> qualities(model::ExportFormat format);
std::string_view quality_label(model::Quality quality);
std::string_view codec_label(model::Codec codec);

// The settings after the format control switched to `format` (GIF: 480p at
// 15 fps, studio; MP4: native at 60 fps, 30 in light mode, social; both
// H.264 with looping on and no size target).
model::ExportSettings switch_format(model::ExportSettings settings, model::ExportFormat format, bool light);

struct Size {
    uint32_t w = 0, h = 0;
    bool operator==(const Size&) const = default;
};

// The encoder's size fit: codec four-character code, width, height; returns
// the size it accepts (hw::fit_encoder without a size limit in the program).
using Fit = std::function<Size(uint32_t codec, uint32_t w, uint32_t h)>;
Fit hardware_fit();

struct Output {
    Size requested;           // even, from the height setting and the canvas
    Size fitted;              // what the encoder takes
    bool hevc = false;        // the encoder used is HEVC
    bool h264_too_big = false;  // H.264 was chosen but the size needs HEVC
};
// The output size for a canvas of cw × ch pixels.
Output output_size(const model::ExportSettings& settings, double cw, double ch, const Fit& fit);

// Estimated file size in MB (at least 0.1) for `seconds` of playback.
double estimate_mb(const model::ExportSettings& settings, const Output& output, double seconds);

// The caption lines under the settings: the summary, the HEVC note, the
// encoder-fit note.
std::vector<std::string> summary(const model::ExportSettings& settings, const Output& output, double seconds);

// "{:.0} s left" once more than 2 % is done; none before.
std::optional<std::string> time_left(double elapsed_s, double progress);
// "Shape {} of {}" while a batch of more than one runs.
std::optional<std::string> shape_line(std::size_t total, std::size_t queued);

// The line under "✓ Exported": file name, size, megabytes and speed.
std::string result_line(const std::filesystem::path& output, const export_::Stats& stats);
// The missed size target, as a sentence; none when the target was met or none was set.
std::optional<std::string> target_line(const export_::Stats& stats);

}  // namespace app::editor::sheet
