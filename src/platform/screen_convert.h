// Pixel work of the screen stream that needs no X server: the one pass from
// a grabbed BGRX/BGRA picture to the output (scaled to fit, aspect kept,
// black bars; NV12 in BT.709 video range), and drawing the pointer's image
// into a grabbed picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/cursor_image.h"
#include "platform/pixel_buffer.h"

struct SwsContext;

namespace platform::screen {

using platform::CursorImage;

// Draws `cursor` with its hot spot at (x, y) over a BGRX picture (source-over,
// clipped to the picture).
void composite_cursor(const CursorImage& cursor, int x, int y, uint8_t* bgra, std::size_t stride, unsigned width,
                      unsigned height);

// BGRX (or BGRA, whose alpha is ignored) of w × h to NV12 of the same size
// in BT.709 video range; each chroma sample is the mean of its 2 × 2 block.
// w and h are even. The unscaled recording path: a few times cheaper than
// swscale's general one.
void bgrx_to_nv12(const uint8_t* src, std::size_t stride, unsigned w, unsigned h, uint8_t* y, std::size_t y_stride,
                  uint8_t* uv, std::size_t uv_stride);
// The same with the 32-pixel AVX2 rows left out when `wide` is false (they
// are used only where the processor has AVX2 anyway), so both paths can be
// checked on one machine.
void bgrx_to_nv12(const uint8_t* src, std::size_t stride, unsigned w, unsigned h, uint8_t* y, std::size_t y_stride,
                  uint8_t* uv, std::size_t uv_stride, bool wide);

class Converter {
public:
    Converter() = default;
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // The output's size and format (kBGRA or k420v).
    void configure(uint32_t out_width, uint32_t out_height, uint32_t format);
    // Scales a w × h picture (4 bytes per pixel, B G R X/A in memory; `alpha`
    // says whether the fourth byte is alpha) into `dst`, which has the output's
    // size and format: fitted and centred, the rest black. BGRA output is
    // opaque unless the source has alpha.
    void convert(const uint8_t* src, std::size_t stride, unsigned w, unsigned h, bool alpha, const PixelBuffer& dst);

private:
    SwsContext* ctx_ = nullptr;
    uint32_t out_w_ = 0, out_h_ = 0, format_ = 0;
    unsigned src_w_ = 0, src_h_ = 0;
    bool src_alpha_ = false;
};

}  // namespace platform::screen
