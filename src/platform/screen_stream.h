// A running capture of the screen: one monitor, an area of it, or one window.
// A grab thread of the stream's own (with its own X connection) wakes at most
// once per `min_interval`, asks the X server whether anything changed
// (XDamage), and when it did grabs the pixels (XShm, a window through its
// XComposite pixmap, so a covered window shows its own pixels) and hands a
// frame to the callback. A display's picture can leave windows out
// (StreamConfig::exclude).
//
// Frames. BGRA at the source's size lands straight in shared-memory buffers
// that the X server writes (no copy); '420v' (NV12, BT.709 video range) and
// any other output size take one conversion pass into pooled buffers. Either way
// the stream owns at most `queue_depth` buffers: a consumer that holds them
// all makes the next grabs be skipped (counted), not queued. A tick without
// changes yields an Idle frame without a buffer; only Complete frames carry
// pixels. The fourth byte of a BGRA frame is what the X server holds for the
// source (0 on depth-24 screens, alpha of 32-bit windows); treat such frames
// as opaque. Times are host seconds (CLOCK_MONOTONIC) taken right before the
// grab.
//
// Threads: `start` and `stop` run on the owner's thread; the callbacks run on
// the grab thread, which is named after `label`. A callback must not call
// `stop` or destroy the stream. After `stop` (or the destructor) returns, no
// callback runs any more.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pixel_buffer.h"
#include "platform/screen.h"
#include "util/error.h"

namespace platform::screen {

struct Source {
    enum class Kind : uint8_t { Display, Window };
    Kind kind = Kind::Display;
    uint32_t display = 0;       // a Monitor id; 0 = the main display
    std::optional<Rect> area;   // part of the display, in its own pixels (origin at its top-left corner)
    uint32_t window = 0;        // Kind::Window: the X window id

    static Source of_display(uint32_t id, std::optional<Rect> area = std::nullopt) {
        return Source{Kind::Display, id, area, 0};
    }
    static Source of_window(uint32_t id) { return Source{Kind::Window, 0, std::nullopt, id}; }
};

// Windows left out of a display's picture. A window is left out when any
// rule picks it; on X11 the rules read the top-level windows as they come
// and go, so a window opened after the start is left out too.
struct Exclusion {
    std::vector<uint32_t> windows;  // X window ids (a client window or its frame)
    int32_t pid = 0;                // every window whose _NET_WM_PID is this; 0 for none
    bool desktop = false;           // desktop windows (_NET_WM_WINDOW_TYPE_DESKTOP: the icons)
    bool docks = false;             // docks and panels (_NET_WM_WINDOW_TYPE_DOCK)

    bool empty() const { return windows.empty() && pid == 0 && !desktop && !docks; }
};

struct StreamConfig {
    Source source;
    // Display sources only. While a window that these rules pick shows in
    // the grabbed rectangle, the picture is composed from the other
    // top-level windows (XComposite) so it shows what lies beneath; without
    // the Composite extension nothing can be left out (see
    // Stream::leaves_windows_out).
    Exclusion exclude;
    // Output size in pixels. The picture is scaled to fit, its aspect kept and
    // centred on black, also after the source changes size. 0 × 0: the
    // source's size at start, brought within `max_side`.
    uint32_t width = 0, height = 0;
    // With a 0 × 0 output: the longest side allowed (the source is scaled
    // down to it, never up); 0 for no limit.
    uint32_t max_side = 0;
    double min_interval = 1.0 / 30;   // seconds; at most one grab per interval
    uint32_t pixel_format = kBGRA;    // kBGRA or k420v
    uint32_t queue_depth = 8;         // buffers consumers may hold at once (at least 1)
    bool shows_cursor = false;        // draw the pointer into the frames
    std::string label = "rec.screen.video";  // the grab thread's name
};

enum class FrameStatus : uint8_t { Complete, Idle };

struct Frame {
    FrameStatus status = FrameStatus::Idle;
    PixelBuffer buffer;  // present for Complete frames only
    double time = 0;     // host seconds
};

// Why a stream ended by itself, in the platform's terms.
struct StopError {
    std::string description;  // "the window was closed", "the display was disconnected" ...
    std::string domain;       // "X11", "RandR"
    int64_t code = 0;         // the X error code, or 0
};

struct StreamStats {
    uint64_t ticks = 0;     // wake-ups of the grab thread
    uint64_t frames = 0;    // Complete frames delivered
    uint64_t idle = 0;      // Idle frames delivered
    uint64_t skipped = 0;   // grabs left out because every buffer was held
    uint64_t composed = 0;  // Complete frames with windows left out (composed, not one grab)
};

using OnFrame = std::function<void(Frame&&)>;
using OnStop = std::function<void(const StopError&)>;

class Stream {
public:
    // Starts the grab thread and waits (at most `timeout`) until it runs.
    // Fails with the connection's error, "the display is not connected", "the
    // window is not on screen", "the area lies outside the display",
    // "unsupported screen format …", or "timed out". `on_stop` is called at
    // most once, when the stream ends by itself (window closed, display
    // removed, server lost); no frame follows it.
    static util::Result<std::unique_ptr<Stream>> start(const StreamConfig& config, OnFrame on_frame, OnStop on_stop,
                                                       std::chrono::milliseconds timeout = std::chrono::seconds(15));
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Ends the grab thread and waits at most `timeout` for it ("timed out";
    // the thread then ends by itself later, without calling back).
    util::Status stop(std::chrono::milliseconds timeout = std::chrono::seconds(15));

    // Whether the stream can leave windows out (a display source on a
    // server with the Composite extension); false also without rules.
    bool leaves_windows_out() const;

    // The output size in pixels.
    uint32_t width() const;
    uint32_t height() const;
    StreamStats stats() const;

    struct Shared;

private:
    explicit Stream(std::shared_ptr<Shared> s);
    std::shared_ptr<Shared> shared_;
};

// Where a source of w × h goes in an output of out_w × out_h: scaled to fit,
// aspect kept, centred; with `even` every number is even (4:2:0 chroma).
struct Placement {
    uint32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Placement&) const = default;
};
Placement fit(uint32_t w, uint32_t h, uint32_t out_w, uint32_t out_h, bool even);

// The output size of a 0 × 0 request: the source size brought within
// `max_side` (0: unchanged), aspect kept, at least 1 × 1; even for 4:2:0.
std::pair<uint32_t, uint32_t> output_size(uint32_t w, uint32_t h, uint32_t max_side, bool even);

}  // namespace platform::screen
