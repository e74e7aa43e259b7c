// What an export's settings resolve to: the encoded size, the codec that is
// really written, the encoder's rate choice, the frame grid, the second
// pass's corrected bitrate and the default output file. Pure computation;
// the encoder probe is passed in so tests can script it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "engine/timemap.h"
#include "project/export_settings.h"
#include "project/recording.h"
#include "project/style.h"
#include "util/error.h"

namespace export_ {

using project::model::Codec;
using project::model::ExportFormat;
using project::model::ExportSettings;
using project::model::Quality;

// The container-level quality (0..1) of a quality level.
double quality_value(Quality q);
// Bits per pixel per frame of a quality level; ProRes uses 2.5 whatever the level.
double bits_per_pixel(Quality q, Codec codec);

// H.264 cannot take the size: the longer side is above 4096 or the shorter above 2304.
bool needs_hevc(uint64_t width, uint64_t height);
// The codec for a size: H.264 becomes HEVC when it cannot take the size.
Codec codec_for_size(Codec requested, uint64_t width, uint64_t height);

// The encoder's acceptance search (hw::fit_encoder): (fourcc, width, height) -> encodable size.
using FitEncoder = std::function<std::pair<std::size_t, std::size_t>(uint32_t, std::size_t, std::size_t)>;
// The real one: hw::fit_encoder without a cap on the long side.
FitEncoder default_fit();

struct OutputSize {
    uint32_t width = 0, height = 0;  // the encoded size, both even and at least 2
    Codec codec = Codec::H264;       // the codec written (MP4 only; GIF keeps the setting)
};

// The output size of a canvas of cw × ch px: the `height` setting (0 means
// native, at most 8192 × 4320, never upscaled), the width following the
// canvas's aspect, both even. For MP4 the size goes through the encoder's
// acceptance search of the codec resolved for it. Fails for a canvas without
// a size.
util::Result<OutputSize> output_size(double cw, double ch, const ExportSettings& settings, const FitEncoder& fit);

// The output duration in ms: the time map's playback length (the last
// segment's end, which already follows the intro, plus the outro and the end
// credit) — the same length the soundtrack is mixed to.
double output_duration_ms(const engine::timemap::TimeMap& time_map);
// max(1, ⌈d × fps / 1000⌉).
uint64_t frame_count(double duration_ms, uint32_t fps);
// Output time of frame i: i × 1000 / fps ms.
double frame_time_ms(uint64_t i, uint32_t fps);

// The source time shown at output time t: the first segment ending after t
// (else the last), clamped to its source end; t itself without segments.
double source_time(const engine::timemap::TimeMap& time_map, double t_ms);
// Source times of frames 0 .. n-1, minus `offset_ms`.
std::vector<double> source_times(const engine::timemap::TimeMap& time_map, uint64_t n, uint32_t fps,
                                 double offset_ms = 0);

// What the movie writer gets: a quality tried first (falling back to the
// bitrate), or a bitrate alone.
struct RateChoice {
    std::optional<double> quality;
    uint64_t bitrate = 0;
    bool operator==(const RateChoice&) const = default;
};

// The rate choice of an MP4 pass: a given bitrate (second pass); else a
// target size spread over the duration (less the 192 kbit/s soundtrack, at
// least 250 kbit/s); else the quality level with a size-based fallback
// bitrate. `codec` is the codec written.
RateChoice rate_choice(std::optional<uint64_t> given, const ExportSettings& settings, Codec codec, double duration_ms,
                       uint32_t width, uint32_t height);

// The bitrate of a second pass after a first one of `bytes` (its size
// `width` × `height`, its video `video_seconds` long) missed the target.
uint64_t second_pass_bitrate(const ExportSettings& settings, uint64_t bytes, double video_seconds, uint32_t width,
                             uint32_t height);

// Whether a first pass of that size calls for a second one.
bool needs_second_pass(const ExportSettings& settings, uint64_t bytes);

// The default output file beside the package: "<stem>.gif", "<stem>.mov" for
// ProRes, else "<stem>.mp4" ("export" when the package path has no stem).
std::filesystem::path default_output(const std::filesystem::path& package, const ExportSettings& settings);

// Refuses an output that would overwrite a source of the export or the
// project: any path inside the package folder (the folder itself included),
// a recording file named from outside it, or the music file.
util::Status check_output(const std::filesystem::path& output, const std::optional<std::filesystem::path>& package,
                          const project::recording::Recording& recording, const project::model::Style& style);

}  // namespace export_
