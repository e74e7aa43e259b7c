// An RGBA image in memory, the common currency of the CPU-side drawing
// (text, wallpapers, cursor skins), the image decoder and the read-back.
#pragma once

#include <cstdint>
#include <vector>

namespace render {

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    // Exactly 4 × width × height bytes, rows from the top, each pixel red,
    // green, blue, alpha with colour premultiplied by alpha.
    std::vector<uint8_t> pixels;

    bool operator==(const Image&) const = default;
};

}  // namespace render
