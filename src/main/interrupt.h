// Ctrl-C and SIGTERM during a long command (an export): while an
// `InterruptGuard` lives, the first SIGINT or SIGTERM only raises its flag, so
// the command stops at its next check and cleans up (an export removes its
// temporary file and leaves the output as it was). A second signal removes
// the process's pending files and ends the process as that signal would.
#pragma once

#include <atomic>
#include <csignal>

namespace cli {

class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // Raised by the first signal; a command passes it as its cancel flag.
    const std::atomic<bool>& flag() const;

private:
    struct sigaction old_int_ {}, old_term_ {};
};

}  // namespace cli
