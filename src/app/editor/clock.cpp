/*
 * Supplies real time to the editor: steady time for measuring intervals, wall time for stamps, and
 * a difference in milliseconds that never goes negative.
 */
#include "app/editor/clock.h"

namespace app::editor {

Instant SystemClock::now() const { return std::chrono::steady_clock::now(); }

int64_t SystemClock::unix_ms() const {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

std::shared_ptr<Clock> system_clock() {
    // Built on the first call and shared by later callers; C++ makes this initialisation
    // thread-safe.
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

double elapsed_ms(Instant from, Instant to) {
    if (to < from) return 0;
    return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace app::editor
