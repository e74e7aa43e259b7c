// The editor's clocks: a monotonic clock for every timing rule (debounces,
// autosave, the play clock, undo coalescing) and the wall clock for time
// stamps. Behind an interface so the timing rules are tested by moving a
// manual clock instead of sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace app::editor {

// A reading of the monotonic clock. CLOCK_MONOTONIC does not advance while
// the machine sleeps, so a suspended laptop does not count as elapsed time.
using Instant = std::chrono::steady_clock::time_point;
using Nanos = std::chrono::nanoseconds;

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic now. May be read from any thread.
    virtual Instant now() const = 0;
    // Unix milliseconds of the wall clock; 0 before 1970.
    virtual int64_t unix_ms() const = 0;
};

// The machine's clocks.
class SystemClock final : public Clock {
public:
    Instant now() const override;
    int64_t unix_ms() const override;
};

std::shared_ptr<Clock> system_clock();

// A clock that moves only when told to; both readings move together.
class ManualClock final : public Clock {
public:
    explicit ManualClock(int64_t unix_ms = 1'700'000'000'000) : unix_ms_(unix_ms) {}
    Instant now() const override { return Instant(Nanos(nanos_.load())); }
    int64_t unix_ms() const override { return unix_ms_.load(); }
    void advance_ms(double ms) {
        const auto ns = static_cast<int64_t>(ms * 1e6);
        nanos_ += ns;
        unix_ms_ += ns / 1'000'000;
    }
    // Moves the monotonic reading backwards (a clock that "reads earlier").
    void rewind_ms(double ms) { nanos_ -= static_cast<int64_t>(ms * 1e6); }

private:
    // Starts well away from zero so that "earlier" readings stay representable.
    std::atomic<int64_t> nanos_{1'000'000'000'000};
    std::atomic<int64_t> unix_ms_;
};

// Milliseconds from `from` to `to`; 0 when `to` reads earlier.
double elapsed_ms(Instant from, Instant to);

}  // namespace app::editor
