// JPEG encoding of 8-bit RGB pixel buffers (libjpeg).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "util/error.h"

namespace render {

// Encodes width × height RGB pixels (3 bytes each, rows from the top) at the
// given quality (0..100). Fails for an empty size or too few bytes.
util::Result<std::vector<uint8_t>> encode_jpeg(uint32_t width, uint32_t height, std::span<const uint8_t> rgb,
                                               int quality);

}  // namespace render
