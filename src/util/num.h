// Checked numeric conversions. Every float-to-integer conversion in the
// program goes through these: they saturate at the target's range and map
// NaN to 0, so values from files and arguments can never cause undefined casts.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <utility>

namespace util {

template <std::integral I, std::floating_point F>
constexpr I sat_cast(F v) {
    if (std::isnan(v)) return 0;
    constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
    // max() may not be representable; compare against the power of two above it.
    constexpr F hi_excl = static_cast<F>(std::numeric_limits<I>::max() / 2 + 1) * F(2);
    if (v <= lo) return std::numeric_limits<I>::min();
    if (v >= hi_excl) return std::numeric_limits<I>::max();
    return static_cast<I>(v);
}

// Rounds to nearest (halves away from zero), then saturates.
template <std::integral I, std::floating_point F>
constexpr I sat_round(F v) {
    return sat_cast<I>(std::round(v));
}

// Narrowing between integers with saturation.
template <std::integral To, std::integral From>
constexpr To sat_int(From v) {
    if (std::cmp_less(v, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
    if (std::cmp_greater(v, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
    return static_cast<To>(v);
}

// a * b for sizes, or false when it would overflow.
inline bool checked_mul(std::size_t a, std::size_t b, std::size_t& out) { return !__builtin_mul_overflow(a, b, &out); }

}  // namespace util
