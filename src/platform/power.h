// Power state of the machine that capture cares about: whether a laptop's
// lid is shut (its built-in microphone then hears nothing). Read from ACPI's
// lid buttons; a machine without one (a desktop, a virtual machine) counts as
// open.
#pragma once

#include <filesystem>

namespace platform::power {

// The folder of ACPI lid buttons: /proc/acpi/button/lid.
std::filesystem::path lid_folder();

// Whether any lid button under `folder` (each "*/state" holding a line like
// "state:      closed") says closed. A missing or unreadable folder or file
// counts as open. Reads afresh every call.
bool lid_closed(const std::filesystem::path& folder = lid_folder());

}  // namespace platform::power
