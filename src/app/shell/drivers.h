// The self-test and play-test drivers: state machines that the periodic tick
// advances once per tick inside the running application, acting through the
// same commands and methods as the user interface and reporting on standard
// error ("selftest: …", "playtest: …"). A failure ends the process at once
// with status 1; a pass queues Quit.
//
// The self-test walks through views that the recording controls own (the
// pickers, the record bar, the live previews). It reaches them through
// `SelfTestHooks`, which those views fill in; an empty hook reads as "not
// there", so the step that needs it fails with its own text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/capture.h"
#include "app/shell/event_loop.h"

namespace app {

class App;

// The record bar as the self-test sees it.
struct BarProbe {
    unsigned long number = 0;  // its X window; 0 when it has none
    bool draggable = false;    // its background moves it
    ScreenPoint origin;        // its panel's origin, points
};

// One entry of the window picker's list.
struct PickerEntry {
    uint32_t id = 0;       // the window
    uint32_t display = 0;  // the display the entry was listed for
};

struct SelfTestHooks {
    // The live screen preview's size in pixels while it shows frames.
    std::function<std::optional<std::pair<uint32_t, uint32_t>>()> live_preview_size;
    // Whether any live preview, camera preview or microphone meter runs.
    std::function<bool()> live_running;
    // The overlay window that the area picker's drag names as its current one.
    std::function<std::optional<WindowId>()> area_overlay;
    // The window picker's list in listing order; none when no list exists.
    std::function<std::optional<std::vector<PickerEntry>>()> picker_windows;
    // The window chosen in the window picker, and choosing one.
    std::function<std::optional<uint32_t>()> chosen_window;
    std::function<void(uint32_t)> choose_window;
    // Ends the area pick with a rectangle (two corners, points) or cancels it.
    std::function<void(std::optional<std::pair<ScreenPoint, ScreenPoint>>)> finish_area;
    // Ends the window pick with a window or cancels it.
    std::function<void(std::optional<uint32_t>)> finish_window;
    // The record bar while it is open.
    std::function<std::optional<BarProbe>()> record_bar;
};

// Where a driver's lines, its end and its screenshots go; tests replace them.
struct DriverIO {
    std::function<void(const std::string&)> line;  // one line on standard error, newline added
    std::function<void(int)> exit;                 // ends the process at once (std::_Exit)
    // Writes a PNG of the X window; true when it was written.
    std::function<bool(unsigned long window, const std::filesystem::path& png)> screenshot;
    DriverIO();
};

struct SelfTest {
    Instant phase_start{};
    uint8_t phase = 0;
    std::optional<std::filesystem::path> package;  // the new recording, once the editor has it
    std::optional<Instant> paused_at;
    bool pause_verified = false;
    double export_done = 0;  // the export's progress when last seen moving
    bool ended = false;  // failed (only reached when `exit` returns, as in tests)
    DriverIO io;
};

struct PlayTest {
    std::filesystem::path path;
    Instant start{};
    Instant phase_start{};
    double seconds = 3.0;  // listening time of the first check
    double delay = 0.5;    // before the project is opened
    uint8_t phase = 0;
    double max_drift_ms = 0;
    double base_volume = 1;
    float last_level_db = -180;
    bool ended = false;
    DriverIO io;
};

// The drivers the environment asks for (VELLAMOR_GUI_SELFTEST,
// VELLAMOR_GUI_PLAYTEST with VELLAMOR_PLAYTEST_SECONDS and _DELAY), started now.
std::unique_ptr<SelfTest> selftest_from_env(Instant now);
std::unique_ptr<PlayTest> playtest_from_env(Instant now);

// A decimal number of an environment variable, or `fallback` when it is
// missing or not a number.
double env_seconds(const char* name, double fallback);

// One step of each driver (main thread, from the tick).
void selftest_step(App& app, SelfTest& t);
void playtest_step(App& app, PlayTest& t);

// Advances the active drivers by one step (self-test first).
void step_drivers(App& app);

// The play-test's level of a sum of squares over `frames` frames, dBFS:
// 20·log10 of the root mean square, at least `floor` before the logarithm.
double level_db(double sum_squares, uint64_t frames, double floor);

}  // namespace app
