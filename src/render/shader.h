// The layer shader: one GLSL ES 3.00 program that draws every element of a
// frame as a quad of six vertices, coloured by one of ten modes, with one
// 272-byte draw record (std140 uniform block) per draw. Beside it, the small
// coverage program that lays down the pieces of blur and pixelate masks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/error.h"

namespace render {

enum Mode : uint32_t {
    MODE_TEXTURE = 0,
    MODE_SHADOW = 1,
    MODE_WINDOW = 2,
    MODE_CIRCLE = 3,
    MODE_GRADIENT = 4,
    MODE_COMPOSITE = 5,
    MODE_MASK = 6,
    MODE_DIM = 7,
    MODE_FILL = 8,
    MODE_CALLOUT = 9,
};

// Flag bits of p2.w.
inline constexpr float FLAG_MIRROR = 1;
inline constexpr float FLAG_ROUNDED = 2;
inline constexpr float FLAG_PIXELATE = 4;

using Vec4f = std::array<float, 4>;

// The draw record, byte for byte as the shader's uniform block reads it.
struct Draw {
    Vec4f rect{};             // quad left, top, width, height (px)
    Vec4f xform{};            // pivot x, y, rotation (rad), expansion margin (px)
    Vec4f uv{0, 0, 1, 1};     // texture sub-rectangle
    Vec4f color{1, 1, 1, 1};  // tint or fill (straight alpha)
    Vec4f shape{};            // shape rectangle (px)
    Vec4f p0{0, 0, 0, 1};     // radius, inner radius/border/hole, inset/exponent/feather, opacity
    Vec4f p1{};
    Vec4f p2{};               // blur, velocity x, velocity y, flags
    Vec4f p3{};
    Vec4f p4{};
    Vec4f out{};              // output width, height, mode, stop count / callout kind
    Vec4f g0{};               // gradient direction
    std::array<Vec4f, 4> stops{};
    Vec4f stop_pos{};
};
static_assert(sizeof(Draw) == 272, "the draw record is 17 vec4");

// Every record occupies one slot of this many bytes in the uniform buffer.
inline constexpr uint32_t kDrawSlot = 512;

// The program's source texts.
std::string_view vertex_source();
std::string_view fragment_source();

// A linked program of the current GL context, with its uniform locations.
struct Program {
    unsigned program = 0;
    unsigned block_index = 0;
    int flip_location = -1;
    int texture_location = -1;
    int cover_location = -1;  // the mask coverage (texture unit 1); -1 where unused
};

// One piece of a blur or pixelate mask (a rectangle, or a round brush dab)
// as the coverage program draws it. A MASK draw blurs the screen under the
// coverage that its pieces leave in the coverage texture.
struct MaskPiece {
    Vec4f rect{};    // left, top, width, height (px)
    Vec4f params{};  // corner radius (px), opacity, blur amount or pixel size (px), unused
};

// The coverage program and its size uniform.
struct CoverProgram {
    unsigned program = 0;
    int size_location = -1;
};

// Compiles and links the coverage program on the current context.
util::Result<CoverProgram> compile_cover_program();

// The mode a record's out.z selects: 1..9 as given, every other value 0 (TEXTURE).
uint32_t mode_of(float value);

// A program variant: one mode, and the optional paths of that mode it keeps.
// Software rasterisers run both sides of every branch, so a draw gets a
// variant without the paths its record can never take; the paths a variant
// keeps still test their conditions per pixel, as the general program does.
struct Variant {
    uint32_t mode = 0;
    uint32_t features = 0;
    // Texels per axis of the cubic area kernel, when known (0: open loops).
    uint32_t taps_x = 0, taps_y = 0;
    bool operator==(const Variant&) const = default;
};

// Feature bits, per mode.
namespace feature {
// TEXTURE
inline constexpr uint32_t kSmear = 1, kBlur = 2, kWipe = 4, kRounded = 8, kBorder = 16, kSuperellipse = 32;
// WINDOW: minified at all; the four-tap path; the 8 × 8 grid; a ripple; the cubic area path.
inline constexpr uint32_t kMinify = 1, kFast = 2, kGrid = 4, kRipple = 8, kArea = 16;
// COMPOSITE
inline constexpr uint32_t kMotion = 1, kZoomBlur = 2;
// MASK
inline constexpr uint32_t kPixelate = 1, kMaskBlur = 2;
// CALLOUT
inline constexpr uint32_t kBox = 1, kArrow = 2;
// FILL
inline constexpr uint32_t kFillBorder = 1;
}  // namespace feature

// The variant that draws this record exactly as the general program does,
// given the size of the texture bound to it. Conditions that depend on
// rounding (lengths, texel ratios) keep their path when they come within a
// hair of the threshold, so GPU and CPU rounding can never disagree.
Variant variant_of(const Draw& d, uint32_t tex_w, uint32_t tex_h);

// Compiles and links the layer shader on the current context; the compiler's
// log is the error when it fails. Without a variant, the general program
// that draws every mode and every path from the record alone.
util::Result<Program> compile_program(std::optional<Variant> variant = std::nullopt);

}  // namespace render
