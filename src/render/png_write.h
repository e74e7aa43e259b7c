// PNG encoding of 8-bit RGBA pixel buffers (libpng).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "util/error.h"

namespace render {

// Encodes width × height RGBA pixels (4 bytes each, rows from the top) as an
// 8-bit RGBA PNG.
util::Result<std::vector<uint8_t>> encode_png(uint32_t width, uint32_t height, std::span<const uint8_t> rgba);
// Encodes and writes the file, replacing an existing one.
util::Status write_png(const std::filesystem::path& path, uint32_t width, uint32_t height,
                       std::span<const uint8_t> rgba);

}  // namespace render
