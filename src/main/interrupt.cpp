/*
 * Counts SIGINT and SIGTERM in process-wide atomics that the handler shares with `InterruptGuard`.
 * The guard clears them, then installs the handler, and its destructor puts the earlier actions
 * back.
 */
#include "main/interrupt.h"

#include <unistd.h>

#include "util/pending_file.h"

namespace cli {

namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<int> g_signals{0};
// A signal handler may only touch atomics that take no lock.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

extern "C" void on_interrupt(int sig) {
    // `fetch_add` returns the old count, so exactly one signal sees 0.
    if (g_signals.fetch_add(1) == 0) {
        g_interrupted.store(true);
        return;
    }
    util::remove_pending_files();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

InterruptGuard::InterruptGuard() {
    g_interrupted.store(false);
    g_signals.store(0);
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    // System calls that can be restarted resume after the first signal instead of failing with
    // EINTR.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &old_int_);
    ::sigaction(SIGTERM, &sa, &old_term_);
}

InterruptGuard::~InterruptGuard() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
}

const std::atomic<bool>& InterruptGuard::flag() const { return g_interrupted; }

}  // namespace cli
