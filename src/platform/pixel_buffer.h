// Reference-counted pixel memory and pools of equal buffers: the program's
// stand-in for the platform's pixel buffers. Copies of a PixelBuffer share the
// same pixels; the memory goes back to its pool (or is freed) when the last
// copy is dropped. Buffers may cross threads; writing the same pixels from two
// threads at once is the callers' business, as with any shared memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "util/error.h"

namespace platform {

// A four-character code as the platform spells formats: 'B','G','R','A' -> 0x42475241.
constexpr uint32_t fourcc(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}

// 32-bit BGRA, one plane: blue, green, red, alpha bytes per pixel.
inline constexpr uint32_t kBGRA = fourcc('B', 'G', 'R', 'A');
// Bi-planar 4:2:0 (NV12), video range: plane 0 luma, plane 1 interleaved Cb/Cr at half size.
inline constexpr uint32_t k420v = fourcc('4', '2', '0', 'v');
// The same layout with full-range values.
inline constexpr uint32_t k420f = fourcc('4', '2', '0', 'f');

// The largest side a buffer may have; larger requests are refused before allocating.
inline constexpr uint32_t kMaxPixelSide = 32768;

// Whether the layer can allocate buffers of this format.
bool pixel_format_supported(uint32_t format);

// One plane of a buffer.
struct Plane {
    uint8_t* data = nullptr;
    std::size_t stride = 0;  // bytes per row: a multiple of 64, except in wrapped memory (see wrap)
    uint32_t width = 0;      // samples per row (Cb/Cr pairs count as one)
    uint32_t height = 0;     // rows
};

class PixelBuffer {
public:
    PixelBuffer() = default;

    // A stand-alone buffer (not from a pool). Fails with "pixel buffer" for a zero
    // or oversized side or an unknown format.
    static util::Result<PixelBuffer> create(uint32_t width, uint32_t height, uint32_t format);

    // Pixels that live elsewhere (a shared-memory segment the X server writes
    // into): `planes` describe them (one plane for BGRA, two for 4:2:0; each
    // stride at least the row's bytes), and `keep` holds them alive; it is
    // dropped with the last copy of the buffer. Fails with "pixel buffer" for
    // a bad size, format or plane.
    static util::Result<PixelBuffer> wrap(uint32_t width, uint32_t height, uint32_t format,
                                          const std::array<Plane, 2>& planes, std::shared_ptr<void> keep);

    explicit operator bool() const { return static_cast<bool>(store_); }
    uint32_t width() const;
    uint32_t height() const;
    uint32_t format() const;
    std::size_t plane_count() const;
    // Plane i (i < plane_count()); the bytes stay valid while any copy of the buffer lives.
    const Plane& plane(std::size_t i) const;
    // Shorthands for plane 0, the only plane of BGRA buffers.
    uint8_t* data() const { return plane(0).data; }
    std::size_t stride() const { return plane(0).stride; }
    // How many PixelBuffer copies share these pixels (0 for an empty handle).
    long use_count() const { return store_.use_count(); }
    // Whether two handles share the same pixels.
    bool same_pixels(const PixelBuffer& o) const { return store_ == o.store_; }

    struct Store;

private:
    explicit PixelBuffer(std::shared_ptr<Store> s) : store_(std::move(s)) {}
    std::shared_ptr<Store> store_;
    friend class PixelBufferPool;
};

// Hands out buffers of one size and format, reusing the memory of released
// ones. Thread-safe; copies of a pool share it. Buffers outlive their pool
// safely (their memory is then freed instead of returned).
class PixelBufferPool {
public:
    PixelBufferPool() = default;

    // Fails with "pixel buffer pool" for a zero or oversized side or an unknown
    // format. A `limit` above 0 caps the buffers handed out and not yet released.
    static util::Result<PixelBufferPool> create(uint32_t width, uint32_t height, uint32_t format,
                                                std::size_t limit = 0);

    explicit operator bool() const { return static_cast<bool>(state_); }
    // A buffer of the pool's size and format; its pixels are not cleared when
    // reused. Fails with "no free buffer in the pool" when the limit is reached.
    util::Result<PixelBuffer> buffer() const;
    // Buffers handed out and still held by someone.
    std::size_t outstanding() const;
    std::size_t limit() const;
    uint32_t width() const;
    uint32_t height() const;
    uint32_t format() const;
    // Released buffers waiting to be reused.
    std::size_t idle_count() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace platform

namespace util {

// A new pool of buffers of that size and pixel format, owned by the caller.
// An unusable size or format fails with "pixel buffer pool".
Result<platform::PixelBufferPool> make_pool(std::size_t width, std::size_t height, uint32_t format);

}  // namespace util
