// The self-test and play-test drivers: state machines that the periodic tick
// advances once per tick inside the running application, acting through the
// same commands and methods as the user interface and reporting on standard
// error ("selftest: …", "playtest: …"). A failure ends the process at once
// with status 1; a pass queues Quit.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/shell/event_loop.h"

namespace app {

class App;

struct SelfTest {
    Instant start{};
    Instant phase_start{};
    int phase = 0;
    std::optional<std::string> package;  // the new recording, once the editor has it
    std::optional<Instant> paused_at;
    bool pause_verified = false;
};

struct PlayTest {
    std::string path;
    Instant start{};
    Instant phase_start{};
    double seconds = 3.0;  // listening time of the first check
    double delay = 0.5;    // before the project is opened
    int phase = 0;
    double max_drift_ms = 0;
    double base_volume = 1;
    float last_level_db = -120;
};

// The drivers the environment asks for (VELLAMOR_GUI_SELFTEST,
// VELLAMOR_GUI_PLAYTEST with VELLAMOR_PLAYTEST_SECONDS and _DELAY), started now.
std::unique_ptr<SelfTest> selftest_from_env(Instant now);
std::unique_ptr<PlayTest> playtest_from_env(Instant now);

// A decimal number of an environment variable, or `fallback` when it is
// missing or not a number.
double env_seconds(const char* name, double fallback);

// Advances the active drivers by one step (self-test first).
void step_drivers(App& app);

}  // namespace app
