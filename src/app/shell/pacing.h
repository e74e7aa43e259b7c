// The loop's timing rules and the texts the tick derives from time, as plain
// functions of the clock readings (the clock is the caller's).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "app/shell/event_loop.h"

namespace app::pacing {

using namespace std::chrono_literals;

inline constexpr Clock::duration kTickEvery = 100ms;
inline constexpr Clock::duration kBusyHeartbeat = 200ms;  // a recording starts, runs or is saved
inline constexpr Clock::duration kIdleHeartbeat = 500ms;
inline constexpr Clock::duration kBusyRepaint = 250ms;  // an export, transcription or upload runs
inline constexpr Clock::duration kMeterPeek = 33ms;     // a silent meter's level is looked at
inline constexpr Clock::duration kCountdown = 3s;
inline constexpr Clock::duration kQuitWait = 60s;
inline constexpr Clock::duration kQuitPoll = 20ms;
inline constexpr std::chrono::milliseconds kKeyringWait = 3s;  // at the end, for a token to be stored

// Whether the periodic tick is due: at least 100 ms since the last one. A
// clock that went backwards counts as no time.
bool tick_due(Instant now, Instant last);

// The animation period: 33 ms in light mode, else 16 ms.
Clock::duration frame_period(bool light);

// One animation step at now2: redraw when the due time (next_frame, or now2
// when none) is not later than now2; the next due time is one period after
// it, or one period after now2 when that is already past (no catching up).
struct FrameStep {
    bool redraw = false;
    Instant next_frame{};
};
FrameStep animation_step(std::optional<Instant> next_frame, Instant now2, Clock::duration period);

// The recorded time: "MM:SS" below an hour, "H:MM:SS" from 3600 s on; a
// negative or not-a-number time reads 00:00.
std::string elapsed_label(double seconds);

// The countdown's number: the seconds left until the deadline, rounded up,
// and 1 once the deadline has passed (3, 2, 1).
int countdown_value(Instant deadline, Instant now);

}  // namespace app::pacing
