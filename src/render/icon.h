// The logo mark and the application icon, drawn from signed distances on the
// CPU instead of shipped as image files, and the writer of the desktop's icon
// theme folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace render::icon {

// The largest side: the byte count n × n × 4 must fit in 32 bits.
inline constexpr uint32_t kMaxSize = 32767;

// The mark (white eight-petal flower, yellow disc, red dot, soft shadow and
// optionally a warm glow), size × size RGBA bytes with straight alpha, rows
// from the top. Size 0 gives an empty buffer; sizes above kMaxSize are refused.
// Pure; any thread.
util::Result<std::vector<uint8_t>> render_mark_with(uint32_t size, bool glow);

// The application icon in the same layout and with the same limits.
util::Result<std::vector<uint8_t>> render(uint32_t size);

// The sizes of the desktop's icon theme folders that get a picture.
inline constexpr uint32_t kThemeSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

// Writes the application icon into an icon theme folder laid out like
// hicolor: "{n}x{n}/apps/{name}.png" for each of kThemeSizes, creating the
// folders. The first failure ends it; files already written stay.
util::Status write_theme_icons(const std::filesystem::path& dir, std::string_view name = "vellamor");

namespace detail {
// The mark drawn one pixel at a time (the reference the four-lane path must match).
util::Result<std::vector<uint8_t>> render_mark_scalar(uint32_t size, bool glow);
}  // namespace detail

}  // namespace render::icon
