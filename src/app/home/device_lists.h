// The snapshot of what can be recorded that the start view draws from:
// displays, other applications' windows, cameras, microphones and attached
// iPhones or iPads. Built as a whole by `Devices::load` (at start-up, after
// a window resize or pick, and on the view's refresh buttons), never per
// frame, and replaced as a whole. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/devices.h"
#include "capture/screen.h"
#include "project/settings.h"
#include "util/error.h"

namespace app::home {

using capture::camera::Device;

struct Devices {
    std::vector<std::pair<uint32_t, std::string>> displays;  // (id, "Display 1 — 1920×1080")
    std::vector<WindowEntry> windows;
    std::vector<Device> cameras, mics, ios;

    // Asks the capture sources. Never fails: a source that cannot be listed
    // gives an empty list.
    static Devices load();
};

// The lists as the capture sources gave them, made into a snapshot:
// displays labelled by their position, windows of other applications only
// (this process's and any named "Vellamor" are left out, as are windows of
// an owner without a name; windows without an owner stay) with the size of
// the display holding them. `own_pid` is this process's id.
Devices devices_from(const util::Result<std::vector<capture::screen::DisplayInfo>>& displays,
                     const util::Result<std::vector<capture::screen::WindowInfo>>& windows, int32_t own_pid,
                     std::vector<Device> cameras, std::vector<Device> mics, std::vector<Device> ios);

// Whether the chosen microphone (none or empty: the default input) is the
// computer's built-in one while the lid is closed, so that it records only
// silence (the capture layer's answer). The settings panel asks on every
// redraw and each answer is a round trip to the sound server, so it is kept
// for 2 seconds per microphone. Main thread only.
bool builtin_mic_off(const std::optional<std::string>& mic_id);

// The 2-second memory behind it, over a given clock and question.
class MicOffCache {
public:
    using Clock = std::chrono::steady_clock;
    using Query = std::function<bool(const std::optional<std::string>&)>;
    bool answer(const std::optional<std::string>& mic_id, Clock::time_point now, const Query& query);

private:
    struct Kept {
        std::optional<std::string> mic_id;
        Clock::time_point at;
        bool off = false;
    };
    std::optional<Kept> kept_;
};

}  // namespace app::home
