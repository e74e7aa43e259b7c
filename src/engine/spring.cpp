/*
 * Integrates a damped spring and lands it exactly on its target. advance() first handles the cases
 * that need no integration, then runs step_raw() once per whole millisecond and once for the
 * remainder. settle_time() simulates a separate 0 to 1000 move to tell when a jump will do.
 */
#include "engine/spring.h"

#include <algorithm>
#include <cmath>

namespace engine::spring {

NumberSpring NumberSpring::at_rest(double value, const SpringConfig& config, double rest) {
    NumberSpring s;
    s.position = value;
    s.target = value;
    s.velocity = 0;
    s.stiffness = config.stiffness;
    s.damping = config.damping;
    s.mass = config.mass;
    s.rest = rest;
    return s;
}

void NumberSpring::step_raw(double dt_ms) {
    const double h = dt_ms / 1000.0;
    const double a = (-(position - target) * stiffness - damping * velocity) / mass;
    double v = velocity + a * h;
    double p = position + v * h;
    // Snapping to exact values is what lets advance() detect arrival with plain equality tests.
    if (std::fabs(v) < rest && std::fabs(p - target) < rest) {
        v = 0;
        p = target;
    }
    position = p;
    velocity = v;
}

double NumberSpring::settle_time(const SpringConfig& c) {
    constexpr double kFrameMs = 16.666666666666668;
    const double h = 1.0 / 60.0;
    double p = 0, v = 0, elapsed = 0;
    for (;;) {
        if (p == 1000.0 && v == 0.0) break;
        const double a = (-(p - 1000.0) * c.stiffness - c.damping * v) / c.mass;
        v += a * h;
        p += v * h;
        if (std::fabs(v) < 2.0 && std::fabs(p - 1000.0) < 2.0) {
            p = 1000.0;
            v = 0;
        }
        elapsed += kFrameMs;
        // The cap ends the loop for springs that never settle, and the NaN test for those that
        // break down numerically.
        if (elapsed > 20000.0 || std::isnan(p)) break;
    }
    return elapsed;
}

void NumberSpring::advance(double dt_ms) {
    if (!(dt_ms > 0)) return;
    if (position == target && velocity == 0) return;
    if (mass <= 0) {
        position = target;
        velocity = 0;
        return;
    }
    // Computed once and kept across retargets, since it depends on the parameters alone; code that
    // changes stiffness, damping or mass must reset it.
    if (!settle_ms) settle_ms = settle_time(config());
    if (dt_ms >= *settle_ms) {
        position = target;
        velocity = 0;
        return;
    }
    const double whole = std::floor(dt_ms);
    for (double i = 0; i < whole; i += 1) {
        step_raw(1.0);
        if (position == target && velocity == 0) return;
    }
    const double rem = dt_ms - whole;
    if (rem > 1e-9) step_raw(rem);
}

void NumberSpring::retarget(double value) {
    if (!std::isfinite(value) || value == target) return;
    // A move from 0 to 500 counts as arrived within 1.0; distances below 1 use 0.002. The velocity
    // is kept, so the motion continues smoothly.
    rest = std::max(std::fabs(position - value), 1.0) * 0.002;
    target = value;
}

}  // namespace engine::spring
