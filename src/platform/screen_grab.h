// The X side of one screen stream (private to the platform layer): its
// connection, the source's drawable and geometry, change tracking (XDamage,
// window and RandR events), the shared-memory buffers and the conversion.
// Lives on the stream's grab thread only.
#pragma once

#include <memory>
#include <optional>
#include <variant>

#include "platform/screen_stream.h"

namespace platform::screen {

class Grabber {
public:
    // Opens a connection and sets the source up; the errors of Stream::start.
    static util::Result<std::unique_ptr<Grabber>> open(const StreamConfig& config);
    ~Grabber();
    Grabber(const Grabber&) = delete;
    Grabber& operator=(const Grabber&) = delete;

    uint32_t width() const;
    uint32_t height() const;
    // Whether windows can be left out (rules given, Composite present).
    bool leaves_windows_out() const;
    // Whether the last Frame was composed with windows left out.
    bool composed() const;

    enum class Outcome : uint8_t { Frame, Idle, Skipped };
    // One tick at host time `now`: reads what changed and grabs when something
    // did. A frame lands in `out`. The StopError means the source is gone.
    std::variant<Outcome, StopError> tick(double now, Frame& out);

    struct Impl;

private:
    explicit Grabber(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::screen
