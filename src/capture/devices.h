// Which cameras, microphones and attached iPhones or iPads can be recorded,
// and finding the one a recording or a preview asks for. Answers come from the
// platform (V4L2 capture nodes, the sound server's sources) every time;
// nothing is stored.
//
// Attached iPhones and iPads cannot be captured on Linux: none is ever listed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_in.h"
#include "platform/camera.h"
#include "util/error.h"

namespace capture::camera {

// A camera, microphone or attached device as listed: its unique id (what
// every other part names it by) and its human-readable name.
struct Device {
    std::string id;
    std::string name;
    bool operator==(const Device&) const = default;
};

// The cameras: video capture nodes by node number (id = the node's
// /dev/v4l/by-id name, else its bus; name = the card's name).
std::vector<Device> cameras();

// A camera as found, ready to be opened.
struct FoundCamera {
    Device device;
    platform::camera::Info info;
};

// With a query: the first camera (in list order) whose id equals it exactly
// or whose name, lower-cased, contains it lower-cased. Without one: the
// default camera, the first listed (no camera here is marked preferred or
// built-in). Nothing found: "no camera found (see `vellamor devices`)".
util::Result<FoundCamera> find_camera(const std::optional<std::string>& query);

// The microphones: the sound server's inputs that are not monitors of an
// output, in the server's order (id = source name, name = description).
util::Result<std::vector<Device>> microphones();
util::Result<std::vector<Device>> microphones(platform::audio_in::Backend& backend);

// The id of the default microphone: the default input when it is a
// microphone (never a monitor); none otherwise.
util::Result<std::optional<std::string>> default_microphone_of(platform::audio_in::Backend& backend);

// The id of the system's default microphone (the sound server's default
// input when it is not a monitor); none when there is none or the sound
// server cannot be reached.
std::optional<std::string> default_microphone();

// Whether an input is the machine's own microphone: the sound server calls
// its form factor "internal", or, naming none, it is an analog input of a
// PCI sound card (a laptop's built-in codec; USB, Bluetooth and virtual
// inputs are never built in).
bool builtin_microphone(const platform::audio_in::Device& d);

// Whether the laptop's lid is closed (ACPI lid button; no lid: open). The
// answer is kept for 2 seconds: the home window asks on every redraw.
bool lid_closed();

// The 2-second memory of `lid_closed`, on a clock that stands still while
// the machine sleeps. `query` runs, under the cache's lock, only when the
// kept answer is missing or 2 seconds old.
class LidCache {
public:
    using Clock = std::chrono::steady_clock;
    bool answer(Clock::time_point now, const std::function<bool()>& query);

private:
    std::mutex mutex_;
    std::optional<std::pair<Clock::time_point, bool>> kept_;
};

// Whether the microphone `id` (none: the default microphone) is the
// built-in one while the lid is closed, so that it records only silence.
// No such microphone, or no default one: false.
bool builtin_mic_off(const std::optional<std::string>& id = std::nullopt);
// The same over a given backend and lid question (asked only for a
// built-in microphone).
bool builtin_mic_off_of(platform::audio_in::Backend& backend, const std::optional<std::string>& id,
                        const std::function<bool()>& lid);

// Attached iPhones and iPads: always empty here.
std::vector<Device> ios_devices();
// Lets attached devices appear; nothing to do on Linux. Safe to call any number of times.
void enable_screen_capture_devices();
// Always "the iPhone/iPad is no longer connected": none can be attached.
util::Status find_ios(const std::string& id);
// The pixel size of an attached device's screen: never known here.
std::optional<std::pair<int32_t, int32_t>> ios_dimensions(const std::string& id);

}  // namespace capture::camera
