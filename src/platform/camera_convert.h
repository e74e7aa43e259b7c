// Camera frames as BGRA: YUYV and NV12 through swscale, Motion-JPEG through
// libjpeg-turbo (straight into BGRA rows; frames that leave out their Huffman
// tables, as many cameras' do, use the standard ones). A frame of another
// size than the output is scaled in one pass. Output buffers come from a
// pool of the output size. One converter serves one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/pixel_buffer.h"
#include "util/error.h"

namespace platform::camera {

// Four-character codes of the formats a camera may deliver (V4L2 byte order:
// the first character in the lowest byte).
constexpr uint32_t camera_fourcc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
inline constexpr uint32_t kYUYV = camera_fourcc('Y', 'U', 'Y', 'V');
inline constexpr uint32_t kNV12 = camera_fourcc('N', 'V', '1', '2');
inline constexpr uint32_t kMJPG = camera_fourcc('M', 'J', 'P', 'G');

// Whether frames of this format can be converted.
bool convertible(uint32_t fourcc);

class Converter {
public:
    // Frames of `fourcc` at in_w × in_h become BGRA buffers of out_w × out_h.
    Converter(uint32_t fourcc, uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts one frame: `size` bytes at `data`, rows `stride` bytes apart
    // (YUYV, NV12; ignored for Motion-JPEG). A damaged or short frame fails.
    util::Result<PixelBuffer> convert(const uint8_t* data, std::size_t size, std::size_t stride);

    uint32_t out_width() const;
    uint32_t out_height() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::camera
