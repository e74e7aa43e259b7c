// Whether the microphone would record silence because it is the laptop's
// built-in one and the lid is closed (the lid covers it on most laptops).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace capture::camera {

// Takes a microphone's unique id (the sound server's source name; none =
// the default input). True when the lid is closed and that input is the
// built-in one (its device form factor is "internal"); false otherwise, also
// when the sound server cannot be asked. Cheap while the lid is open; the
// server's answer is kept for a few seconds.
bool builtin_mic_off(const std::optional<std::string>& unique_id);

// The lid state from ACPI: true when some lid under `root` (normally
// /proc/acpi/button/lid) reports "closed"; false without a lid.
bool lid_closed(const std::filesystem::path& root = "/proc/acpi/button/lid");

}  // namespace capture::camera
