// Mip chains for uploaded images, made on the CPU.
#pragma once

#include <vector>

#include "render/image_data.h"

namespace render {

// At most this many levels (level 0 and 11 halvings).
inline constexpr size_t kMaxMipLevels = 12;

// Level 0 (a copy) and each next level half the previous (at least 1 pixel),
// while the last is at least 2 pixels wide or high, at most kMaxMipLevels.
// Each level is the previous resized with a separable triangle filter whose
// reach grows with the reduction, on premultiplied values.
std::vector<Image> mip_chain(const Image& image);

// The image resized to w × h with a triangle filter (box-free, so a 2:1
// reduction weighs 4 source pixels per axis).
Image resize_triangle(const Image& src, uint32_t w, uint32_t h);

}  // namespace render
