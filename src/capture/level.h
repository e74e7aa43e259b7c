// Level cells: the peak of some sound since the owner last looked, crossing
// threads as the bit pattern of a 32-bit float in an unsigned 32-bit atomic.
// The producer raises it (never lowers it); the owner reads and resets it in
// one exchange, so no peak between two reads is lost. Nothing here allocates
// or locks: the producers run on real-time audio threads.
#pragma once

#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace capture::level {

using Cell = std::atomic<uint32_t>;

// Raises the cell to max(old, peak). Both are non-negative floats, whose bit
// patterns order like the numbers.
inline void raise(Cell& cell, float peak) {
    const uint32_t bits = std::bit_cast<uint32_t>(peak);
    uint32_t old = cell.load(std::memory_order_relaxed);
    while (bits > old && !cell.compare_exchange_weak(old, bits, std::memory_order_relaxed)) {
    }
}

// The peak since the last take, and the cell back at 0.
inline float take(Cell& cell) { return std::bit_cast<float>(cell.exchange(0, std::memory_order_relaxed)); }

// The peak since the last take, left in the cell.
inline float peek(const Cell& cell) { return std::bit_cast<float>(cell.load(std::memory_order_relaxed)); }

// The largest absolute value of `count` samples of type T at `data`
// (unaligned), each scaled by `scale`: NaN ignored, 0 for none, at most 1.
template <typename T>
float peak(const void* data, std::size_t count, float scale) {
    float p = 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (std::size_t i = 0; i < count; ++i) {
        T v;
        std::memcpy(&v, bytes + i * sizeof(T), sizeof(T));
        const float a = std::fabs(float(v) * scale);
        if (a > p) p = a;  // false for NaN
    }
    return p > 1.0f ? 1.0f : p;
}

inline float peak_f32(const void* data, std::size_t count) { return peak<float>(data, count, 1.0f); }
inline float peak_i32(const void* data, std::size_t count) { return peak<int32_t>(data, count, 4.656612873077393e-10f); }
inline float peak_i16(const void* data, std::size_t count) { return peak<int16_t>(data, count, 3.0517578125e-05f); }

}  // namespace capture::level
