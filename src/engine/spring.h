// One damped spring stepped in fixed one-millisecond steps, so that the same
// inputs give the same motion whatever the frame rate of the caller.
#pragma once

#include <optional>

#include "util/spring_config.h"

namespace engine::spring {

using util::spring::SpringConfig;

struct NumberSpring {
    std::optional<double> settle_ms;  // cached settle time of the current parameters
    double position = 0;
    double velocity = 0;  // per second
    double target = 0;
    double stiffness = 0;
    double damping = 0;
    double mass = 0;
    double rest = 0.002;  // arrived when |velocity| and |position - target| are below it

    // A spring standing at `value` with the given parameters.
    static NumberSpring at_rest(double value, const SpringConfig& config, double rest = 0.002);

    SpringConfig config() const { return {stiffness, damping, mass}; }

    // Moves the spring forward by dt_ms. Springs that settle within dt_ms (or
    // have no mass) jump to their target; others are integrated in 1 ms steps.
    void advance(double dt_ms);

    // One semi-implicit Euler step of dt_ms, with the rest snap.
    void step_raw(double dt_ms);

    // Takes a new target when it is finite and differs from the current one;
    // the rest threshold scales with the distance to travel.
    void retarget(double value);

    // Time in ms a spring with these parameters needs to carry 0 to 1000
    // (stepped at 60 Hz); just above 20000 when it never settles.
    static double settle_time(const SpringConfig& config);
};

}  // namespace engine::spring
