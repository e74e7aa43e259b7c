// The built-in art, drawn on the CPU as code: ten named wallpapers for the
// canvas behind the recording, the vector cursor skins and the touch cursor.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "render/image_data.h"
#include "util/error.h"

namespace render::art {

struct Rgb {
    uint8_t r, g, b;
};

struct Blob {
    float x, y;       // centre: fractions of the image width and height
    float radius;     // in image heights
    Rgb colour;
};

// One row of the wallpaper table; its position in the table is its index.
struct WallpaperRow {
    std::string_view id;    // as stored in the style's background
    std::string_view name;  // as shown to the user
    Rgb base;
    std::array<Blob, 4> blobs;
};

// The ten wallpapers in table order (aurora first).
std::span<const WallpaperRow> wallpaper_table();
// Index of the row with exactly this id; 0 (aurora) for any other id.
size_t wallpaper_index(std::string_view id);

// The largest wallpaper side accepted; larger sizes are refused before allocating.
inline constexpr uint32_t kMaxWallpaperSide = 16384;

// The opaque W × H wallpaper of an id (unknown ids give aurora), its rows
// spread over up to 16 scoped worker threads (one chunk each). A W × 0 or
// 0 × H wallpaper is an empty image. Fails only for sides above the limit.
util::Result<Image> wallpaper(std::string_view id, uint32_t width, uint32_t height);
// The same with a given worker count (1..16); the image never depends on it.
util::Result<Image> wallpaper_with_workers(std::string_view id, uint32_t width, uint32_t height, unsigned workers);
// Number of online processors, at most 16, or 4 when it cannot be told.
unsigned wallpaper_workers();

struct CursorArt {
    Image image;
    std::array<double, 2> hotspot{};  // pointer position as fractions of width and height
    double height = 1.0;              // drawn height = this × the frame's cursor size
};

// The I-beam for the name "ibeam"; the arrow for any other name or none.
CursorArt vector_cursor(std::optional<std::string_view> name);
// A translucent grey disc with a white ring, for touch recordings.
CursorArt touch_cursor();

}  // namespace render::art
