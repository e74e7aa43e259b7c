// Small lookups shared by the engine's modules. Sorting and searching by
// time use the IEEE 754 total order of doubles (-NaN < -inf < ... < -0 < +0
// < ... < +inf < +NaN) so that NaN and signed zeros have one fixed place
// instead of breaking the sort.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace engine {

// A signed key whose integer order is the total order of the doubles.
constexpr int64_t total_key(double v) {
    int64_t k = std::bit_cast<int64_t>(v);
    return k ^ static_cast<int64_t>(static_cast<uint64_t>(k >> 63) >> 1);
}

constexpr bool total_less(double a, double b) { return total_key(a) < total_key(b); }

}  // namespace engine

namespace engine {

// The object of a list in force at t: among those with start <= t <= end
// that `take` accepts, the one with the greatest start (total order), ties
// going to the later one in the list. Null when none covers t.
template <class T, class Pred>
const T* in_force(const std::vector<T>& list, double t, Pred take) {
    const T* best = nullptr;
    for (const T& o : list) {
        if (!(o.start <= t && t <= o.end) || !take(o)) continue;
        if (!best || !total_less(o.start, best->start)) best = &o;
    }
    return best;
}

template <class T>
const T* in_force(const std::vector<T>& list, double t) {
    return in_force(list, t, [](const T&) { return true; });
}

// v limited to [lo, hi]; NaN gives lo.
inline double limit(double v, double lo, double hi) {
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

}  // namespace engine
