// A live preview of what a recording would capture: a display, an area of
// one, a window, or a camera, before anything is recorded. The preview owns
// one running capture (a screen stream, or a camera) whose thread stores every
// frame in a newest-frame slot (replacing the one before, never queueing) and
// then calls the owner's wake callback. A screen preview can also listen to
// the system sound and keep its peak in a level cell.
//
// Starting and stopping block the caller for up to 10 s each, so owners run
// them on worker threads. Every other call is quick and may come from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "capture/devices.h"
#include "capture/level.h"
#include "platform/pixel_buffer.h"
#include "util/error.h"

namespace capture::preview {

struct Display {
    uint32_t id = 0;  // 0: the first display
    bool operator==(const Display&) const = default;
};
struct Area {
    uint32_t display = 0;               // 0: the first display
    std::array<double, 4> rect{};       // x, y, width, height in the display's points
    bool operator==(const Area&) const = default;  // as floats: NaN never equals
};
struct Window {
    uint32_t id = 0;
    bool operator==(const Window&) const = default;
};
struct Camera {
    std::optional<std::string> id;  // a find_camera query; none: the default camera
    bool operator==(const Camera&) const = default;
};
struct Device {
    std::string id;  // an attached iPhone or iPad
    bool operator==(const Device&) const = default;
};

// What to preview.
using Source = std::variant<Display, Area, Window, Camera, Device>;

// The debug text: "Display { id: 0 }", "Area { display: 0, rect: [0.0, 0.0,
// 800.0, 600.0] }", "Window { id: 1234 }", "Camera { id: None }",
// "Camera { id: Some(\"Desk Camera\") }", "Device { id: \"…\" }".
std::string describe(const Source& s);

// Called after every stored frame, on the capture's thread.
using Wake = std::function<void()>;

// A frame taken out of the slot as RGBA bytes (rows top to bottom, no padding, alpha 255).
struct RgbaFrame {
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0;
};

// The cells a preview shares with its capture's thread.
struct Cells {
    std::mutex mu;
    std::optional<platform::PixelBuffer> latest;  // the newest frame, guarded by mu
    level::Cell level{0};                         // system sound peak (0..1 as f32 bits)
    std::atomic<uint64_t> view_size{0};           // (width << 32) | height of the owner's view; 0 unknown
    bool sound = false;                           // the system sound's capture runs (set before the start returns)
    std::optional<std::string> sound_error;       // why a system sound asked for is not listened to
};

class LivePreview {
public:
    // Starts a preview of `source`: frames whose longer side is at most
    // `max_size` pixels (0: the source's full size, shrunk to the view size
    // on the CPU), at most `fps` frames per second for screens (0 counts as
    // 1), with the system sound's level when `audio` (screens only; when
    // the sound cannot be captured the picture runs without it).
    // Errors: "display not found", "that window is no longer on screen",
    // "nothing to preview", "starting the preview" over its cause, a
    // camera's messages (see start_camera), "no camera found (see `vellamor
    // devices`)", "the iPhone/iPad is no longer connected".
    static util::Result<LivePreview> start(const Source& source, uint32_t max_size, uint32_t fps, bool audio, Wake wake);
    // A camera preview: 1280 × 720 when the camera offers it, else its own
    // format, shrunk to fit `max_size`. Errors: "{name}: {}", "cannot use
    // {name}", "cannot preview {name}", "{name} failed to start".
    static util::Result<LivePreview> start_camera(const camera::FoundCamera& camera, uint32_t max_size, Wake wake);

    LivePreview(LivePreview&&) noexcept;
    LivePreview& operator=(LivePreview&&) noexcept;
    // Stops the capture (waiting at most 10 s), then releases everything.
    ~LivePreview();

    // The newest frame as RGBA, leaving the slot empty; none when there is none.
    std::optional<RgbaFrame> take_frame();
    // The newest frame's buffer itself (BGRA), leaving the slot empty.
    std::optional<platform::PixelBuffer> take_buffer();
    // The system sound's peak since the last read, and the level back at 0.
    float take_level();
    // The peak since the last take, leaving it in place.
    float peek_level() const;
    // Whether the system sound is listened to: asked for, and its capture
    // started. A sound server that cannot be reached leaves the picture
    // running without a level (`sound_error` says why).
    bool has_sound() const;
    const std::optional<std::string>& sound_error() const;
    // The size of the area the frames are shown in; applies from the next frame.
    void set_view_size(uint32_t width, uint32_t height);

    // The capture behind a preview; destroying it stops the capture.
    struct Running {
        virtual ~Running() = default;
    };

private:
    LivePreview(std::shared_ptr<Cells> cells, std::unique_ptr<Running> running);
    static util::Result<LivePreview> start_screen(const Source& source, uint32_t max_size, uint32_t fps, bool audio,
                                                  Wake wake);
    std::shared_ptr<Cells> cells_;
    std::unique_ptr<Running> running_;
};

// The sizes of the preview rules, as plain computations:

// A screen source of w × h points at backing scale s: its frame size within
// `max_size` (0: no limit), halves rounded away from zero, then down to even,
// at least 2.
std::pair<uint32_t, uint32_t> screen_frame_size(double w, double h, double scale, uint32_t max_size);
// A camera whose format is w × h: its frame size within `max_size` (0: no
// limit), truncated, then down to even, at least 2.
std::pair<uint32_t, uint32_t> camera_frame_size(uint32_t w, uint32_t h, uint32_t max_size);
// Where a frame of w × h is stored for a view of `view_size`: shrunk to fit
// (never enlarged), rounded, at least 2, then down to even; the frame's own
// size when the view is unknown (below 2 in either direction).
std::pair<uint32_t, uint32_t> view_target(uint32_t w, uint32_t h, uint64_t view_size);

// Stores a frame in the slot (scaling it to the view first when `scaler` is
// given and the view is smaller) and calls `wake`; frames below 2 × 2 are
// dropped. Used by the captures' threads.
class Scaler;
void handle(Cells& cells, platform::PixelBuffer frame, Scaler* scaler, const Wake& wake);

// A 64-bit digest of a BGRA frame's pixels (each row's visible bytes, the
// padding left out), to tell a repeated frame from a new one.
uint64_t frame_digest(const platform::PixelBuffer& frame);

// Drops screen frames that repeat one of the last few. A display preview
// shows the window it is drawn in, so each redraw is a change on screen even
// when its pixels stay the same, and the nested pictures can come back in a
// short cycle; without this every frame would bring another redraw, and a
// still screen would keep the preview scaling and redrawing for ever.
class RepeatFilter {
public:
    static constexpr std::size_t kRemembered = 8;
    // True when `frame` (for a view of `view_size`) differs from each of the
    // last frames seen for that view.
    bool is_new(const platform::PixelBuffer& frame, uint64_t view_size);

private:
    uint64_t view_ = 0;
    std::vector<uint64_t> seen_;  // digests, oldest first
};

// The CPU downscale of full-size screen frames to the view size: area
// averaging (every source pixel counts, so fine detail does not alias), fast
// enough for 30 frames per second of a 1080p screen; it never enlarges. The
// output comes from a pool of BGRA buffers remade when the target size changes.
class Scaler {
public:
    Scaler();
    ~Scaler();
    // `frame` scaled to w × h, or none when the frame is not BGRA or no buffer can be made.
    std::optional<platform::PixelBuffer> scale(const platform::PixelBuffer& frame, uint32_t w, uint32_t h);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace capture::preview
