/*
 * Looks through the lid buttons' state files until one says closed.
 */
#include "platform/power.h"

#include <fstream>
#include <string>

namespace platform::power {

namespace fs = std::filesystem;

fs::path lid_folder() { return "/proc/acpi/button/lid"; }

bool lid_closed(const fs::path& folder) {
    std::error_code ec;
    // The error_code overloads don't throw: a missing folder sets ec, which skips the loop.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream f(it->path() / "state");
        std::string key, value;
        if (f >> key >> value && key == "state:" && value == "closed") return true;
    }
    return false;
}

}  // namespace platform::power
