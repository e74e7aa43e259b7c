// The layer shader: one GLSL ES 3.00 program that draws every element of a
// frame as a quad of six vertices, coloured by one of ten modes, with one
// 272-byte draw record (std140 uniform block) per draw.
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
};

// The mode a record's out.z selects: 1..9 as given, every other value 0 (TEXTURE).
uint32_t mode_of(float value);

// Compiles and links the layer shader on the current context; the compiler's
// log is the error when it fails. With a mode, the variant that draws only
// that mode (what the renderer uses: one program per mode, same source).
util::Result<Program> compile_program(std::optional<uint32_t> mode = std::nullopt);

}  // namespace render
