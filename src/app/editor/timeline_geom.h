// The timeline strip without a window: its time labels, ruler steps, rows,
// the blocks of every row with their labels and colours, the lane packing
// of overlapping masks and callouts, the exposure warnings, and the hit and
// edge zones that the pointer rules use. Positions are points, times are
// milliseconds (playback time unless said otherwise). Pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/editor/selection.h"
#include "engine/timemap.h"
#include "exposure/exposure.h"
#include "project/project.h"
#include "util/geom.h"

namespace app::timeline {

using util::geom::Vec2;

// A time as minutes and seconds with one decimal ("0:05.0", "12:30.5"):
// max(t, 0) rounded to tenths first, so 59.96 s reads 1:00.0. NaN reads 0:00.0.
std::string time_label(double ms);

// The ruler's step in seconds at `scale` points per second: the first of
// 0.5, 1, 2, 5, 10, 30, 60 that is at least 60 points wide, else 120.
double ruler_step(double scale);
// The ruler's ticks in seconds: 0, step, 2·step, … (by repeated addition)
// while t × 1000 ≤ length.
std::vector<double> ruler_ticks(double step, double length_ms);

// Lane packing: one lane number per (start, end) item, in item order. Items
// are placed by start (IEEE total order, stable) into the first lane whose
// end is at or before their start; an item starting where another ends
// shares its lane.
std::vector<std::size_t> lanes(std::span<const std::pair<double, double>> spans);

// An exposure with its span in playback time.
struct Warning {
    exposure::Exposure exposure;
    double start = 0, end = 0;
    bool operator==(const Warning&) const = default;
};
// The exposures that fall into the kept output (at least 1 ms of playback).
std::vector<Warning> warnings(std::span<const exposure::Exposure> exposures, const engine::timemap::TimeMap& map);

// The strip's playback length: the time map's, at least 1 ms.
double strip_length(const engine::timemap::TimeMap& map);

// Height of the strip's content: 206 points (252 with the camera row) plus
// 26 for the exposure strip.
double content_height(bool has_warnings, bool camera);
// Width of the strip's content: the space available less 4, or the whole
// length at the scale when that is wider.
double content_width(double available, double scale, double length_ms);
// The editor window's bottom panel height: the content, the transport row
// and margins (46), but no more than the space available (at least 80).
double panel_height(double available, bool has_warnings, bool camera);

// A premultiplied colour as four bytes.
using Rgba = std::array<uint8_t, 4>;
// Every channel (alpha too) × factor, rounded as c × f + 0.5 truncated and
// clamped to 0..255.
Rgba faded(Rgba colour, double factor);

inline constexpr Rgba kClipColour{245, 158, 11, 255};
inline constexpr Rgba kZoomColour{139, 92, 246, 255};
inline constexpr Rgba kMaskColour{236, 72, 153, 255};
inline constexpr Rgba kCalloutColour{255, 69, 94, 255};
inline constexpr Rgba kLayoutColour{16, 185, 129, 255};
inline constexpr Rgba kVoiceColour{6, 182, 212, 255};
inline constexpr Rgba kWaveColour{190, 190, 190, 190};
inline constexpr Rgba kChipColour{255, 159, 10, 255};
inline constexpr Rgba kDisabledZoomDark{99, 99, 102, 255};
inline constexpr Rgba kDisabledZoomLight{184, 184, 188, 255};

// The ink of a block's label: white where it reads well (a contrast of at
// least 3 to 1) on the block as it looks unselected, laid over its row on
// the panel `behind` (opaque); else near-black (29, 29, 31). Judged on the
// unselected look, so selecting a block never changes its label's ink.
Rgba label_ink(Rgba block, bool selected, Rgba row, Rgba behind);
inline constexpr Rgba kLabelWhite{255, 255, 255, 255};
inline constexpr Rgba kLabelDark{29, 29, 31, 255};

// A speed as a clip shows it: "Clip" within 0.001 of 1, else "{:.2}×"
// without ".00" (2×, 1.50×, 0.25×).
std::string speed_text(double speed);

// A clip's label: the speed text, then the ease mark ("⤳", drawn as a
// shape) when the slice eases, then " · cursor hidden".
struct ClipLabel {
    std::string head;
    bool eased = false;
    bool cursor_hidden = false;
    // The whole label as text, with " ⤳" for the mark.
    std::string text() const;
    bool operator==(const ClipLabel&) const = default;
};
// The label of a slice; a missing slice gives plain "Clip".
ClipLabel clip_label(const project::model::Slice* slice);

std::string zoom_label(const project::model::Zoom& zoom);
std::string mask_label(project::model::MaskKind kind);
std::string callout_label(const project::model::Callout& callout);
std::string layout_label(project::model::LayoutKind kind);

// A horizontal band of the strip: top and bottom.
struct Band {
    double top = 0, bottom = 0;
    bool contains(double y) const { return top <= y && y <= bottom; }
    double centre() const { return (top + bottom) / 2; }
};

// The strip's geometry of one frame.
struct Layout {
    double x0 = 0, y0 = 0;   // top-left corner of the content
    double right = 0;        // x0 + content width
    double height = 0;       // content height
    double scale = 80;       // points per second
    double length = 1;       // playback length, ms (at least 1)
    double exposure_h = 0;   // 26 with warnings, else 0
    bool camera = false;

    double x(double t) const { return x0 + t * scale / 1000; }
    // The playback time under an x position.
    double time_at(double px) const { return (px - x0) * 1000 / scale; }
    double top() const { return y0 + 20; }
    Band ruler() const { return {y0, y0 + 18}; }
    Band clips() const { return {top(), top() + 40}; }
    Band zoom() const { return {top() + 46, top() + 86}; }
    Band exposure() const { return {top() + 92, top() + 92 + exposure_h}; }
    Band masks() const { return {top() + 92 + exposure_h, top() + 132 + exposure_h}; }
    Band callouts() const { return {top() + 138 + exposure_h, top() + 178 + exposure_h}; }
    Band camera_row() const { return {top() + 184 + exposure_h, top() + 224 + exposure_h}; }
    bool within_x(double px) const { return x0 <= px && px <= right; }
};
Layout layout(double x0, double y0, double width, double scale, double length_ms, bool has_warnings, bool camera);

// What a block stands for.
enum class ItemKind : uint8_t { Clip, Zoom, Mask, Callout, Layout };

struct Rect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool contains(Vec2 p) const { return x0 <= p.x && p.x <= x1 && y0 <= p.y && p.y <= y1; }
    double width() const { return x1 - x0; }
    bool operator==(const Rect&) const = default;
};

// One block of a row, as drawn and as the pointer finds it.
struct Block {
    ItemKind kind = ItemKind::Clip;
    uint64_t id = 0;
    Rect rect;                // as drawn
    Rect hit;                 // where the pointer finds it
    Rgba colour{};            // with the opacity rule applied
    bool selected = false;
    std::string label;        // empty: no label (too narrow)
    ClipLabel clip;           // clips only
};

// Every block of the strip in drawing and visiting order: clips (time-map
// order), zooms, masks, callouts (list order), layout ranges (only with the
// camera row). Items that lie inside a cut are left out. `dark` picks the
// disabled zoom's grey.
std::vector<Block> blocks(const Layout& layout, const project::model::Project& project,
                          const engine::timemap::TimeMap& map, const editor::Selection& selection, bool dark = true);

// Where the pointer is on a hit block: the start edge within 7 points of
// its left edge, else the end edge within 7 points of its right edge, else
// the body; none off the block.
enum class Part : uint8_t { Body = 0, Start = 1, End = 2 };
std::optional<Part> hit(const Block& block, Vec2 p);

// The chip of exposure warning i.
Rect chip_rect(const Layout& layout, const Warning& warning);

// The playhead's triangle and line x position.
inline double playhead_x(const Layout& layout, double playhead) { return layout.x(playhead); }

}  // namespace app::timeline
