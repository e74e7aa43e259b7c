#include "platform/host_clock.h"

#include <cerrno>
#include <cmath>
#include <ctime>

#include "util/num.h"

namespace platform {

namespace {

timespec to_timespec(double seconds) {
    const double s = std::floor(seconds);
    timespec ts{};
    ts.tv_sec = util::sat_cast<time_t>(s);
    ts.tv_nsec = std::min(999999999L, util::sat_cast<long>((seconds - s) * 1e9));
    return ts;
}

}  // namespace

double host_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

MediaTime host_time() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return {int64_t(ts.tv_sec) * kHostScale + int64_t(ts.tv_nsec), kHostScale};
}

MediaTime host_time_at(double seconds) { return {util::sat_round<int64_t>(seconds * double(kHostScale)), kHostScale}; }

void sleep_until_host(double seconds) {
    if (!(seconds > 0)) return;
    const timespec ts = to_timespec(seconds);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

void sleep_seconds(double seconds) {
    if (!(seconds > 0)) return;
    sleep_until_host(host_seconds() + seconds);
}

}  // namespace platform
