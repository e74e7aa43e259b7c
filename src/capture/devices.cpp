/*
 * Looks up cameras and microphones in lists fetched from the platform again on each call. The
 * microphone functions build on each other: the default input is checked against the input list,
 * monitors are dropped, and the built-in test joins that entry with the lid state. Overloads that
 * take a backend hold the logic, and those without one pass in the platform's own. The lid answer
 * is the one value kept between calls.
 */
#include "capture/devices.h"

#include <algorithm>
#include <cctype>

#include "platform/power.h"
#include "platform/v4l2.h"

namespace capture::camera {

namespace ain = platform::audio_in;

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

}  // namespace

std::vector<Device> cameras() {
    std::vector<Device> out;
    for (auto& info : platform::camera::list(*platform::v4l2::io())) out.push_back(Device{info.id, info.name});
    return out;
}

util::Result<FoundCamera> find_camera(const std::optional<std::string>& query) {
    auto list = platform::camera::list(*platform::v4l2::io());
    const std::string q = query ? lower(*query) : std::string();
    for (auto& info : list) {
        // An id must match in full, case included, while names are compared in lower case, so
        // "CAM" finds "HD Webcam". Braces evaluate left to right, so the Device copies id and name
        // before info is moved from.
        if (!query || info.id == *query || lower(info.name).find(q) != std::string::npos)
            return FoundCamera{Device{info.id, info.name}, std::move(info)};
    }
    return util::fail("no camera found (see `vellamor devices`)");
}

util::Result<std::vector<Device>> microphones() { return microphones(*ain::backend()); }

util::Result<std::vector<Device>> microphones(ain::Backend& backend) {
    auto inputs = TRY(backend.devices());
    std::vector<Device> out;
    for (auto& d : inputs)
        if (!d.monitor) out.push_back(Device{d.id, d.name});
    return out;
}

util::Result<std::optional<std::string>> default_microphone_of(ain::Backend& backend) {
    auto def = TRY(backend.default_input());
    if (!def) return def;
    auto inputs = TRY(backend.devices());
    // A default that is a monitor or is absent from the list falls through to none, which is a
    // success and not an error.
    for (const auto& d : inputs)
        if (d.id == *def && !d.monitor) return def;
    return std::optional<std::string>{};
}

std::optional<std::string> default_microphone() {
    auto id = default_microphone_of(*ain::backend());
    return id ? *id : std::nullopt;
}

bool builtin_microphone(const ain::Device& d) {
    if (d.monitor) return false;
    // A stated form factor settles the question, so an analog PCI input marked "headset" is not
    // built in. The id pattern below is tried only when the form factor is empty.
    if (!d.form_factor.empty()) return d.form_factor == "internal";
    return d.id.starts_with("alsa_input.pci-") && d.id.find(".analog-") != std::string::npos;
}

bool LidCache::answer(Clock::time_point now, const std::function<bool()>& query) {
    std::lock_guard lock(mutex_);
    // An answer kept at 10.0 s serves a call at 11.9 s but not one at 12.0 s. Callers read the
    // clock before they get the lock, so now can be earlier than the kept time; that also leads to
    // a new query.
    if (kept_ && now >= kept_->first && now - kept_->first < std::chrono::seconds(2)) return kept_->second;
    const bool closed = query();
    kept_ = std::pair{now, closed};
    return closed;
}

bool lid_closed() {
    static LidCache cache;
    return cache.answer(LidCache::Clock::now(), [] { return platform::power::lid_closed(); });
}

bool builtin_mic_off_of(ain::Backend& backend, const std::optional<std::string>& id,
                        const std::function<bool()>& lid) {
    std::optional<std::string> m = id;
    if (!m) {
        auto def = default_microphone_of(backend);
        if (!def || !*def) return false;
        m = **def;
    }
    auto inputs = backend.devices();
    if (!inputs) return false;
    for (const auto& d : *inputs)
        if (d.id == *m) return builtin_microphone(d) && lid();
    return false;
}

bool builtin_mic_off(const std::optional<std::string>& id) {
    return builtin_mic_off_of(*ain::backend(), id, [] { return lid_closed(); });
}

std::vector<Device> ios_devices() {
    enable_screen_capture_devices();
    return {};
}

void enable_screen_capture_devices() {}

util::Status find_ios(const std::string&) {
    enable_screen_capture_devices();
    return util::fail("the phone or tablet is no longer connected");
}

std::optional<std::pair<int32_t, int32_t>> ios_dimensions(const std::string&) { return std::nullopt; }

}  // namespace capture::camera
