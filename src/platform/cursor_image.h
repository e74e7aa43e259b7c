// A pointer image as the X server keeps it: premultiplied ARGB, one
// 0xAARRGGBB value per pixel, rows from the top.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct CursorImage {
    uint32_t width = 0, height = 0;
    int xhot = 0, yhot = 0;  // hot spot in pixels from the top-left corner
    std::vector<uint32_t> argb;
    std::string name;        // the cursor's name when its client gave one ("left_ptr"), else empty
};

// Straight (not premultiplied) RGBA bytes of the image, for PNG files.
std::vector<uint8_t> unpremultiplied_rgba(const CursorImage& image);

}  // namespace platform
