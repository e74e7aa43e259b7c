// The screen side of a recording: a screen stream of a display, an area of it
// or one window, the system sound, and (when asked) a microphone, all handed
// to the recording's shared state. The recording session builds a
// ScreenConfig, calls ScreenCapture::start, and ends it with stop; a source
// that goes away on its own (window closed, display removed, server lost,
// sound server gone) fills the shared state's first-error slot.
//
// Threads: start and stop run on the session's thread. Frames arrive on the
// stream's grab thread "rec.screen.video"; system sound on "rec.screen.audio"
// (a display) or "rec.screen.system-audio" (the companion of a window
// recording); the microphone on "rec.screen.mic". Every hand-over takes the
// shared state's lock (Shared::push_*).
//
// A display recording leaves out the windows that the exclusion rule picks:
// the program's own, and on request the desktop icons and docks. Where the X
// server cannot (no Composite extension) they stay in the picture, and the
// start says so once on standard error.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "capture/screen.h"
#include "capture/shared.h"
#include "platform/audio_in.h"
#include "platform/screen_stream.h"

namespace capture::screen {

struct Area {
    double x = 0, y = 0, width = 0, height = 0;  // points of the display
};

struct DisplayTarget {
    DisplayInfo display;
    std::optional<Area> area;
};
struct WindowTarget {
    WindowInfo window;
};
using Target = std::variant<DisplayTarget, WindowTarget>;

// Which microphone the stream itself records: none, the default, or one by id.
struct MicChoice {
    enum class Kind : uint8_t { None, Default, Device };
    Kind kind = Kind::None;
    std::string id;
};

struct ScreenConfig {
    Target target;
    MicChoice mic;
    uint64_t width = 0, height = 0;  // output pixels
    uint32_t fps = 30;
    uint32_t pixel_format = platform::k420v;  // k420v or kBGRA
    bool shows_cursor = false;
    bool show_clicks = false;        // no X11 counterpart: ignored
    bool system_audio = false;
    bool hide_icons = false;
    bool hide_dock = false;
    bool exclude_own_audio = false;  // cannot apply to a monitor of the output: ignored
};

// The stream settings of a config: the minimum frame interval is a whole
// frame period in light mode, nine tenths of one otherwise; queue depth 8; a
// display leaves out this process's windows, and the desktop icons and docks
// when asked to.
platform::screen::StreamConfig stream_config(const ScreenConfig& config, bool light);

// The windows of the content that the exclusion rule leaves out of a
// display recording: every window of this process, the desktop window with
// `hide_icons`, docks with `hide_dock`. Windows without an owner never.
std::vector<platform::screen::Window> excluded_windows(const platform::screen::Content& content, int32_t own_pid,
                                                       bool hide_icons, bool hide_dock);

// The line that says which windows stay in a recording because the X server
// cannot leave them out.
std::string kept_windows_line(const std::vector<platform::screen::Window>& windows);

// The debug line of one system-sound buffer, when `REC_DEBUG` is set and the
// process-wide counter (before this buffer) is a multiple of 25.
std::optional<std::string> system_audio_debug_line(uint64_t counter, bool companion, const platform::SampleBuffer& b,
                                                   double now);

class ScreenCapture {
public:
    ScreenCapture(ScreenCapture&&) noexcept;
    ScreenCapture& operator=(ScreenCapture&&) noexcept;
    ~ScreenCapture();

    // Starts the companion sound (a window recording with system sound)
    // first, then the screen stream with its sound. Fails with "no display to
    // take system audio from", or the context "starting system audio capture"
    // or "starting screen capture" over the cause; nothing keeps running then.
    static util::Result<ScreenCapture> start(const ScreenConfig& config, std::shared_ptr<record::Shared> shared);

    // Stops the companion, then the main stream; the main stream's error
    // wins when both fail.
    util::Status stop();

    // The screen stream's size and counters (for the session's report).
    const platform::screen::Stream& stream() const { return *stream_; }
    // Whether a companion sound stream runs (window recordings with system sound).
    bool has_companion() const { return companion_ != nullptr; }

private:
    ScreenCapture() = default;
    std::unique_ptr<platform::screen::Stream> stream_;
    std::unique_ptr<platform::audio_in::Stream> system_;     // the display stream's system sound
    std::unique_ptr<platform::audio_in::Stream> mic_;
    std::unique_ptr<platform::audio_in::Stream> companion_;  // a window recording's system sound
};

}  // namespace capture::screen
