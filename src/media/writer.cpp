/*
 * Writes a movie through a Backend, turning pushed pixel buffers into video at a constant rate and
 * interleaving a soundtrack held in memory. create prepares the path, configures the backend and
 * starts it. push_frame keeps the sound ahead of the picture and then appends the frame; finish
 * feeds the remaining sound, closes the inputs and waits for completion. Timestamps come from two
 * counters, frames_ and audio_pos_, which advance only after a successful append.
 */
#include "media/writer.h"

#include <condition_variable>
#include <sys/stat.h>
#include <mutex>
#include <thread>

#include "capture/mixer_convert.h"
#include "util/env.h"
#include "util/num.h"

namespace media::writer {

namespace {

// Ticks per second for video times. 24, 25, 30, 50 and 60 fps all divide it evenly, so their frame
// times are exact.
constexpr int64_t kScale = 60000;
constexpr uint64_t kAudioRate = 48000;
constexpr uint64_t kChunk = 4800;  // 100 ms of soundtrack per append
constexpr int kMaxSleeps = 10000;  // about 10 s of 1 ms polls

// Seconds to sample frames by truncation; negative becomes 0.
uint64_t to_frames(double seconds) {
    const double f = seconds * double(kAudioRate);
    return util::sat_cast<uint64_t>(f);
}

}  // namespace

std::string_view debug_text(Codec c) {
    switch (c) {
        case Codec::H264: return "H264";
        case Codec::Hevc: return "Hevc";
        case Codec::Prores: return "Prores";
    }
    return "H264";
}

// Quality and average bitrate exclude each other: quality is set only when it is both asked for
// and configured, otherwise the bitrate is.
VideoSettings video_settings(const WriterConfig& config, bool use_quality) {
    VideoSettings s;
    s.codec = config.codec;
    s.width = config.width;
    s.height = config.height;
    s.fps = config.fps;
    if (config.codec == Codec::Prores) return s;  // neither quality nor bitrate reaches ProRes
    CompressionProperties c;
    if (use_quality && config.quality)
        c.quality = *config.quality;
    else
        c.average_bitrate = config.bitrate;
    c.expected_fps = config.fps;
    // At most two seconds between key frames: 120 frames at 60 fps.
    c.max_keyframe_interval = 2 * config.fps;
    c.allow_frame_reordering = true;
    c.profile_level = config.codec == Codec::H264 ? "H264_High_AutoLevel" : "HEVC_Main_AutoLevel";
    s.compression = c;
    return s;
}

std::string err_text(Backend& backend) { return backend.error().value_or("unknown error"); }

util::Result<MovieWriter> MovieWriter::create(const std::filesystem::path& path, const WriterConfig& config) {
    return create(path, config, [](const std::filesystem::path& p, bool quicktime) {
        return open_ffmpeg_backend(p, quicktime);
    });
}

util::Result<MovieWriter> MovieWriter::create(const std::filesystem::path& path, const WriterConfig& config,
                                              const BackendFactory& factory) {
    // Nothing is written through the path to another file: a link, an entry
    // that is not a plain file, or a file with further names (hard links) is
    // removed first. A plain file of its own (an export's fresh temporary
    // file) is written over in place.
    std::error_code ec;
    struct stat st;
    // lstat examines a link itself, not its target, so the link is what gets removed. When nothing
    // exists at the path the call fails and there is nothing to replace.
    if (::lstat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) {
        // remove returns false without an error code when the entry has vanished in the meantime;
        // EIO fills in for the missing code.
        if (!std::filesystem::remove(path, ec) || ec)
            return util::fail(util::os_error(ec ? ec.value() : EIO).context(fmt::format("replacing {}", path.string())));
    }
    auto abs = std::filesystem::absolute(path, ec);
    if (ec) return util::fail(util::os_error(ec.value()));
    if (!util::is_utf8(abs.string())) return util::fail("non-UTF8 path");
    const bool quicktime = abs.extension() == ".mov";

    auto made = factory(abs, quicktime);
    if (!made) return util::failf("AVAssetWriter: {}", made.error().joined());
    // Shared ownership lets the helper thread in finish keep the backend alive after this object
    // is gone.
    std::shared_ptr<Backend> w = std::move(*made);

    VideoSettings settings = video_settings(config, config.quality.has_value());
    // Falls back to the bitrate when the backend cannot apply a quality.
    if (config.quality && !w->can_apply(settings)) settings = video_settings(config, false);
    if (!w->add_video(settings))
        return util::failf("cannot add video input ({}x{} {})", config.width, config.height, debug_text(config.codec));
    if (config.audio && !w->add_audio(AudioSettings{})) return util::fail("cannot add audio input");
    if (!w->start_writing()) return util::failf("start writing: {}", err_text(*w));

    MovieWriter m;
    m.path_ = abs;
    m.writer_ = std::move(w);
    m.audio_format_ = std::make_shared<const platform::AudioFormat>(platform::stereo_float_format(double(kAudioRate)));
    m.has_audio_input_ = config.audio;
    // At least 1, because frame times are found by dividing by it.
    m.fps_ = std::max<uint32_t>(config.fps, 1);
    return m;
}

// At 30 fps a step is 2000 ticks, so frame 45 lies at 90000/60000 = 1.5 s.
platform::MediaTime MovieWriter::frame_time(uint64_t n) const {
    return {int64_t(n) * (kScale / int64_t(fps_)), int32_t(kScale)};
}

util::Result<platform::PixelBuffer> MovieWriter::buffer() {
    auto pool = writer_->pool();
    if (!pool) return util::failf("no pixel buffer pool: {}", err_text(*writer_));
    auto b = pool.buffer();
    if (!b) return util::fail("pixel buffer alloc");
    return b;
}

// Appends at most one chunk, never past `until`, and returns true if it did, so callers repeat it.
// False means no progress: no soundtrack, `until` reached, the input not ready, or everything fed.
// The input is marked finished by the call after the last chunk, not by the one that appends it.
util::Result<bool> MovieWriter::feed_audio_chunk(uint64_t until) {
    if (!has_audio_input_ || !audio_ || audio_done_) return false;
    const uint64_t len = audio_->size();
    if (audio_pos_ >= len) {
        writer_->mark_audio_finished();
        audio_done_ = true;
        return false;
    }
    const uint64_t end = std::min(len, until);
    // Also protects the unsigned subtraction below: past this line end lies above audio_pos_, so n
    // is at least 1.
    if (until <= audio_pos_ || !writer_->audio_ready()) return false;
    const uint64_t n = std::min(end - audio_pos_, kChunk);
    std::vector<float> samples;
    samples.reserve(n * 2);
    for (uint64_t i = audio_pos_; i < audio_pos_ + n; ++i) {
        samples.push_back((*audio_)[i][0]);
        samples.push_back((*audio_)[i][1]);
    }
    // The chunk is stamped with its first sample's position; the second full one starts at
    // 4800/48000 = 0.1 s.
    auto buf = capture::mixer::pcm_buffer(audio_format_, std::move(samples), {int64_t(audio_pos_), int32_t(kAudioRate)});
    if (!buf) return util::fail("audio buffer");
    if (!writer_->append_audio(*buf)) return util::failf("append audio: {}", err_text(*writer_));
    audio_pos_ += n;
    return true;
}

util::Status MovieWriter::push_frame(const platform::PixelBuffer& buffer) {
    const double t = double(frames_) / double(fps_);
    // Feeds sound up to one second past this frame: for frame 30 at 30 fps, up to sample frame
    // 96000.
    while (TRY(feed_audio_chunk(to_frames(t + 1.0)))) {
    }
    int sleeps = 0;
    while (!writer_->video_ready()) {
        if (writer_->status() == Backend::Status::Failed) return util::failf("encoder failed: {}", err_text(*writer_));
        // A backend that interleaves may hold video back until it has more sound, so up to three
        // seconds ahead are offered here. Only passes without progress sleep and count towards the
        // limit.
        if (TRY(feed_audio_chunk(to_frames(t + 3.0)))) continue;
        std::this_thread::sleep_for(poll_);
        if (++sleeps > kMaxSleeps) return util::fail(stalled(Input::Video));
    }
    if (!writer_->append_video(buffer, frame_time(frames_)))
        return util::failf("append frame {}: {}", frames_, err_text(*writer_));
    // Being both the count so far and the next frame's index, it also gives finish the end time.
    ++frames_;
    return {};
}

util::Status MovieWriter::finish() && {
    if (has_audio_input_ && audio_ && !audio_done_) {
        int sleeps = 0;
        for (;;) {
            // The target is the whole soundtrack, so false means either that the input is not
            // ready or that it was just marked finished; audio_done_ tells the two apart.
            if (TRY(feed_audio_chunk(audio_->size()))) continue;
            if (writer_->status() == Backend::Status::Failed)
                return util::failf("encoder failed: {}", err_text(*writer_));
            std::this_thread::sleep_for(poll_);
            if (audio_done_) break;
            if (++sleeps > kMaxSleeps) return util::fail(stalled(Input::Audio));
        }
    }
    // The time the next frame would have, so the last one keeps its full length: 90 frames at 30
    // fps end at 3 s.
    writer_->end_session(frame_time(frames_));
    writer_->mark_video_finished();
    // Still open only when an audio input was configured but no soundtrack was given.
    if (has_audio_input_ && !audio_done_) writer_->mark_audio_finished();

    // Finishing runs beside this thread so that a writer that never completes
    // is given up after the time limit; the helper keeps the writer alive.
    struct Signal {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared with the callback, so a completion after the time limit still finds a live mutex.
    auto signal = std::make_shared<Signal>();
    std::thread([w = writer_, signal] {
        w->finish_writing([signal] {
            std::lock_guard lock(signal->mu);
            signal->done = true;
            signal->cv.notify_all();
        });
    }).detach();
    {
        std::unique_lock lock(signal->mu);
        // Testing done also covers a completion that came before the wait began.
        if (!signal->cv.wait_for(lock, std::chrono::seconds(120), [&] { return signal->done; }))
            return util::fail(util::Error("timed out waiting for the writer").context("timed out finalizing movie"));
    }
    // done says only that finishing ended; the status tells whether it succeeded.
    if (writer_->status() != Backend::Status::Completed) return util::failf("writing failed: {}", err_text(*writer_));
    // The platform's scratch files ("<name>.sb-*") do not exist here, so
    // nothing beside the movie is deleted.
    return {};
}

util::Error MovieWriter::stalled(Input input) const {
    return util::Error::format("encoder stalled waiting for {} (video frames {}, audio {} s)",
                               input == Input::Video ? "video" : "audio", frames_,
                               double(audio_pos_) / double(kAudioRate));
}

}  // namespace media::writer
