// Animation channels: a short list of values whose targets are recomputed for
// every output frame and followed by springs. Frames may be asked for in any
// order; consecutive frames step forward, anything else replays from a point
// at most 3.5 s before the frame, and computed frames are cached.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/spring.h"
#include "util/spring_config.h"

namespace engine::animator {

// What a channel's target function gives for one frame.
struct ChannelTarget {
    std::vector<double> values;  // one target per channel value
    util::spring::SpringConfig spring;
    bool snap = false;  // jump to the targets at this frame
};

class Animator {
public:
    explicit Animator(double fps = 60) : fps(fps) {}

    // The channel's values at output frame `frame` (below 0 counts as 0).
    // `target_fn(t_out_ms)` returns the ChannelTarget at an output time; it is
    // called only for frames that are not cached.
    template <class F>
    std::vector<double> values_at(int64_t frame, F&& target_fn);

    // Frames replayed after a jump: ceil(3.5 s of frames), saturated.
    int64_t restart_window() const;

    std::optional<int64_t> last;  // frame whose values the springs hold
    std::vector<spring::NumberSpring> springs;
    std::unordered_map<int64_t, std::vector<double>> cache;
    double fps;

    static constexpr size_t kCacheLimit = 4096;

private:
    void restart(int64_t start, const ChannelTarget& c);
    // Steps the springs to frame `i` given its target; stores the values.
    void step_to(int64_t i, const ChannelTarget& c);
    double time_of(int64_t frame) const { return static_cast<double>(frame) * 1000.0 / fps; }
};

template <class F>
std::vector<double> Animator::values_at(int64_t frame, F&& target_fn) {
    const int64_t n = frame < 0 ? 0 : frame;
    if (!cache.empty()) {
        if (auto it = cache.find(n); it != cache.end()) return it->second;
        if (cache.size() > kCacheLimit) cache.clear();
    }
    const int64_t w = restart_window();
    // n - *last cannot overflow: both are at least 0.
    if (!last || n < *last || n - *last > w) {
        const int64_t start = n - w > 0 ? n - w : 0;
        restart(start, target_fn(time_of(start)));
    }
    while (*last < n) {
        const int64_t i = *last + 1;
        step_to(i, target_fn(time_of(i)));
    }
    last = n;
    if (auto it = cache.find(n); it != cache.end()) return it->second;
    return {};
}

}  // namespace engine::animator
