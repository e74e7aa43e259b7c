// The host clock that every capture source stamps its media with: the
// system's monotonic clock (CLOCK_MONOTONIC), which never jumps with the wall
// clock. Screen frames, camera frames, audio buffers and input events all use
// it, so their times compare directly.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>

#include "platform/sample_buffer.h"
#include "util/num.h"

namespace platform {

// Nanoseconds per second: the time scale of host times.
inline constexpr int32_t kHostTimeScale = 1'000'000'000;

// The host clock now, in nanoseconds.
inline int64_t host_nanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * kHostTimeScale + ts.tv_nsec;
}

// The host clock now, in seconds.
inline double host_seconds() { return double(host_nanos()) / kHostTimeScale; }

// A host time in seconds as a media time over nanoseconds.
inline MediaTime host_time(double seconds) {
    return MediaTime{util::sat_round<int64_t>(seconds * kHostTimeScale), kHostTimeScale};
}

// Sleeps until the host clock reaches `seconds` (at once when it has); a
// sleep cut short by a signal goes on for the rest.
inline void sleep_until(double seconds) {
    if (!(seconds > 0)) return;
    const double whole = std::floor(seconds);
    timespec ts{};
    ts.tv_sec = util::sat_cast<time_t>(whole);
    ts.tv_nsec = std::min(999'999'999L, util::sat_cast<long>((seconds - whole) * 1e9));
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

}  // namespace platform
