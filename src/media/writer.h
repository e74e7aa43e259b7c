// Writing one movie offline: BGRA frames at a fixed rate into an H.264, HEVC
// or ProRes 4444 track and, optionally, a finished stereo soundtrack into an
// AAC track. The caller sets the pace: it takes an empty buffer, fills it and
// pushes it; the writer stamps frame n at n × ⌊60000 / fps⌋ / 60000 s and
// feeds the soundtrack itself, up to 1 s ahead of the video (3 s while the
// video input is busy).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pixel_buffer.h"
#include "project/export_settings.h"
#include "platform/sample_buffer.h"
#include "util/error.h"

namespace media::writer {

// The project model's codec choice.
using Codec = project::model::Codec;

// "H264", "Hevc", "Prores".
std::string_view debug_text(Codec c);

// The caller's request.
struct WriterConfig {
    std::optional<double> quality;  // 0..1, tried first when present
    uint64_t bitrate = 0;           // bits per second; used without (or instead of a refused) quality
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 60;              // at least 1
    bool audio = false;             // whether an AAC track is made
    Codec codec = Codec::H264;
};

// The video output settings.
struct ColorProperties {
    std::string primaries = "ITU_R_709_2";
    std::string transfer = "IEC_sRGB";
    std::string matrix = "ITU_R_709_2";
};
struct CompressionProperties {
    std::optional<double> quality;            // set in quality mode
    std::optional<uint64_t> average_bitrate;  // set in bitrate mode
    uint32_t expected_fps = 0;
    uint32_t max_keyframe_interval = 0;
    bool allow_frame_reordering = true;
    std::string profile_level;  // "H264_High_AutoLevel" or "HEVC_Main_AutoLevel"
};
struct VideoSettings {
    Codec codec = Codec::H264;
    bool prores_422 = false;  // ProRes 422 instead of 4444
    // Pixel format of the appended buffers: BGRA or '420v' (bi-planar 4:2:0, video range).
    uint32_t source_format = platform::kBGRA;
    uint32_t width = 0, height = 0;
    ColorProperties color;
    std::optional<CompressionProperties> compression;  // none for ProRes
    uint32_t fps = 0;  // the rate the frame times follow: each frame's duration in the file
};

// The settings for a config, with the quality entry when `use_quality`, else the bitrate.
VideoSettings video_settings(const WriterConfig& config, bool use_quality);

struct AudioSettings {
    uint32_t format_id = platform::kAudioFormatMPEG4AAC;
    double sample_rate = 48000.0;
    uint32_t channels = 2;
    uint64_t bitrate = 192000;
};

// The file writer underneath a MovieWriter: one container file with a video
// input and an optional audio input. All calls come from the MovieWriter's
// thread except the completion of finish_writing, which may run on any thread.
// Failures are reported through status() and error().
class Backend {
public:
    enum class Status { Unknown = 0, Writing = 1, Completed = 2, Failed = 3, Cancelled = 4 };
    virtual ~Backend() = default;

    // Whether the settings make sense for the encoder (a refused quality falls back to the bitrate).
    virtual bool can_apply(const VideoSettings& settings) = 0;
    // Adds the video input; false when the container or encoder cannot take it.
    virtual bool add_video(const VideoSettings& settings) = 0;
    // Adds the audio input; false when it cannot be added.
    virtual bool add_audio(const AudioSettings& settings) = 0;
    // Opens the file and starts the session at time 0.
    virtual bool start_writing() = 0;
    // The pool of source buffers (the source format at the video size); empty before add_video.
    virtual platform::PixelBufferPool pool() = 0;
    virtual bool video_ready() = 0;
    virtual bool audio_ready() = 0;
    // Appends one BGRA buffer (the caller keeps it) at `time` on a 60,000 scale.
    virtual bool append_video(const platform::PixelBuffer& buffer, platform::MediaTime time) = 0;
    virtual bool append_audio(const platform::SampleBuffer& buffer) = 0;
    virtual void mark_video_finished() = 0;
    virtual void mark_audio_finished() = 0;
    // Media after `time` is cut.
    virtual void end_session(platform::MediaTime time) = 0;
    // Finishes the file; calls `done` once when finished or failed.
    virtual void finish_writing(std::function<void()> done) = 0;
    virtual Status status() = 0;
    // The description of the failure, if any.
    virtual std::optional<std::string> error() = 0;

    // What a live recording needs beyond the offline writer. Each add_audio
    // adds one more sound input; input i is the i-th added, and the calls
    // above without an index address input 0.
    virtual bool audio_ready(std::size_t input) { return input == 0 && audio_ready(); }
    // Places the buffer at its presentation time on input `input`'s track.
    virtual bool append_audio(std::size_t input, const platform::SampleBuffer& buffer) {
        return input == 0 && append_audio(buffer);
    }
    virtual void mark_audio_finished(std::size_t input) {
        if (input == 0) mark_audio_finished();
    }
    // Media times are counted from `time` (the session starts at 0 otherwise).
    // Called once, before the first append.
    virtual void start_session(platform::MediaTime time) { (void)time; }
    // Stops writing without finishing the file; the file stays as far as it was written.
    virtual void cancel_writing() {}
};

// How the FFmpeg backend writes a live recording.
struct LiveOptions {
    // Encoder presets that keep up with real time.
    bool real_time = false;
    // When above 0: a fragmented movie whose fragments reach the disk every
    // this many seconds of video, so a killed recorder leaves a readable file.
    double fragment_seconds = 0;
};

// The backend over FFmpeg's muxers and encoders for a file of that container
// ("mov" or "mp4"). Error: the library's reason.
util::Result<std::unique_ptr<Backend>> open_ffmpeg_backend(const std::filesystem::path& path, bool quicktime);
// The same for a live recording. Sound is placed by its presentation time:
// gaps are filled with silence and overlaps cut, so every buffer stays at its
// time; buffers at other rates are resampled to the track's rate.
util::Result<std::unique_ptr<Backend>> open_ffmpeg_backend(const std::filesystem::path& path, bool quicktime,
                                                           const LiveOptions& live);

// The backend's error as text: its description, or "unknown error".
std::string err_text(Backend& backend);

using StereoFrames = std::vector<std::array<float, 2>>;

class MovieWriter {
public:
    enum class Input { Video, Audio };
    using BackendFactory =
        std::function<util::Result<std::unique_ptr<Backend>>(const std::filesystem::path& path, bool quicktime)>;

    // Prepares the file and starts writing; a QuickTime movie when the
    // extension is exactly "mov", else MPEG-4. A plain file at the path is
    // written over; a link, another kind of entry or a file with more than
    // one name is removed first, so no other file is written through it.
    static util::Result<MovieWriter> create(const std::filesystem::path& path, const WriterConfig& config);
    // The same over another backend (tests).
    static util::Result<MovieWriter> create(const std::filesystem::path& path, const WriterConfig& config,
                                            const BackendFactory& factory);

    MovieWriter(MovieWriter&&) noexcept = default;
    MovieWriter& operator=(MovieWriter&&) noexcept = default;
    ~MovieWriter() = default;

    // The soundtrack (48 kHz stereo frames), set after create and before the first frame.
    void set_audio(std::shared_ptr<const StereoFrames> audio) { audio_ = std::move(audio); }

    // An empty BGRA buffer of the movie's size from the writer's pool.
    util::Result<platform::PixelBuffer> buffer();
    // Appends the buffer as the next frame, feeding the soundtrack first.
    util::Status push_frame(const platform::PixelBuffer& buffer);
    // Writes at most one chunk (up to 4,800 frames) of the soundtrack ending no
    // later than frame `until`; true when a chunk was written.
    util::Result<bool> feed_audio_chunk(uint64_t until);
    // Writes the rest of the soundtrack and closes the file.
    util::Status finish() &&;
    // The stall error for the input that is waited on.
    util::Error stalled(Input input) const;

    const std::filesystem::path& path() const { return path_; }
    uint64_t frames() const { return frames_; }
    uint64_t audio_pos() const { return audio_pos_; }
    // Polling interval while an input is busy (1 ms; tests shorten it).
    void set_poll_interval(std::chrono::microseconds d) { poll_ = d; }

private:
    MovieWriter() = default;
    platform::MediaTime frame_time(uint64_t n) const;

    std::filesystem::path path_;
    std::shared_ptr<Backend> writer_;
    std::shared_ptr<const platform::AudioFormat> audio_format_;
    bool has_audio_input_ = false;
    uint64_t audio_pos_ = 0;
    std::shared_ptr<const StereoFrames> audio_;
    uint64_t frames_ = 0;
    uint32_t fps_ = 60;
    bool audio_done_ = false;
    std::chrono::microseconds poll_{1000};
};

}  // namespace media::writer
