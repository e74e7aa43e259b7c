// The input logger of a recording: every key press and release (when keys are
// logged and the user opted in), the pointer's place and buttons about 120
// times a second, the pointer's image (cursor tracker), and where a recorded
// window lies. Everything is stamped on the host clock (platform/clock.h).
//
// Threads: a key tap thread (platform::input::KeyTap) appends keys under a
// mutex; a poll thread owns the pointer samples, the window positions and the
// cursor tracker, and hands them back when it is joined. start and stop run on
// the recorder's thread; the logger never fails a recording.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/input.h"
#include "recorder/input_log.h"

namespace recorder::input {

// The label of a key: a fixed one for Return, Tab, Space, the arrows, F1–F12 …
// (by code); else the text it types without control characters, upper-cased
// with the full mapping (ß gives SS); may be empty.
std::string key_label(uint16_t code, std::string_view text);

// A key event of the tap as the log keeps it.
RawKey raw_key(const platform::input::KeyEvent& e);

// The pointer samples of one poll tick, appended to `out`: down/up events for
// each button change (left, then right; the raw events first, then the
// polled state), then a move or drag sample when the position changed.
// `state` carries the buttons and the last sampled position between ticks.
struct PollState {
    bool left = false, right = false;
    std::optional<std::pair<double, double>> last;  // the last move/drag position
};
void poll_tick(double t, const platform::input::Pointer& p, const std::vector<platform::input::ButtonEvent>& events,
               uint32_t cursor, PollState& state, std::vector<RawMouse>& out);

class InputLogger {
public:
    // Creates `cursors_dir` (errors ignored), starts the key tap when `keys`
    // is set and the user opted in to key logging, starts the poll thread and
    // returns once its first tick has looked at the pointer, the cursor and
    // the window (a few milliseconds).
    static InputLogger start(const std::filesystem::path& cursors_dir, std::optional<uint32_t> window, bool keys);

    InputLogger(InputLogger&&) noexcept;
    InputLogger& operator=(InputLogger&&) noexcept;
    ~InputLogger();

    // Ends both threads and returns the whole log.
    InputLog stop();
    // The events logged since the last call (the pointer's about once a
    // second), for the recording's journal; `stop` still returns everything.
    InputLog take_recent();

    struct Shared;

private:
    InputLogger() = default;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<platform::input::KeyTap> tap_;
    std::thread poll_;
};

}  // namespace recorder::input
