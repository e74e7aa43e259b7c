// The camera overlay compositor: burns a camera picture into recorded video
// frames on the CPU. Three layouts: the screen letterboxed into the output,
// the same with a camera bubble in a corner, or the camera alone filling the
// frame. Colours stay sRGB; the bubble's mask is anti-aliased.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/pixel_buffer.h"
#include "util/error.h"

namespace capture::compose {

// The camera bubble's look.
struct OverlayStyle {
    double size = 0.25;   // bubble width as a fraction of the output width
    uint8_t corner = 0;   // bit 0: left edge (else right); 2 or more: top edge (else bottom)
    uint8_t shape = 0;    // 0 rounded rectangle, 1 circle, 2 plain rectangle
    bool mirror = false;  // flip the camera picture horizontally
};

// What a frame shows.
enum class Layout : uint8_t {
    Screen = 0,        // the screen letterboxed into the output, on black
    ScreenBubble = 1,  // as Screen, with the camera bubble on top
    Camera = 2,        // the camera filling the output, centred and cropped
};

// A rectangle in output pixels, top-left origin.
struct PixelRect {
    double x = 0, y = 0, w = 0, h = 0;
    bool operator==(const PixelRect&) const = default;
};

// Where the bubble goes for a camera picture of cam_w × cam_h in an output of
// out_w × out_h: `src` is the part of the camera picture shown (the centred
// square for a circle), `dst` the bubble in the output.
struct BubbleGeometry {
    PixelRect src;
    PixelRect dst;
    double radius = 0;  // corner radius in output pixels (0: no mask)
};
BubbleGeometry bubble_geometry(double out_w, double out_h, double cam_w, double cam_h, const OverlayStyle& style);

// Where a picture of w × h lands when scaled to fit (letterboxed, never
// cropped) or to fill (cropped) the output.
PixelRect fit_rect(double out_w, double out_h, double w, double h);
PixelRect fill_rect(double out_w, double out_h, double w, double h);

class Compositor {
public:
    Compositor(uint64_t width, uint64_t height, OverlayStyle style);
    Compositor(Compositor&&) noexcept;
    Compositor& operator=(Compositor&&) noexcept;
    ~Compositor();

    // Draws the layout into `out` (a BGRA buffer) from the screen and camera
    // frames present (BGRA or '420v'). Fails only when a buffer has a format
    // it cannot read or write.
    util::Status render(Layout layout, const platform::PixelBuffer* screen, const platform::PixelBuffer* camera,
                        const platform::PixelBuffer& out);

    // The cached bubble mask's rectangle (tests: a mask is made once per rectangle).
    std::optional<PixelRect> mask_rect() const;
    std::size_t masks_made() const;

    struct State;

private:
    uint64_t width_, height_;
    OverlayStyle style_;
    std::unique_ptr<State> state_;
};

}  // namespace capture::compose
