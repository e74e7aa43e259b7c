#include "engine/animator.h"

#include <cmath>

#include "util/num.h"

namespace engine::animator {

int64_t Animator::restart_window() const { return util::sat_cast<int64_t>(std::ceil(3500.0 * fps / 1000.0)); }

void Animator::restart(int64_t start, const ChannelTarget& c) {
    springs.clear();
    springs.reserve(c.values.size());
    for (double v : c.values) springs.push_back(spring::NumberSpring::at_rest(v, c.spring));
    last = start;
    cache[start] = c.values;
}

void Animator::step_to(int64_t i, const ChannelTarget& c) {
    if (c.values.size() != springs.size()) {
        // The channel changed width: start again at rest on the new targets.
        restart(i, c);
        return;
    }
    const double dt = 1000.0 / fps;
    std::vector<double> out;
    out.reserve(springs.size());
    for (size_t j = 0; j < springs.size(); ++j) {
        spring::NumberSpring& s = springs[j];
        s.advance(dt);  // toward the previous target; the new one acts from the next step
        s.retarget(c.values[j]);
        if (c.snap) {
            s.position = s.target;
            s.velocity = 0;
        }
        if (s.config() != c.spring) {
            s.stiffness = c.spring.stiffness;
            s.damping = c.spring.damping;
            s.mass = c.spring.mass;
            s.settle_ms.reset();
        }
        out.push_back(s.position);
    }
    cache[i] = std::move(out);
    last = i;
}

}  // namespace engine::animator
