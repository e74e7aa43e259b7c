// Parameters of one damped spring: acceleration =
// (-stiffness * (value - target) - damping * velocity) / mass, time in seconds.
// A mass of 0 or less means the value stands at its target at once.
#pragma once

#include <tuple>

#include "util/json.h"

namespace util::spring {

struct SpringConfig {
    double stiffness = 0;
    double damping = 0;
    double mass = 0;
    bool operator==(const SpringConfig&) const = default;
};

}  // namespace util::spring

template <>
struct util::json::Record<util::spring::SpringConfig> {
    using T = util::spring::SpringConfig;
    static constexpr std::string_view name = "SpringConfig";
    static constexpr bool defaults = false;
    static constexpr auto fields =
        std::make_tuple(field("stiffness", &T::stiffness), field("damping", &T::damping), field("mass", &T::mass));
};
