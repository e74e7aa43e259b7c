/*
 * Turns timed screen frames, camera frames and sound into a movie of fixed-rate slots. Pushed
 * frames wait in short queues until emit_until walks the ticks and takes the newest frame due at
 * each; the first screen frame fixes start_, from which every later time is measured. Pauses are
 * ranges of tick indices: paused ticks raise ticks_ but not written_, and push_audio moves sound
 * back by the same slots, which keeps both aligned. A movie ends through finish, or is deleted
 * when the sink is dropped first. The sink has no lock of its own, so callers must serialize their
 * calls.
 */
#include "capture/writer.h"

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "capture/mixer.h"
#include "platform/clock.h"
#include "util/num.h"
#include "util/env.h"

namespace capture::writer {

namespace {

constexpr std::size_t kQueue = 4;  // frames waiting for a tick, per queue
// Spacing of on_frame_ calls in tick time, so a 60 fps recording does not call it at every tick.
constexpr double kCallbackInterval = 1.0 / 30.0;
// A single limit shared by the wait for the last slot and the finalizing of the file.
constexpr auto kFinishLimit = std::chrono::seconds(60);

media::writer::Codec codec_of(uint8_t c) {
    switch (c) {
        case 1: return media::writer::Codec::Hevc;
        case 2: return media::writer::Codec::Prores;
        default: return media::writer::Codec::H264;
    }
}

// The audio settings of a track: AAC at 48 kHz.
media::writer::AudioSettings aac(uint32_t channels, uint64_t bitrate) {
    media::writer::AudioSettings a;
    a.channels = channels;
    a.bitrate = bitrate;
    return a;
}

// Samples [from, to) of a buffer, keeping its format; none when its layout is unknown.
std::optional<platform::SampleBuffer> sample_range(const platform::SampleBuffer& b, std::size_t from, std::size_t to) {
    if (!b.format || b.buffers.empty() || from >= to || to > b.samples) return std::nullopt;
    const auto& f = *b.format;
    // Non-interleaved sound has one buffer per channel, so a frame there is one sample wide.
    // Interleaved frames hold all channels: 16-bit stereo without a stated frame size gives 2 * 2
    // = 4 bytes.
    const bool planar = f.flags & platform::kAudioFlagIsNonInterleaved;
    const std::size_t width = f.bits_per_channel / 8;
    const std::size_t frame_bytes =
        planar ? width : (f.bytes_per_frame ? f.bytes_per_frame : width * std::max<uint32_t>(f.channels, 1));
    if (frame_bytes == 0) return std::nullopt;
    platform::SampleBuffer out;
    out.format = b.format;
    out.samples = to - from;
    for (const auto& src : b.buffers) {
        // Each buffer must reach the end of the range, or the iterators below would run past it.
        if (src.size() < to * frame_bytes) return std::nullopt;
        out.buffers.emplace_back(src.begin() + std::ptrdiff_t(from * frame_bytes),
                                 src.begin() + std::ptrdiff_t(to * frame_bytes));
    }
    return out;
}

}  // namespace

media::writer::VideoSettings video_settings(const VideoConfig& config, bool quality_mode) {
    media::writer::VideoSettings s;
    s.codec = codec_of(config.codec);
    s.prores_422 = config.codec == 2;
    s.source_format = config.pixel_format;
    s.width = util::sat_int<uint32_t>(config.width);
    s.height = util::sat_int<uint32_t>(config.height);
    s.fps = config.fps;
    s.color.primaries = "ITU_R_709_2";
    s.color.transfer = "ITU_R_709_2";
    s.color.matrix = "ITU_R_709_2";
    // ProRes leaves here without compression properties; the quality, bitrate and key frame
    // settings below are for H.264 and HEVC.
    if (s.codec == media::writer::Codec::Prores) return s;
    media::writer::CompressionProperties c;
    if (quality_mode && config.quality)
        c.quality = *config.quality;
    else
        c.average_bitrate = config.bitrate;
    c.expected_fps = config.fps;
    c.max_keyframe_interval = 2 * config.fps;  // a key frame at least every 2 s
    c.allow_frame_reordering = false;          // no B-frames: frames leave the encoder in order
    if (s.codec == media::writer::Codec::H264) c.profile_level = "H264_High_AutoLevel";
    s.compression = c;
    return s;
}

Sink::Sink() = default;
Sink::Sink(Sink&&) noexcept = default;
Sink& Sink::operator=(Sink&& o) noexcept {
    if (this != &o) {
        // The movie held so far is cancelled and its file deleted before path_ and out_ are
        // replaced, since afterwards nothing would know about it. The move empties o.out_, so the
        // destructor of `o` finds no movie to delete.
        drop_movie();
        path_ = std::move(o.path_);
        out_ = std::move(o.out_);
        source_input_ = o.source_input_;
        mix_input_ = o.mix_input_;
        gains_db_ = o.gains_db_;
        sources_ = o.sources_;
        clock_ = std::move(o.clock_);
        start_ = o.start_;
        pauses_ = std::move(o.pauses_);
        screen_ = std::move(o.screen_);
        current_ = std::move(o.current_);
        error_ = std::move(o.error_);
        fps_ = o.fps_;
        ticks_ = o.ticks_;
        written_ = o.written_;
        last_appended_ = o.last_appended_;
        end_ = o.end_;
        max_delay_ = o.max_delay_;
        compositor_ = std::move(o.compositor_);
        layout_ = o.layout_;
        camera_ = std::move(o.camera_);
        current_camera_ = std::move(o.current_camera_);
        cam_max_delay_ = o.cam_max_delay_;
        own_pool_ = std::move(o.own_pool_);
        on_frame_ = std::move(o.on_frame_);
        last_frame_out_ = o.last_frame_out_;
        on_start_ = std::move(o.on_start_);
        mixer_ = std::move(o.mixer_);
        done_ = o.done_;
    }
    return *this;
}
Sink::~Sink() { drop_movie(); }

void Sink::drop_movie() {
    // done_ is also set by finish, so once finalizing has begun the file stays, even when finish
    // reports an error or a timeout.
    if (!out_ || done_) return;
    done_ = true;
    out_->cancel_writing();
    out_.reset();
    // The sink refused a path that existed, so the file is this recording's own.
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

util::Result<Sink> Sink::create(const std::filesystem::path& path, const VideoConfig& config, SinkOptions options) {
    // Read before `options` is moved into the call below; the lambda carries its own copy.
    const media::writer::LiveOptions live{true, options.fragment_seconds};
    return create(path, config, std::move(options),
                  [live](const std::filesystem::path& p, bool quicktime) {
                      return media::writer::open_ffmpeg_backend(p, quicktime, live);
                  });
}

util::Result<Sink> Sink::create(const std::filesystem::path& path, const VideoConfig& config, SinkOptions options,
                                const BackendFactory& factory) {
    // Slot lengths and sample positions are later computed by dividing by the frame rate.
    if (config.fps == 0) return util::fail("frame rate 0");
    Sink s;
    s.fps_ = config.fps;
    s.gains_db_ = options.gains_db;
    s.sources_ = {options.system, options.mic};
    s.clock_ = options.clock ? std::move(options.clock) : std::function<double()>(platform::host_seconds);
    s.on_start_ = std::move(options.on_start);
    if (options.overlay) {
        s.compositor_ = std::make_unique<compose::Compositor>(config.width, config.height, *options.overlay);
        s.layout_ = options.layout;
        s.on_frame_ = std::move(options.on_frame);
    }
    if (path.empty()) {
        // No movie: the sink only composes for the callback, from buffers of its own.
        if (s.compositor_) s.own_pool_ = TRY(util::make_pool(config.width, config.height, config.pixel_format));
        return s;
    }

    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as existing and is not
    // written through.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
        return util::failf("{} already exists", path.string());
    auto abs = std::filesystem::absolute(path, ec);
    if (ec) return util::fail(util::os_error(ec.value()));
    if (!util::is_utf8(abs.string())) return util::fail("non-UTF8 path");
    const auto ext = abs.filename().extension().string();
    const bool quicktime = !(ext == ".mp4" || ext == ".m4v");

    auto made = factory(abs, quicktime);
    if (!made) return util::failf("AVAssetWriter: {}", made.error().joined());
    s.out_ = std::move(*made);
    s.path_ = abs;  // from here on, a failure deletes what the backend made

    auto settings = video_settings(config, config.quality.has_value());
    // When the backend cannot apply a constant quality, the settings are rebuilt with the average
    // bitrate instead.
    if (config.quality && !s.out_->can_apply(settings)) settings = video_settings(config, false);
    if (!s.out_->add_video(settings))
        return util::failf("cannot add video input (unsupported codec/size {}x{}?)", config.width, config.height);

    const bool both = options.system && options.mic;
    // A mix needs both sources; with one of them, that source gets its own track whatever `tracks`
    // says. With both, MixAndSources gives the mix index 0, system sound 1 and the microphone 2,
    // while Sources gives 0 and 1 without a mix.
    const bool mix = both && options.tracks != Tracks::Sources;
    std::size_t inputs = 0;
    auto add = [&](uint32_t channels, uint64_t bitrate) -> util::Result<std::size_t> {
        if (!s.out_->add_audio(aac(channels, bitrate))) return util::fail("cannot add audio input");
        // The index is counted here, so it matches the backend's inputs only while each audio
        // track is added through this lambda.
        return inputs++;
    };
    if (mix) s.mix_input_ = TRY(add(2, 256000));
    if (!mix || options.tracks == Tracks::MixAndSources) {
        if (options.system) s.source_input_[0] = TRY(add(2, 256000));
        if (options.mic) s.source_input_[1] = TRY(add(1, 128000));
    }
    if (!s.out_->start_writing()) return util::failf("startWriting failed: {}", media::writer::err_text(*s.out_));
    return s;
}

double Sink::now() const { return clock_(); }

void Sink::push_screen(platform::MediaTime time, platform::PixelBuffer buffer) {
    const double t = time.seconds();
    max_delay_ = std::max(max_delay_, now() - t);
    // The first screen frame starts the movie. The session must be open before anything is
    // appended, and the mixer needs the start time, so both are set up here; on_start_ gets the
    // start as rounded to the time scale, the same value the ticks use.
    if (!start_) {
        start_ = util::sat_round<int64_t>(t * double(kTimeScale));
        if (out_) out_->start_session({*start_, int32_t(kTimeScale)});
        if (mix_input_) mixer_ = std::make_unique<mixer::Mixer>(*start_, gains_db_, sources_);
        if (on_start_) on_start_(double(*start_) / double(kTimeScale));
    }
    screen_.push_back({t, std::move(buffer)});
    // A full queue hands its oldest frame to current_ instead of refusing the new one: with four
    // waiting, a fifth makes the first the current picture. Memory stays bounded even when no tick
    // runs.
    while (screen_.size() > kQueue) {
        current_ = std::move(screen_.front().buffer);
        screen_.pop_front();
    }
}

void Sink::push_cam(platform::MediaTime time, platform::PixelBuffer buffer) {
    const double t = time.seconds();
    cam_max_delay_ = std::max(cam_max_delay_, now() - t);
    // Camera frames are only queued and never start the movie, so those that come before the first
    // screen frame wait, the newest four at most.
    camera_.push_back({t, std::move(buffer)});
    while (camera_.size() > kQueue) {
        current_camera_ = std::move(camera_.front().buffer);
        camera_.pop_front();
    }
}

void Sink::end_at(double host_secs) { end_ = host_secs; }

bool Sink::paused(int64_t index) const {
    // The end index is not part of the pause, and a pause without an end covers each index from
    // its start on.
    for (const auto& p : pauses_)
        if (p.start <= index && (!p.end || index < *p.end)) return true;
    return false;
}

void Sink::emit_until(double host_secs) {
    if (!start_) return;
    const int64_t f = slot_ticks();
    const double half = 0.5 / double(fps_);
    while (!error_) {
        // Computed from the start each time instead of by adding up, so no rounding error builds
        // up over a long recording.
        const int64_t tick = *start_ + int64_t(ticks_) * f;
        const double t = double(tick) / double(kTimeScale);
        if (t > host_secs) break;
        // The tick at the end time itself is left out; the half unit of the time scale keeps
        // floating-point error from letting it in.
        if (end_ && double(tick) >= *end_ * double(kTimeScale) - 0.5) break;
        // A frame up to half a slot late still counts for this tick. At 30 fps half a slot is
        // about 16.7 ms: a frame 10 ms after the tick is shown now, one 20 ms after it waits for
        // the next.
        while (!screen_.empty() && screen_.front().time <= t + half) {
            current_ = std::move(screen_.front().buffer);
            screen_.pop_front();
        }
        if (compositor_) {
            while (!camera_.empty() && camera_.front().time <= t + half) {
                current_camera_ = std::move(camera_.front().buffer);
                camera_.pop_front();
            }
        }
        const auto index = int64_t(ticks_);
        // Raised for paused ticks too, because pause ranges are indices into this count; only
        // written slots raise written_.
        ++ticks_;
        const bool writes = out_ && !paused(index);
        // Does not look at pauses, so the callback goes on receiving composed frames while the
        // movie is paused.
        const bool callback_due = compositor_ && on_frame_ && t >= last_frame_out_ + kCallbackInterval;
        if (writes || callback_due) emit_slot(t, writes, callback_due);
    }
}

void Sink::emit_slot(double t, bool writes, bool callback_due) {
    // Without a compositor no callback is ever due, so this path is reached only for a slot to be
    // written.
    if (!compositor_) {
        if (!current_) return;
        append(current_);
        return;
    }
    // The Camera layout can be drawn before a screen picture exists; the others need one.
    if (!current_ && layout_ != compose::Layout::Camera) return;
    if (writes && !out_->video_ready()) {
        // The slot is counted although nothing is appended, so later pictures keep their times.
        // Rendering goes on only if the callback still wants the frame.
        ++written_;  // the slot stays empty; players show the previous frame
        store_writer_error();
        writes = false;
        if (!callback_due) return;
    }
    auto pool = out_ ? out_->pool() : own_pool_;
    auto buffer = pool ? pool.buffer() : util::Result<platform::PixelBuffer>(util::fail("no pool"));
    if (!buffer) {
        if (writes) ++written_;
        return;
    }
    (void)compositor_->render(layout_, current_ ? &current_ : nullptr, current_camera_ ? &current_camera_ : nullptr,
                              *buffer);
    // The movie takes the buffer before the callback, as the callback's call moves it away.
    if (writes) append(*buffer);
    if (callback_due) {
        last_frame_out_ = t;
        on_frame_(std::move(*buffer));
    }
}

// Appends the buffer at the next written slot, or drops the slot when the
// encoder is busy: the sink never waits for it.
void Sink::append(const platform::PixelBuffer& buffer) {
    // The time comes from written_, not ticks_, which closes the gap of a pause: with ticks 10 to
    // 19 paused, tick 20 is written at slot 10.
    const int64_t at = *start_ + int64_t(written_) * slot_ticks();
    if (!out_->video_ready() || !out_->append_video(buffer, {at, int32_t(kTimeScale)})) store_writer_error();
    else last_appended_ = written_;
    ++written_;
}

// Players take the picture's length from its last frame, so slots dropped at
// the very end (the encoder was behind) would end the movie before its sound
// and its stated length. The last slot then gets the newest picture once the
// encoder takes it: finishing waits for the encoder anyway.
void Sink::fill_last_slot(std::chrono::steady_clock::time_point deadline) {
    // Nothing to do when no slot was counted, the last one holds a picture or the writer has
    // failed. With written_ = 100 and last_appended_ = 97, slot 99 is filled and 98 stays empty.
    if (written_ == 0 || (last_appended_ && *last_appended_ + 1 >= written_) || error_) return;
    while (!out_->video_ready()) {
        if (out_->status() == media::writer::Backend::Status::Failed || std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const uint64_t slots = written_;
    // Stepping back makes append compute the time of the last slot. The count is restored
    // afterwards because some paths through emit_slot return without raising it.
    --written_;
    if (compositor_) emit_slot(double(*start_ + int64_t(written_) * slot_ticks()) / double(kTimeScale), true, false);
    else if (current_) append(current_);
    written_ = slots;
}

void Sink::store_writer_error() {
    // Only the first error is kept; once it is set, emit_until produces no more ticks.
    if (out_ && !error_ && out_->status() == media::writer::Backend::Status::Failed)
        error_ = media::writer::err_text(*out_);
}

void Sink::check_writer() { store_writer_error(); }

void Sink::push_audio(std::size_t source, const platform::SampleBuffer& buffer) {
    if (!start_ || source > 1) return;
    const double p = buffer.pts.seconds();
    if (double(*start_) > p * double(kTimeScale)) return;  // begins before the movie: dropped whole

    auto decoded = mixer::decode(buffer);
    // A buffer that cannot be decoded is still placed in time, at an assumed 48 kHz, and may go to
    // its own track; only the mix leaves it out.
    const double r = decoded && decoded->rate > 0 ? decoded->rate : 48000.0;
    const auto n = buffer.samples;
    const auto f = double(slot_ticks());
    // a and b are the buffer's begin and end in slots since the start, the unit of the pause
    // ranges, so they can be compared directly.
    const double a = (p * double(kTimeScale) - double(*start_)) / f;
    const double b = ((p + double(n) / r) * double(kTimeScale) - double(*start_)) / f;

    // The longest part outside pauses, and the paused slots before it.
    double prev_end = -std::numeric_limits<double>::infinity();
    double shift = 0, best_shift = 0;
    std::optional<std::pair<double, double>> best;
    auto consider = [&](double lo, double hi) {
        // Strictly longer, so of two equal parts the earlier one stays. Only one part of a buffer
        // is ever kept, even when a short pause splits it in two.
        if (hi > lo && (!best || hi - lo > best->second - best->first)) {
            best = {lo, hi};
            best_shift = shift;
        }
    };
    bool open = false;
    // Relies on the ranges being in order and apart, which pause_at ensures. At 30 fps, sound over
    // slots 9 to 12 with a pause from 10 to 20 keeps 9 to 10; sound at slot 25 is kept whole with
    // a shift of 10 slots.
    for (const auto& pause : pauses_) {
        consider(std::max(prev_end, a), std::min(b, double(pause.start)));
        if (!pause.end) {
            open = true;
            break;
        }
        shift += double(*pause.end - pause.start);
        prev_end = double(*pause.end);
    }
    if (!open) consider(std::max(prev_end, a), b);
    if (!best) return;

    std::size_t skip = 0, keep = n;
    // An uncut buffer skips the conversion, so rounding cannot lose a sample. Otherwise slots
    // divided by the frame rate give seconds, and times the rate samples: one slot at 30 fps and
    // 48 kHz is 1600.
    if (!(best->first == a && best->second == b)) {
        skip = std::min(n, util::sat_round<std::size_t>((best->first - a) / double(fps_) * r));
        keep = std::min(n, util::sat_round<std::size_t>((best->second - a) / double(fps_) * r));
    }
    if (keep <= skip) return;

    if (mixer_ && decoded) {
        std::vector<mixer::Stereo> kept(decoded->frames.begin() + std::ptrdiff_t(skip),
                                        decoded->frames.begin() + std::ptrdiff_t(keep));
        mixer_->push(source, std::move(kept), p + double(skip) / r - best_shift * f / double(kTimeScale), r);
        drain_mix(false);
    }

    const auto input = source_input_[source];
    if (!out_ || !input) return;
    std::optional<platform::SampleBuffer> cut;
    const platform::SampleBuffer* out = &buffer;
    // The caller's buffer goes out untouched unless samples were cut or a pause came before it;
    // then a copy gets the shifted time.
    if (skip != 0 || keep != n || best_shift != 0) {
        cut = skip != 0 || keep != n ? sample_range(buffer, skip, keep) : std::optional(buffer);
        if (!cut) return;
        cut->pts = platform::host_time(p + double(skip) / r - best_shift * f / double(kTimeScale));
        out = &*cut;
    }
    // A busy input drops this buffer instead of holding up the capture thread.
    if (!out_->audio_ready(*input) || !out_->append_audio(*input, *out)) check_writer();
}

void Sink::drain_mix(bool final) {
    if (!out_ || !mix_input_ || !mixer_) return;
    // Blocks are pulled even when the input is busy and are then dropped, so they do not pile up
    // in the mixer.
    while (auto block = mixer_->pull(final))
        if (out_->audio_ready(*mix_input_)) out_->append_audio(*mix_input_, *block);
    store_writer_error();
}

int64_t Sink::tick_index(double now) const {
    // Rounds up to the first tick at or after `now`: at 30 fps, 0.11 s after the start is 3.3
    // slots, so index 4.
    const double k = std::ceil((now * double(kTimeScale) - double(*start_)) / double(slot_ticks()));
    return util::sat_cast<int64_t>(k);
}

bool Sink::pause_at(double now) {
    if (!start_) return false;
    if (!pauses_.empty() && !pauses_.back().end) return false;
    // Ticks already handled cannot be paused afterwards, so the start is never below ticks_. The
    // next line also keeps it at or after the previous pause's end, which leaves the ranges sorted
    // and without overlap.
    int64_t k = std::max(tick_index(now), util::sat_int<int64_t>(ticks_));
    if (!pauses_.empty()) k = std::max(k, *pauses_.back().end);
    pauses_.push_back({k, std::nullopt});
    return true;
}

bool Sink::resume_at(double now) {
    if (!start_ || pauses_.empty() || pauses_.back().end) return false;
    // Uses the same lower limit as pause_at, so the pause covers at least the ticks that
    // emit_until has already skipped for it.
    const int64_t k = std::max(tick_index(now), util::sat_int<int64_t>(ticks_));
    if (pauses_.back().start < k)
        pauses_.back().end = k;
    else
        pauses_.pop_back();  // a pause that covers no slot leaves no trace
    return true;
}

void Sink::discard() && { drop_movie(); }

util::Status Sink::finish(double stop_secs) && {
    if (!start_) {
        drop_movie();
        return util::fail("no screen frames were captured, nothing written");
    }
    on_frame_ = nullptr;  // no frame reaches the callback while finishing
    if (!out_) {
        done_ = true;
        return {};
    }
    // The order matters: the remaining ticks settle written_, the last slot is then filled, and
    // the mixer gives up its rest while the inputs are still open.
    emit_until(stop_secs);
    const auto deadline = std::chrono::steady_clock::now() + kFinishLimit;
    fill_last_slot(deadline);
    drain_mix(true);
    done_ = true;

    // Finishing runs beside this thread so that a writer that never completes
    // is given up after the time limit; the helper keeps the writer alive.
    struct Signal {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
    };
    auto signal = std::make_shared<Signal>();
    std::vector<std::size_t> audio;
    for (const auto& i : {mix_input_, source_input_[0], source_input_[1]})
        if (i) audio.push_back(*i);
    // The end counts written slots only, so pauses are not in the length: 300 slots at 30 fps end
    // the movie 10 s after its start.
    const platform::MediaTime end{*start_ + int64_t(written_) * slot_ticks(), int32_t(kTimeScale)};
    // The thread is detached and may outlive the sink after a timeout, so it captures copies and
    // shared pointers, never `this`.
    std::thread([w = out_, signal, audio, end] {
        w->end_session(end);
        w->mark_video_finished();
        for (auto i : audio) w->mark_audio_finished(i);
        w->finish_writing([signal] {
            std::lock_guard lock(signal->mu);
            signal->done = true;
            signal->cv.notify_all();
        });
    }).detach();
    {
        std::unique_lock lock(signal->mu);
        // The predicate also covers a writer that completed before this wait began, whose
        // notification would otherwise be missed.
        if (!signal->cv.wait_until(lock, deadline, [&] { return signal->done; }))
            return util::fail("timed out finalizing movie");
    }
    // The signal says only that finishing has ended; whether it succeeded is in the writer's
    // status.
    if (out_->status() != media::writer::Backend::Status::Completed)
        return util::failf("writing failed: {}", media::writer::err_text(*out_));
    return {};
}

}  // namespace capture::writer
