/*
 * Undoes the alpha premultiplication of a cursor image, unpacking each pixel value into four
 * separate bytes.
 */
#include "platform/cursor_image.h"

#include <algorithm>

namespace platform {

std::vector<uint8_t> unpremultiplied_rgba(const CursorImage& image) {
    std::vector<uint8_t> out(image.argb.size() * 4);
    for (std::size_t i = 0; i < image.argb.size(); ++i) {
        const uint32_t p = image.argb[i];
        const uint32_t a = p >> 24;
        auto channel = [&](uint32_t v) -> uint8_t {
            if (a == 0) return 0;
            // Rounds to the nearest value and caps at 255: with alpha 128 a stored 64 gives (16320
            // + 64) / 128 = 128.
            return uint8_t(std::min<uint32_t>(255, (v * 255 + a / 2) / a));
        };
        out[i * 4 + 0] = channel((p >> 16) & 0xff);
        out[i * 4 + 1] = channel((p >> 8) & 0xff);
        out[i * 4 + 2] = channel(p & 0xff);
        out[i * 4 + 3] = uint8_t(a);
    }
    return out;
}

}  // namespace platform
