// The constant-frame-rate movie sink: turns screen frames and audio buffers
// that arrive irregularly from capture callbacks into one movie with a
// constant frame rate. Frames wait in a short queue; a clock asks the sink to
// emit every output slot up to a time, each slot taking the newest frame that
// had arrived by then (a slot without a new frame repeats the last one).
// Paused slots are left out of the movie; audio is appended to one track per
// source as it arrives, cut and shifted to stay in step with the video.
//
// The sink owns no thread and no lock: every call but finish and discard is
// made under the recording's shared lock (capture/shared.h). All times inside
// are ticks of 1/60,000 s; one output slot lasts 60000 / fps ticks (integer
// division).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/compose.h"
#include "media/writer.h"
#include "platform/pixel_buffer.h"
#include "platform/sample_buffer.h"
#include "util/error.h"

namespace capture::mixer {
class Mixer;
}

namespace capture::writer {

inline constexpr int64_t kTimeScale = 60000;

// The encoder configuration.
struct VideoConfig {
    std::optional<double> quality;  // constant quality 0..1; absent: average bit rate
    uint64_t width = 0, height = 0;  // encoded size, also the size of the appended buffers
    uint64_t bitrate = 0;            // bits per second (also the fallback when quality is refused)
    uint32_t fps = 60;
    uint32_t pixel_format = platform::k420v;  // of the appended frames: '420v' or BGRA
    uint8_t codec = 0;                        // 0 H.264, 1 HEVC, 2 ProRes 422
};

// Which sound tracks a movie with both sources gets (one source: its own track, no mix).
enum class Tracks : uint8_t {
    MixAndSources = 0,  // mix, system sound, microphone; the mix is the default track
    MixOnly = 1,        // the mix alone
    Sources = 2,        // system sound and microphone: what every recorder asks for
};

// A paused span of output slot indices; at most the last one is open.
struct Pause {
    int64_t start = 0;
    std::optional<int64_t> end;
    bool operator==(const Pause&) const = default;
};

// Receives composed frames (at most 30 per second of tick time); it owns them.
using FrameCallback = std::function<void(platform::PixelBuffer)>;

struct SinkOptions {
    bool system = false;  // source 0: system sound or the test tone
    bool mic = false;     // source 1: the microphone
    Tracks tracks = Tracks::Sources;
    std::array<float, 2> gains_db{0.0f, 0.0f};  // per source, for the mix
    // The camera overlay: present, the sink composes each slot from the
    // screen and camera frames (push_cam) with this layout and style.
    std::optional<compose::OverlayStyle> overlay;
    compose::Layout layout = compose::Layout::ScreenBubble;
    FrameCallback on_frame;
    // Called once, with the movie's start on the host clock (seconds), when
    // the first screen frame starts the movie: before any of its slots can
    // reach the file. Runs on the pushing thread under the sink's lock.
    std::function<void(double)> on_start;
    // The host clock (tests replace it).
    std::function<double()> clock;
    // Fragments flushed to disk this often (seconds of video); 0 writes a plain movie.
    double fragment_seconds = 1.0;
};

// The video output settings for a configuration, in quality mode or bit-rate mode.
media::writer::VideoSettings video_settings(const VideoConfig& config, bool quality_mode);

class Sink {
public:
    using BackendFactory = media::writer::MovieWriter::BackendFactory;

    // Opens the movie at `path` (refusing one that exists; QuickTime unless
    // the extension is exactly mp4 or m4v) and starts writing. An empty path
    // makes a sink that writes no movie and only composes for the callback.
    static util::Result<Sink> create(const std::filesystem::path& path, const VideoConfig& config,
                                     SinkOptions options = {});
    // The same over another backend (tests).
    static util::Result<Sink> create(const std::filesystem::path& path, const VideoConfig& config,
                                     SinkOptions options, const BackendFactory& factory);

    Sink(Sink&&) noexcept;
    Sink& operator=(Sink&&) noexcept;
    // A sink dropped before finish stops writing and deletes its movie.
    ~Sink();

    // A screen frame stamped `time` on the host clock; the first one starts the movie.
    void push_screen(platform::MediaTime time, platform::PixelBuffer buffer);
    // A camera frame for the overlay; it never starts the movie.
    void push_cam(platform::MediaTime time, platform::PixelBuffer buffer);
    // An audio buffer of source 0 (system sound, tone) or 1 (microphone), borrowed.
    void push_audio(std::size_t source, const platform::SampleBuffer& buffer);
    // Emits every output slot whose time is at or before `host_secs`.
    void emit_until(double host_secs);
    // Ends the movie at host time `host_secs`: no slot that begins then or
    // later is ever emitted (a timed recording).
    void end_at(double host_secs);
    // Stores the writer's error when it has failed.
    void check_writer();

    // Opens a pause at the first slot not yet emitted (at host time `now`);
    // false before the first frame or while a pause is open.
    bool pause_at(double now);
    // Closes the open pause (or removes it when it would cover no slot);
    // false before the first frame or without an open pause.
    bool resume_at(double now);

    // Writes the slots up to `stop_secs`, closes the movie and waits for it
    // (60 s at most). Before any screen frame: the movie is deleted and
    // "no screen frames were captured, nothing written".
    util::Status finish(double stop_secs) &&;
    // Throws the take away: stops writing and deletes the movie.
    void discard() &&;

    std::optional<int64_t> start() const { return start_; }
    uint64_t ticks() const { return ticks_; }
    uint64_t written() const { return written_; }
    uint32_t fps() const { return fps_; }
    // The largest frame delivery delay seen, screen or camera, in seconds.
    double max_delay() const { return std::max(max_delay_, cam_max_delay_); }
    const std::optional<std::string>& error() const { return error_; }
    const std::vector<Pause>& pauses() const { return pauses_; }
    const std::filesystem::path& path() const { return path_; }
    bool has_mixer() const { return static_cast<bool>(mixer_); }
    // Slot length in ticks.
    int64_t slot_ticks() const { return kTimeScale / int64_t(fps_); }

private:
    Sink();
    struct Queued {
        double time = 0;
        platform::PixelBuffer buffer;
    };
    double now() const;
    int64_t tick_index(double now) const;
    bool paused(int64_t index) const;
    void emit_slot(double t, bool writes, bool callback_due);
    void append(const platform::PixelBuffer& buffer);
    void fill_last_slot(std::chrono::steady_clock::time_point deadline);
    void drain_mix(bool final);
    void store_writer_error();
    void drop_movie();

    std::filesystem::path path_;
    std::shared_ptr<media::writer::Backend> out_;
    std::array<std::optional<std::size_t>, 2> source_input_{};
    std::optional<std::size_t> mix_input_;
    std::array<float, 2> gains_db_{};
    std::array<bool, 2> sources_{};
    std::function<double()> clock_;

    std::optional<int64_t> start_;
    std::vector<Pause> pauses_;
    std::deque<Queued> screen_;
    platform::PixelBuffer current_;
    std::optional<std::string> error_;
    uint32_t fps_ = 60;
    uint64_t ticks_ = 0;
    uint64_t written_ = 0;
    std::optional<uint64_t> last_appended_;  // the last slot the encoder took
    std::optional<double> end_;               // host seconds, see end_at
    double max_delay_ = 0;

    // The overlay.
    std::unique_ptr<compose::Compositor> compositor_;
    compose::Layout layout_ = compose::Layout::Screen;
    std::deque<Queued> camera_;
    platform::PixelBuffer current_camera_;
    double cam_max_delay_ = 0;
    platform::PixelBufferPool own_pool_;
    FrameCallback on_frame_;
    double last_frame_out_ = 0;
    std::function<void(double)> on_start_;

    std::unique_ptr<mixer::Mixer> mixer_;
    bool done_ = false;  // finished or discarded: nothing left to clean up
};

}  // namespace capture::writer
