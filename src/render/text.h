// Text in the built-in font, rasterised on the CPU with its optional panel
// into an image that the renderer uploads once per distinct key. One line,
// no shaping, no hinting: characters follow each other by their advances.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "fonts/fonts.h"
#include "render/image_data.h"
#include "util/error.h"

namespace render::text {

// The largest width or height of a text image; larger texts are refused
// before anything is allocated (GLES devices guarantee far less, but every
// device the program runs on has at least this).
inline constexpr uint32_t kMaxSide = 8192;

// Cache key of a rasterised text: SipHash-1-3 (zero keys) over the text's
// bytes, 0xFF, size (u32 LE), keycap and backdrop (one byte each), radius (u32 LE).
uint64_t key(std::string_view text, uint32_t size, bool keycap, bool backdrop, uint32_t radius);

// A text layer's size as the renderer keys and rasterises it: rounded half
// away from zero, at least 4 (NaN gives 4), at most 4294967295.
uint32_t layer_size(double size);
// A text layer's panel radius for its key: rounded half away from zero;
// negative values and NaN give 0; at most 4294967295.
uint32_t layer_radius(double radius);

// SipHash with c compression and d finalisation rounds over bytes.
uint64_t siphash(uint64_t k0, uint64_t k1, const uint8_t* data, size_t len, int c_rounds, int d_rounds);

// The pixel size of a text image, or none when either side is 0 or the text is empty.
struct Extent {
    uint32_t width = 0, height = 0;
};
Extent extent(const fonts::Font& face, std::string_view text, bool keycap, float size);

class TextCache {
public:
    // Parses the renderer's own copy of the built-in font.
    TextCache();
    ~TextCache();
    TextCache(TextCache&&) noexcept;
    TextCache& operator=(TextCache&&) noexcept;

    // The text, white glyphs over the optional panel, premultiplied; none for
    // an empty text. Fails (nothing allocated) when the image would be wider
    // or higher than max_side pixels, so the caller can skip the layer.
    util::Result<std::optional<Image>> render(std::string_view text, bool keycap, bool backdrop, float size,
                                              float radius, uint32_t max_side = kMaxSide) const;

private:
    std::unique_ptr<fonts::Font> font_;
};

// Coverage grid filled by an exact-area accumulation rasteriser: each segment
// adds signed area to the cells it crosses; a cell's coverage is the absolute
// running sum in row-major order. Coordinates are pixels, y downwards.
class Rasterizer {
public:
    Rasterizer(uint32_t width, uint32_t height);
    void line(float x0, float y0, float x1, float y1);
    void quad(float x0, float y0, float cx, float cy, float x1, float y1);
    void cubic(float x0, float y0, float c1x, float c1y, float c2x, float c2y, float x1, float y1);
    // Calls f(x, y, coverage) for every cell, coverage in 0..1.
    template <typename F>
    void for_each(F&& f) const {
        float acc = 0.0f;
        for (uint32_t y = 0; y < height_; ++y)
            for (uint32_t x = 0; x < width_; ++x) {
                acc += area_[size_t(y) * width_ + x];
                float a = acc < 0 ? -acc : acc;
                f(x, y, a > 1.0f ? 1.0f : a);
            }
    }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

private:
    uint32_t width_, height_;
    std::vector<float> area_;  // width × height cells plus slack for the right edge
};

}  // namespace render::text
