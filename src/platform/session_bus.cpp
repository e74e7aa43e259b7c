/*
 * Decides from two environment variables and a file check, without connecting to the bus.
 */
#include "platform/session_bus.h"

#include <cstdlib>
#include <filesystem>

namespace platform {

bool have_session_bus() {
    if (const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS"); addr && *addr) return true;
    if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt) {
        std::error_code ec;
        // With an error code, a failed check gives false instead of throwing.
        return std::filesystem::exists(std::filesystem::path(rt) / "bus", ec);
    }
    return false;
}

}  // namespace platform
