// The host clock that every capture source, the input logger and the test
// pattern stamp their media with: CLOCK_MONOTONIC, in seconds.
#pragma once

#include "platform/sample_buffer.h"

namespace platform {

// Nanoseconds per second: the scale of host times.
inline constexpr int32_t kHostScale = 1000000000;

// Now on the host clock, in seconds.
double host_seconds();
// Now on the host clock as a time at scale kHostScale.
MediaTime host_time();
// A host time in seconds as a time at scale kHostScale (saturating; NaN gives 0).
MediaTime host_time_at(double seconds);
// Sleeps until the host clock reaches `seconds` (at once when it has);
// a sleep cut short by a signal goes on for the rest.
void sleep_until_host(double seconds);
// Sleeps that many seconds, continuing after a signal.
void sleep_seconds(double seconds);

}  // namespace platform
