/*
 * Works out when ticks and animation frames are due and formats two time readouts. Nothing is
 * stored here: the caller passes in the times and keeps the next frame time it gets back.
 */
#include "app/shell/pacing.h"

#include <cmath>

#include <fmt/format.h>

namespace app::pacing {

bool tick_due(Instant now, Instant last) { return now >= last && now - last >= kTickEvery; }

Clock::duration frame_period(bool light) { return light ? 33ms : 16ms; }

FrameStep animation_step(std::optional<Instant> next_frame, Instant now2, Clock::duration period) {
    const Instant t = next_frame.value_or(now2);
    if (t > now2) return {false, t};
    // Counting from the due time keeps the rhythm: with a 16 ms period, due 100 and now 105 give
    // 116, but now 130 gives 146.
    const Instant after = t + period;
    return {true, after > now2 ? after : now2 + period};
}

std::string elapsed_label(double seconds) {
    // Capped before the cast, which is undefined for values out of range; 3725.9 shows 1:02:05.
    const uint64_t s = (std::isnan(seconds) || seconds < 0) ? 0 : seconds >= 1e15 ? uint64_t(1e15) : uint64_t(seconds);
    if (s < 3600) return fmt::format("{:02}:{:02}", s / 60, s % 60);
    return fmt::format("{}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60);
}

int countdown_value(Instant deadline, Instant now) {
    if (now >= deadline) return 1;
    const double left = std::chrono::duration<double>(deadline - now).count();
    // Rounds up, so 2.1 seconds left shows 3.
    const double n = std::ceil(left);
    return n < 1 ? 1 : n > 1e6 ? 1000000 : int(n);
}

}  // namespace app::pacing
