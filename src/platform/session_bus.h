// Whether this process has a D-Bus session bus to talk to. Without one, GLib
// would start a bus of its own (through X11 autolaunch), which the program
// must never do: callers check first and do without.
#pragma once

namespace platform {

// True when DBUS_SESSION_BUS_ADDRESS is set, or XDG_RUNTIME_DIR holds "bus".
bool have_session_bus();

}  // namespace platform
