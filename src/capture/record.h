// The capture session: the running screen part of one recording. It owns the
// movie sink of recording/screen.mov (inside the shared recording state), the
// source that feeds it (the screen stream or the test pattern), an optional
// microphone capture of its own, and the clock thread that turns irregular
// frame arrivals into a constant frame rate, 50 to 300 ms behind real time.
//
// Threads: the sources' own threads push into the shared state; the clock
// thread emits slots; start, pause, resume, the queries and finish run on the
// owner's thread (one at a time).
#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "capture/compose.h"
#include "capture/shared.h"
#include "capture/writer.h"
#include "util/error.h"

namespace capture::record {

// What the recorder asks for.
struct Options {
    std::optional<double> quality;  // constant quality; absent: average bit rate
    std::filesystem::path path;     // the movie, recording/screen.mov of the package
    // Microphone: absent none, present-but-empty the default input, else a device id.
    std::optional<std::optional<std::string>> mic;
    uint64_t width = 0, height = 0, bitrate = 0;
    uint32_t fps = 60;
    bool system_audio = false;  // source 0: the system sound, or the pattern's tone
    bool shows_cursor = false, show_clicks = false;
    bool mic_via_device = true;  // the session captures the microphone itself
    bool hide_icons = false, hide_dock = false, exclude_own_audio = false;
    uint8_t codec = 0;  // 0 H.264, 1 HEVC, 2 ProRes 422
    // Present: record the test pattern instead of the screen, with noise when true.
    std::optional<bool> pattern;
    // The mix track and the camera overlay; the recorder asks for separate
    // tracks and no overlay.
    writer::Tracks tracks = writer::Tracks::Sources;
    std::array<float, 2> gains_db{0.0f, 0.0f};
    // Present: burn this camera (empty: the default one) into the video.
    std::optional<std::optional<std::string>> overlay_camera;
    compose::OverlayStyle overlay_style;
    compose::Layout layout = compose::Layout::ScreenBubble;
    // Told the movie's start (host seconds) as soon as the first screen frame
    // starts it, before any of it is written (the sink's `on_start`).
    std::function<void(double)> on_start;
};

// What the screen source is asked for (the target is the caller's).
struct ScreenRequest {
    // The microphone the screen source should carry (none when the session
    // captures it itself).
    std::optional<std::optional<std::string>> mic;
    uint64_t width = 0, height = 0;
    uint32_t fps = 60;
    uint32_t pixel_format = 0;
    bool shows_cursor = false, show_clicks = false, system_audio = false;
    bool hide_icons = false, hide_dock = false, exclude_own_audio = false;
};

// A running screen capture that pushes into the shared state.
class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // Stops it; no frame is pushed after it returns.
    virtual util::Status stop() = 0;
};
// Starts the screen capture of the caller's target.
using ScreenStarter =
    std::function<util::Result<std::unique_ptr<ScreenSource>>(const ScreenRequest&, std::shared_ptr<Shared>)>;

// What the platform allows, for the permission gate.
struct Access {
    bool screen = true;
    bool microphone = true;
    bool camera = true;
};
// The permission gate: fails with the missing permissions' names and how to grant them.
util::Status check_permissions(const Options& options, const Access& access);

class Session {
public:
    // Opens the sink, starts the microphone and the source (the pattern when
    // `options.pattern`, else `screen`, which must then be given), the clock
    // and the process activity. A source that fails leaves no movie behind.
    static util::Result<Session> start(const Options& options, ScreenStarter screen,
                                       writer::FrameCallback on_frame = {});
    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;
    // A session dropped unfinished stops its sources and deletes its movie.
    ~Session();

    // Opens a pause at the first slot not yet emitted; false when none was opened.
    bool pause();
    // Closes (or discards) the open pause; false when there was none.
    bool resume();
    // Whether the first screen frame has started the movie.
    bool has_frames() const;
    // Host seconds of the first screen frame.
    std::optional<double> t0_secs() const;
    // The movie ends at host time `host_secs` however late finish comes (a
    // timed recording): no later slot is written.
    void end_at(double host_secs);
    // Written slots / fps; after finish, the finished movie's length.
    double recorded_secs() const;
    // The first failure, if any.
    std::optional<std::string> error() const;
    // Whether the session's stop flag is set (a failure sets it).
    bool stopped() const;
    // Stops every source; the screen capture's stop error, if any.
    util::Status stop_sources();
    // Ends the movie at host time `end` (now when none): stops the clock and
    // the sources, finishes the sink and reports a failure on standard error.
    // A pause still open leaves everything after its start out. The sink's result.
    util::Status finish(std::optional<double> end = std::nullopt) &&;

    const std::shared_ptr<Shared>& shared() const;

    struct State;

private:
    explicit Session(std::unique_ptr<State> s);
    std::unique_ptr<State> state_;
};

// The clock's margin behind real time for a largest frame delay: 50 to 300 ms.
double clock_lag(double max_delay);
// The clock's period: one slot in light mode, else half a slot.
double clock_period(uint32_t fps, bool light);

}  // namespace capture::record
