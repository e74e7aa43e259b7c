#include "capture/devices.h"

namespace capture::camera {

namespace ain = platform::audio_in;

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
    for (const auto& d : inputs)
        if (d.id == *def && !d.monitor) return def;
    return std::optional<std::string>{};
}

std::vector<Device> ios_devices() {
    enable_screen_capture_devices();
    return {};
}

void enable_screen_capture_devices() {}

util::Status find_ios(const std::string&) {
    enable_screen_capture_devices();
    return util::fail("the iPhone/iPad is no longer connected");
}

std::optional<std::pair<int32_t, int32_t>> ios_dimensions(const std::string&) { return std::nullopt; }

}  // namespace capture::camera
