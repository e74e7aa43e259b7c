// An RGBA image in memory, the common currency of the CPU-side drawing
// (text, wallpapers, cursor skins), the image decoder and the read-back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "util/error.h"

namespace render {

// Limits of decoded images: larger files are refused before allocating.
inline constexpr uint32_t kMaxDecodeSide = 16384;
inline constexpr uint64_t kMaxDecodePixels = uint64_t(8192) * 8192;

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    // Exactly 4 × width × height bytes, rows from the top, each pixel red,
    // green, blue, alpha with colour premultiplied by alpha.
    std::vector<uint8_t> pixels;

    // Decodes a PNG, JPEG or TIFF file (chosen by the name's extension) into
    // premultiplied RGBA. Only regular files are read; the dimensions are
    // checked against kMaxDecodeSide and kMaxDecodePixels before any pixel
    // memory is allocated. Any thread.
    static util::Result<Image> from_png(const std::filesystem::path& path);

    bool operator==(const Image&) const = default;
};

}  // namespace render
