// The movie writer's backend over FFmpeg: libx264, libx265 and prores_ks for
// video, the native AAC encoder for sound, the MP4 and QuickTime muxers.
// Video frames are converted and encoded on a thread of the backend, a few
// frames behind the caller, as a hardware encoder would take them; the video
// input is ready while that queue has room. Sound is encoded on the caller's
// thread (it is cheap); the muxer is shared under a lock.
//
// A live recording (LiveOptions) uses real-time presets, takes '420v' frames
// straight into the H.264 encoder, writes several sound tracks placed by
// their presentation times, and writes a fragmented movie whose fragments are
// flushed to disk every second.
#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "capture/mixer_convert.h"
#include "hw/hw.h"
#include "media/ffmpeg.h"
#include "media/writer.h"
#include "util/num.h"

namespace media::writer {

namespace {

// Speed presets: exports and synthetic recordings favour throughput, close to
// what a hardware encoder would give; live recordings must keep up with the
// screen (x264 ultrafast takes about one core at 2880×1800, 60 fps).
constexpr const char* kOfflinePreset = "veryfast";
constexpr const char* kLivePreset = "ultrafast";

// Encoder threads of a live recording: x264's frame threads each hold a frame
// back, and that delay counts against what a killed recorder loses.
constexpr int kLiveThreads = 4;

// Consecutive sound buffers whose times are this close (2 ms at 48 kHz) join
// without a gap or overlap: capture clocks jitter by a few samples.
constexpr int64_t kJoinSamples = 96;

const char* encoder_name(Codec c) {
    switch (c) {
        case Codec::H264: return "libx264";
        case Codec::Hevc: return "libx265";
        case Codec::Prores: return "prores_ks";
    }
    return "libx264";
}

uint32_t codec_fourcc(Codec c) {
    switch (c) {
        case Codec::H264: return hw::kAvc1;
        case Codec::Hevc: return hw::kHvc1;
        case Codec::Prores: return hw::kAp4h;
    }
    return 0;
}

// Constant-quality value for a 0..1 quality: 1 is near lossless, 0 very coarse.
double crf_for(Codec c, double quality) { return (c == Codec::Hevc ? 18.0 : 14.0) + 28.0 * (1.0 - quality); }

// Frames waiting for the encoder thread: enough to keep it busy while the
// next frame is drawn, few enough to bound the memory held. A live recording
// takes a deeper queue: its clock hands over a burst of slots after the
// machine stalled, and a full queue loses them.
constexpr std::size_t kVideoQueue = 3;
constexpr std::size_t kLiveVideoQueue = 8;

AVPixelFormat source_pix_fmt(uint32_t format) {
    return format == platform::k420v || format == platform::k420f ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA;
}

// One sound input: its encoder, its stream and the samples on their way.
struct AudioTrack {
    ff::Codec enc;
    AVStream* st = nullptr;
    ff::Fifo fifo;
    ff::Frame frame;
    std::deque<ff::Packet> held;  // encoded, waiting until the video has passed them
    int64_t pts = 0;              // encoder input samples so far: the next sample's index
    int channels = 2;
    bool started = false;  // whether sound has been placed (the join applies from then on)
    bool finished = false;
};

class FfmpegBackend final : public Backend {
public:
    FfmpegBackend(std::filesystem::path path, ff::Output oc, LiveOptions live)
        : path_(std::move(path)), oc_(std::move(oc)), live_(live) {}
    ~FfmpegBackend() override { stop_worker(true); }

    bool can_apply(const VideoSettings& s) override {
        if (!avcodec_find_encoder_by_name(encoder_name(s.codec))) return false;
        if (s.compression && s.compression->quality) {
            const double q = *s.compression->quality;
            return std::isfinite(q) && q >= 0.0 && q <= 1.0;
        }
        return true;
    }

    bool add_video(const VideoSettings& s) override {
        const AVCodec* enc = avcodec_find_encoder_by_name(encoder_name(s.codec));
        if (!enc || venc_ || s.width == 0 || s.height == 0) return false;
        if (!platform::pixel_format_supported(s.source_format)) return false;
        if (avformat_query_codec(oc_->oformat, enc->id, FF_COMPLIANCE_NORMAL) != 1) return false;
        if (!hw::within_level(codec_fourcc(s.codec), s.width, s.height)) return false;
        ff::Codec ctx(avcodec_alloc_context3(enc));
        if (!ctx) return false;
        const AVPixelFormat src_fmt = source_pix_fmt(s.source_format);
        ctx->width = int(s.width);
        ctx->height = int(s.height);
        ctx->time_base = {1, 60000};
        if (s.codec == Codec::Prores)
            ctx->pix_fmt = s.prores_422 ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUV444P10LE;
        else  // x264 takes the bi-planar layout as it is, saving a conversion
            ctx->pix_fmt = s.codec == Codec::H264 && src_fmt == AV_PIX_FMT_NV12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
        ctx->color_primaries = AVCOL_PRI_BT709;
        ctx->color_trc = s.color.transfer == "ITU_R_709_2" ? AVCOL_TRC_BT709 : AVCOL_TRC_IEC61966_2_1;
        ctx->colorspace = AVCOL_SPC_BT709;
        ctx->color_range = AVCOL_RANGE_MPEG;
        ctx->thread_count = live_.real_time ? kLiveThreads : 0;
        if (oc_->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* opts = nullptr;
        if (const auto& c = s.compression) {
            if (c->expected_fps > 0) ctx->framerate = {int(c->expected_fps), 1};
            if (c->max_keyframe_interval > 0) ctx->gop_size = int(c->max_keyframe_interval);
            if (!c->allow_frame_reordering) ctx->max_b_frames = 0;
            if (c->quality)
                av_dict_set(&opts, "crf", fmt::format("{:.2f}", crf_for(s.codec, *c->quality)).c_str(), 0);
            else if (c->average_bitrate)
                ctx->bit_rate = int64_t(std::min<uint64_t>(*c->average_bitrate, INT64_MAX / 2));
        }
        const char* preset = live_.real_time ? kLivePreset : kOfflinePreset;
        if (s.codec == Codec::H264) {
            av_dict_set(&opts, "preset", preset, 0);
            av_dict_set(&opts, "profile", "high", 0);
        } else if (s.codec == Codec::Hevc) {
            av_dict_set(&opts, "preset", preset, 0);
            av_dict_set(&opts, "profile", "main", 0);
            // One frame thread: with several, ABR rate control depends on thread timing
            // and the same frames would encode differently from run to run.
            av_dict_set(&opts, "x265-params",
                        live_.real_time ? "log-level=error" : "log-level=error:frame-threads=1", 0);
        } else {
            av_dict_set(&opts, "profile", s.prores_422 ? "standard" : "4444", 0);
            av_dict_set(&opts, "vendor", "apl0", 0);
        }
        const int rc = avcodec_open2(ctx.get(), enc, &opts);
        av_dict_free(&opts);
        if (rc < 0) return fail(rc);

        AVStream* st = avformat_new_stream(oc_.get(), nullptr);
        if (!st || avcodec_parameters_from_context(st->codecpar, ctx.get()) < 0) return false;
        st->time_base = {1, 60000};
        if (s.codec == Codec::Hevc) st->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
        if (ctx->framerate.num > 0) st->avg_frame_rate = ctx->framerate;

        auto pool = util::make_pool(s.width, s.height, s.source_format);
        if (!pool) return false;
        if (ctx->pix_fmt != src_fmt) {
            // The colour conversion runs on slice threads: one thread could not
            // keep up with the encoder at 1080p and above.
            sws_.reset(sws_alloc_context());
            if (!sws_) return false;
            av_opt_set_int(sws_.get(), "srcw", int(s.width), 0);
            av_opt_set_int(sws_.get(), "srch", int(s.height), 0);
            av_opt_set_int(sws_.get(), "src_format", src_fmt, 0);
            av_opt_set_int(sws_.get(), "dstw", int(s.width), 0);
            av_opt_set_int(sws_.get(), "dsth", int(s.height), 0);
            av_opt_set_int(sws_.get(), "dst_format", ctx->pix_fmt, 0);
            av_opt_set_int(sws_.get(), "sws_flags", SWS_BICUBIC, 0);
            av_opt_set_int(sws_.get(), "threads", 0, 0);  // one per processor
            if (sws_init_context(sws_.get(), nullptr, nullptr) < 0) return false;
            const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
            // RGB is full range; '420v' is video range like the output.
            sws_setColorspaceDetails(sws_.get(), bt709, src_fmt == AV_PIX_FMT_BGRA ? 1 : 0, bt709, 0, 0, 1 << 16,
                                     1 << 16);
            vframe_.reset(av_frame_alloc());
            vframe_->format = ctx->pix_fmt;
            vframe_->width = ctx->width;
            vframe_->height = ctx->height;
            // ProRes writes the colour tags of each frame into its frame header.
            vframe_->color_primaries = ctx->color_primaries;
            vframe_->color_trc = ctx->color_trc;
            vframe_->colorspace = ctx->colorspace;
            vframe_->color_range = ctx->color_range;
            if (av_frame_get_buffer(vframe_.get(), 0) < 0) return false;
        }
        src_fmt_ = src_fmt;
        pool_ = *pool;
        vst_ = st;
        // Frame n is stamped n × ⌊60000 / fps⌋, so that is every frame's duration.
        tick_ = s.fps > 0 ? 60000 / int64_t(s.fps) : 0;
        venc_ = std::move(ctx);
        return true;
    }

    bool add_audio(const AudioSettings& s) override {
        const AVCodec* enc = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!enc || status_ != Status::Unknown || s.format_id != platform::kAudioFormatMPEG4AAC) return false;
        if (s.channels < 1 || s.channels > 2 || !(s.sample_rate >= 8000 && s.sample_rate <= 96000)) return false;
        if (avformat_query_codec(oc_->oformat, enc->id, FF_COMPLIANCE_NORMAL) != 1) return false;
        AudioTrack t;
        t.enc.reset(avcodec_alloc_context3(enc));
        if (!t.enc) return false;
        AVCodecContext* ctx = t.enc.get();
        ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
        ctx->sample_rate = int(s.sample_rate);
        av_channel_layout_default(&ctx->ch_layout, int(s.channels));
        ctx->bit_rate = int64_t(s.bitrate);
        ctx->time_base = {1, ctx->sample_rate};
        if (oc_->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (const int rc = avcodec_open2(ctx, enc, nullptr); rc < 0) return fail(rc);
        t.st = avformat_new_stream(oc_.get(), nullptr);
        if (!t.st || avcodec_parameters_from_context(t.st->codecpar, ctx) < 0) return false;
        t.st->time_base = ctx->time_base;
        t.channels = int(s.channels);
        t.fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, t.channels, ctx->frame_size * 4));
        t.frame.reset(av_frame_alloc());
        if (!t.fifo || !t.frame) return false;
        audio_.push_back(std::move(t));
        return true;
    }

    bool start_writing() override {
        if (!venc_) return fail_text("no video input");
        const std::string url = "file:" + path_.string();
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "protocol_whitelist", "file", 0);
        int rc = avio_open2(&oc_->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &opts);
        av_dict_free(&opts);
        if (rc < 0) return fail(rc);
        if (fragmented())
            // An empty index first, then self-contained fragments that this
            // backend cuts (frag_custom) and pushes to the disk.
            av_dict_set(&opts, "movflags", "+frag_custom+empty_moov+default_base_moof", 0);
        else
            // The index goes in front of the media so players can start before the file is loaded.
            av_dict_set(&opts, "movflags", "+faststart", 0);
        rc = avformat_write_header(oc_.get(), &opts);
        av_dict_free(&opts);
        if (rc < 0) return fail(rc);
        status_ = Status::Writing;
        worker_ = std::thread([this] { encode_frames(); });
        return true;
    }

    void start_session(platform::MediaTime time) override {
        std::lock_guard lock(mux_mu_);
        if (time.scale > 0) start_ = time;
    }

    platform::PixelBufferPool pool() override { return pool_; }
    bool video_ready() override {
        if (status_ != Status::Writing) return false;
        std::lock_guard lock(queue_mu_);
        return queue_.size() < (live_.real_time ? kLiveVideoQueue : kVideoQueue);
    }
    bool audio_ready() override { return audio_ready(0); }
    bool audio_ready(std::size_t input) override { return status_ == Status::Writing && input < audio_.size(); }

    // The buffer is held until it is encoded; the caller must not write it again.
    bool append_video(const platform::PixelBuffer& b, platform::MediaTime time) override {
        if (status_ != Status::Writing || video_finished_) return false;
        if (b.format() != platform::kBGRA && b.format() != platform::k420v && b.format() != platform::k420f) {
            std::lock_guard lock(mux_mu_);
            return fail_text("frame is neither a BGRA nor a '420v' buffer");
        }
        {
            std::lock_guard lock(queue_mu_);
            queue_.push_back({b, time});
        }
        queue_cv_.notify_all();
        return true;
    }

    bool append_audio(const platform::SampleBuffer& buffer) override { return append_audio(0, buffer); }

    bool append_audio(std::size_t input, const platform::SampleBuffer& buffer) override {
        std::lock_guard lock(mux_mu_);
        if (status_ != Status::Writing || input >= audio_.size() || audio_[input].finished) return false;
        AudioTrack& t = audio_[input];
        auto d = capture::mixer::decode(buffer);
        if (!d) return live_.real_time ? false : fail_text("unreadable audio buffer");
        const double rate = t.enc->sample_rate;
        std::vector<capture::mixer::Stereo> frames =
            rate == 48000.0 ? capture::mixer::resample(std::move(d->frames), d->rate) : std::move(d->frames);
        // Where the buffer belongs on the track, in encoder input samples.
        int64_t pos = util::sat_round<int64_t>((buffer.pts.seconds() - start_.seconds()) * rate) - lead(t);
        if (t.started && std::abs(pos - t.pts) <= kJoinSamples) pos = t.pts;
        if (pos > t.pts && !write_silence(t, pos - t.pts)) return false;
        // Sound already on the track wins over a late buffer's overlapping start.
        const auto skip = std::size_t(std::max<int64_t>(t.pts - pos, 0));
        if (skip >= frames.size()) return true;
        t.started = true;
        const std::size_t n = frames.size() - skip;
        left_.resize(n);
        right_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const auto& f = frames[skip + i];
            left_[i] = t.channels == 1 ? 0.5f * (f[0] + f[1]) : f[0];
            right_[i] = f[1];
        }
        void* planes[2] = {left_.data(), right_.data()};
        if (av_audio_fifo_write(t.fifo.get(), planes, int(n)) < int(n)) return fail_text("audio queue");
        t.pts += int64_t(n);
        return drain_fifo(t, false);
    }

    void mark_video_finished() override {
        if (video_finished_ || !venc_) return;
        video_finished_ = true;
        stop_worker(false);  // every queued frame is encoded first
        std::lock_guard lock(mux_mu_);
        if (status_ == Status::Writing) encode_video(nullptr);
    }

    void mark_audio_finished() override { mark_audio_finished(0); }

    void mark_audio_finished(std::size_t input) override {
        std::lock_guard lock(mux_mu_);
        if (input >= audio_.size() || audio_[input].finished) return;
        AudioTrack& t = audio_[input];
        if (status_ == Status::Writing && live_.real_time) {
            // A live track reaches the end of the video, silent where no sound came.
            const int64_t end = util::sat_round<int64_t>(end_seconds_ * t.enc->sample_rate) - lead(t);
            if (end > t.pts && end - t.pts < int64_t(t.enc->sample_rate) * 3600) write_silence(t, end - t.pts);
        }
        t.finished = true;
        if (status_ == Status::Writing && drain_fifo(t, true)) encode_audio(t, nullptr);
    }

    // Media after `time` is cut.
    void end_session(platform::MediaTime time) override {
        std::lock_guard lock(mux_mu_);
        end_seconds_ = time.seconds() - start_.seconds();
    }

    void finish_writing(std::function<void()> done) override {
        mark_video_finished();
        for (std::size_t i = 0; i < audio_.size(); ++i) mark_audio_finished(i);
        std::unique_lock lock(mux_mu_);
        if (status_ == Status::Writing && write_held_audio(end_seconds_, true)) {
            int rc = av_write_trailer(oc_.get());
            const int closed = avio_closep(&oc_->pb);
            if (rc >= 0) rc = closed;
            if (rc < 0)
                fail(rc);
            else
                status_ = Status::Completed;
        }
        lock.unlock();
        done();
    }

    void cancel_writing() override {
        stop_worker(true);
        std::lock_guard lock(mux_mu_);
        if (status_ == Status::Writing || status_ == Status::Unknown) {
            if (oc_->pb) avio_closep(&oc_->pb);
            status_ = Status::Cancelled;
        }
    }

    Status status() override { return status_; }
    std::optional<std::string> error() override {
        std::lock_guard lock(mux_mu_);
        return error_;
    }

private:
    struct Queued {
        platform::PixelBuffer buffer;
        platform::MediaTime time;
    };

    bool fragmented() const { return live_.fragment_seconds > 0; }

    // Samples the track leaves out at its start. FFmpeg's fragmented movies
    // carry no edit list, so players would start the encoder's priming
    // samples at time 0 and every sound after it late by that much: skipping
    // as many input samples puts the decoded sound back at its time.
    int64_t lead(const AudioTrack& t) const { return fragmented() ? t.enc->initial_padding : 0; }

    // The encoder thread: converts and encodes queued frames in order until
    // told to stop; with `discard`, frames still queued are dropped.
    void encode_frames() {
        for (;;) {
            Queued q;
            {
                std::unique_lock lock(queue_mu_);
                queue_cv_.wait(lock, [&] { return !queue_.empty() || stop_; });
                if (queue_.empty() || discard_) return;
                q = queue_.front();
            }
            const bool ok = status_ == Status::Writing && encode_frame(q.buffer, q.time);
            {
                // Popped only now, so the input reads as busy until the frame is in.
                std::lock_guard lock(queue_mu_);
                queue_.pop_front();
            }
            if (!ok) {
                std::lock_guard lock(queue_mu_);
                queue_.clear();
                return;
            }
        }
    }

    // The frame as an FFmpeg frame that borrows the buffer's planes.
    static ff::Frame borrow(const platform::PixelBuffer& b) {
        ff::Frame src(av_frame_alloc());
        if (!src) return src;
        const AVPixelFormat fmt = source_pix_fmt(b.format());
        src->format = fmt;
        src->width = int(b.width());
        src->height = int(b.height());
        src->color_range = fmt == AV_PIX_FMT_NV12 ? AVCOL_RANGE_MPEG : AVCOL_RANGE_JPEG;
        src->colorspace = AVCOL_SPC_BT709;
        for (std::size_t i = 0; i < b.plane_count() && i < 2; ++i) {
            const auto& p = b.plane(i);
            src->data[i] = p.data;
            src->linesize[i] = int(p.stride);
            // Reference-counted without a copy: FFmpeg would copy a frame it cannot reference.
            src->buf[i] = av_buffer_create(p.data, p.stride * p.height, [](void*, uint8_t*) {}, nullptr,
                                           AV_BUFFER_FLAG_READONLY);
            if (!src->buf[i]) return ff::Frame();
        }
        return src;
    }

    bool encode_frame(const platform::PixelBuffer& b, platform::MediaTime time) {
        ff::Frame src = borrow(b);
        if (!src) {
            std::lock_guard lock(mux_mu_);
            return fail_text("out of memory");
        }
        AVFrame* frame = src.get();
        if (b.format() != pool_.format() || b.width() != uint32_t(venc_->width) ||
            b.height() != uint32_t(venc_->height)) {
            // Another size or format (a camera that has no 1280 × 720 mode):
            // scaled to fit, centred on black, as the platform's writer would.
            if (!fit_frame(*src)) {
                std::lock_guard lock(mux_mu_);
                return fail_text("cannot convert a frame of another size");
            }
            frame = fitted_.get();
        } else if (sws_) {
            if (const int rc = av_frame_make_writable(vframe_.get()); rc < 0) {
                std::lock_guard lock(mux_mu_);
                return fail(rc);
            }
            if (const int rc = sws_scale_frame(sws_.get(), vframe_.get(), src.get()); rc < 0) {
                std::lock_guard lock(mux_mu_);
                return fail(rc);
            }
            frame = vframe_.get();
        }
        const int64_t rel = av_rescale_q(time.value, {1, time.scale}, venc_->time_base) -
                            av_rescale_q(start_.value, {1, start_.scale}, venc_->time_base);
        frame->pts = rel;
        // The video encoder is this thread's alone; packets go to the shared muxer.
        std::vector<ff::Packet> packets;
        if (!receive(frame, packets)) {
            std::lock_guard lock(mux_mu_);
            return fail_text(receive_error_);
        }
        std::lock_guard lock(mux_mu_);
        for (auto& pkt : packets)
            if (!write(pkt.get(), venc_.get(), vst_)) return false;
        if (packets.empty()) return true;
        // Sound that ends before the newest encoded frame can go to the muxer.
        const double encoded = double(packets.back()->pts) / 60000.0;
        if (!write_held_audio(encoded, false)) return false;
        if (fragmented() && encoded >= next_fragment_) return flush_fragment(encoded);
        return true;
    }

    // Converts a frame of another size or format into `fitted_`: the
    // encoder's size and format, the picture scaled to fit and centred on black.
    bool fit_frame(const AVFrame& src) {
        if (!fitted_) {
            fitted_.reset(av_frame_alloc());
            if (!fitted_) return false;
            fitted_->format = venc_->pix_fmt;
            fitted_->width = venc_->width;
            fitted_->height = venc_->height;
            fitted_->color_range = venc_->color_range;
            fitted_->colorspace = venc_->colorspace;
            fitted_->color_primaries = venc_->color_primaries;
            fitted_->color_trc = venc_->color_trc;
            if (av_frame_get_buffer(fitted_.get(), 0) < 0) return false;
        }
        if (av_frame_make_writable(fitted_.get()) < 0) return false;
        const int W = venc_->width, H = venc_->height;
        const double s = std::min(double(W) / src.width, double(H) / src.height);
        const int w = std::max(2, int(std::lround(src.width * s / 2)) * 2), h = std::max(2, int(std::lround(src.height * s / 2)) * 2);
        const int x = std::max(0, (W - std::min(w, W)) / 4 * 2), y = std::max(0, (H - std::min(h, H)) / 4 * 2);
        // Black in the encoder's (video range) YUV: luma 16, chroma 128.
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(venc_->pix_fmt);
        const bool deep = d && d->comp[0].depth > 8;
        for (int p = 0; p < 4 && fitted_->data[p]; ++p) {
            const int rows = p == 0 ? H : AV_CEIL_RSHIFT(H, d ? d->log2_chroma_h : 1);
            const int value = p == 0 ? 16 : 128;
            for (int r = 0; r < rows; ++r) {
                uint8_t* row = fitted_->data[p] + std::ptrdiff_t(r) * fitted_->linesize[p];
                if (deep)
                    std::fill_n(reinterpret_cast<uint16_t*>(row), fitted_->linesize[p] / 2, uint16_t(value << 2));
                else
                    std::memset(row, value, std::size_t(fitted_->linesize[p]));
            }
        }
        fit_sws_.reset(sws_getCachedContext(fit_sws_.release(), src.width, src.height, AVPixelFormat(src.format),
                                            std::min(w, W), std::min(h, H), venc_->pix_fmt, SWS_BICUBIC, nullptr,
                                            nullptr, nullptr));
        if (!fit_sws_) return false;
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(fit_sws_.get(), bt709, src.format == AV_PIX_FMT_BGRA ? 1 : 0, bt709, 0, 0, 1 << 16,
                                 1 << 16);
        uint8_t* dst[4] = {};
        for (int p = 0; p < 4 && fitted_->data[p]; ++p) {
            const int sx = p == 0 ? x : AV_CEIL_RSHIFT(x, d ? d->log2_chroma_w : 1);
            const int sy = p == 0 ? y : AV_CEIL_RSHIFT(y, d ? d->log2_chroma_h : 1);
            const int bytes = (d && d->comp[p < 3 ? p : 0].step > 0) ? d->comp[p < 3 ? p : 0].step : 1;
            dst[p] = fitted_->data[p] + std::ptrdiff_t(sy) * fitted_->linesize[p] + std::ptrdiff_t(sx) * bytes;
        }
        sws_scale(fit_sws_.get(), src.data, src.linesize, 0, src.height, dst, fitted_->linesize);
        return true;
    }

    // Closes the fragment with everything handed to the muxer so far and
    // pushes it to the disk.
    bool flush_fragment(double encoded) {
        if (const int rc = av_write_frame(oc_.get(), nullptr); rc < 0) return fail(rc);
        avio_flush(oc_->pb);
        while (next_fragment_ <= encoded) next_fragment_ += live_.fragment_seconds;
        return true;
    }

    // Sends one frame to the video encoder and collects the packets that come out.
    bool receive(const AVFrame* frame, std::vector<ff::Packet>& out) {
        int rc = avcodec_send_frame(venc_.get(), frame);
        if (rc < 0 && rc != AVERROR_EOF) {
            receive_error_ = ff::error_text(rc);
            return false;
        }
        for (;;) {
            ff::Packet pkt(av_packet_alloc());
            rc = avcodec_receive_packet(venc_.get(), pkt.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) {
                receive_error_ = ff::error_text(rc);
                return false;
            }
            if (pkt->duration <= 0 && tick_ > 0) pkt->duration = tick_;
            out.push_back(std::move(pkt));
        }
    }

    void stop_worker(bool discard) {
        {
            std::lock_guard lock(queue_mu_);
            stop_ = true;
            if (discard) discard_ = true;
        }
        queue_cv_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

    bool fail(int rc) { return fail_text(ff::error_text(rc)); }
    bool fail_text(std::string text) {
        if (!error_) error_ = std::move(text);
        status_ = Status::Failed;
        return false;
    }

    // Flushes the video encoder (frame none) and writes what comes out.
    bool encode_video(const AVFrame* frame) {
        std::vector<ff::Packet> packets;
        if (!receive(frame, packets)) return fail_text(receive_error_);
        for (auto& pkt : packets)
            if (!write(pkt.get(), venc_.get(), vst_)) return false;
        return true;
    }

    // Sends one sound frame (none to flush); the packets wait in `held`.
    bool encode_audio(AudioTrack& t, const AVFrame* frame) {
        int rc = avcodec_send_frame(t.enc.get(), frame);
        if (rc < 0 && rc != AVERROR_EOF) return fail(rc);
        for (;;) {
            ff::Packet pkt(av_packet_alloc());
            rc = avcodec_receive_packet(t.enc.get(), pkt.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return fail(rc);
            t.held.push_back(std::move(pkt));
        }
    }

    bool write(AVPacket* pkt, AVCodecContext* enc, AVStream* st) {
        av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
        pkt->stream_index = st->index;
        // A live movie's tracks need no interleaving inside a fragment, and a
        // track without sound must not hold the others back.
        const int rc = fragmented() ? av_write_frame(oc_.get(), pkt) : av_interleaved_write_frame(oc_.get(), pkt);
        if (rc < 0) return fail(rc);
        return true;
    }

    bool write_silence(AudioTrack& t, int64_t n) {
        std::vector<float> zeros(std::size_t(std::min<int64_t>(n, 4800)), 0.0f);
        void* planes[2] = {zeros.data(), zeros.data()};
        while (n > 0) {
            const int k = int(std::min<int64_t>(n, int64_t(zeros.size())));
            if (av_audio_fifo_write(t.fifo.get(), planes, k) < k) return fail_text("audio queue");
            t.pts += k;
            n -= k;
            if (!drain_fifo(t, false)) return false;
        }
        return true;
    }

    // Encodes whole AAC frames from the queue; with `all`, the short rest too.
    bool drain_fifo(AudioTrack& t, bool all) {
        AVCodecContext* enc = t.enc.get();
        AVFrame* f = t.frame.get();
        const int size = enc->frame_size > 0 ? enc->frame_size : 1024;
        while (av_audio_fifo_size(t.fifo.get()) >= size || (all && av_audio_fifo_size(t.fifo.get()) > 0)) {
            const int n = std::min(size, av_audio_fifo_size(t.fifo.get()));
            av_frame_unref(f);
            f->nb_samples = n;
            f->format = AV_SAMPLE_FMT_FLTP;
            f->sample_rate = enc->sample_rate;
            if (av_channel_layout_copy(&f->ch_layout, &enc->ch_layout) < 0) return fail_text("audio layout");
            if (const int rc = av_frame_get_buffer(f, 0); rc < 0) return fail(rc);
            if (av_audio_fifo_read(t.fifo.get(), reinterpret_cast<void**>(f->data), n) < n)
                return fail_text("audio queue");
            f->pts = t.pts - av_audio_fifo_size(t.fifo.get()) - n;
            if (!encode_audio(t, f)) return false;
        }
        return true;
    }

    // Writes held AAC packets that end by `until` seconds; at the end, the
    // rest up to `until`, the last one shortened and anything later dropped.
    bool write_held_audio(double until, bool last) {
        for (auto& t : audio_) {
            const AVRational tb = t.enc->time_base;
            const int64_t limit = util::sat_cast<int64_t>(std::floor(until * tb.den / tb.num)) - lead(t);
            while (!t.held.empty()) {
                AVPacket* p = t.held.front().get();
                if (!last && p->pts + p->duration > limit) break;
                if (last && p->pts >= limit) {
                    t.held.clear();
                    break;
                }
                if (last && p->pts + p->duration > limit) p->duration = limit - p->pts;
                if (!write(p, t.enc.get(), t.st)) return false;
                t.held.pop_front();
            }
        }
        return true;
    }

    std::filesystem::path path_;
    ff::Output oc_;
    LiveOptions live_;
    ff::Codec venc_;
    AVPixelFormat src_fmt_ = AV_PIX_FMT_BGRA;
    // The encoder thread and its queue.
    std::thread worker_;
    std::mutex queue_mu_;
    std::condition_variable queue_cv_;
    std::deque<Queued> queue_;
    bool stop_ = false, discard_ = false;
    std::string receive_error_;
    // Guards the muxer, the sound encoders, held packets and the error text.
    std::mutex mux_mu_;
    AVStream* vst_ = nullptr;
    std::vector<AudioTrack> audio_;
    ff::Sws sws_, fit_sws_;
    ff::Frame vframe_, fitted_;
    platform::PixelBufferPool pool_;
    std::vector<float> left_, right_;
    platform::MediaTime start_{0, 60000};
    int64_t tick_ = 0;
    double end_seconds_ = 1e300;
    double next_fragment_ = 0;
    bool video_finished_ = false;
    std::atomic<Status> status_ = Status::Unknown;
    std::optional<std::string> error_;
};

}  // namespace

util::Result<std::unique_ptr<Backend>> open_ffmpeg_backend(const std::filesystem::path& path, bool quicktime) {
    return open_ffmpeg_backend(path, quicktime, LiveOptions{});
}

util::Result<std::unique_ptr<Backend>> open_ffmpeg_backend(const std::filesystem::path& path, bool quicktime,
                                                           const LiveOptions& live) {
    ff::quiet_logs();
    AVFormatContext* raw = nullptr;
    const int rc = avformat_alloc_output_context2(&raw, nullptr, quicktime ? "mov" : "mp4", path.c_str());
    if (rc < 0 || !raw) return util::fail(ff::error_text(rc));
    return std::unique_ptr<Backend>(new FfmpegBackend(path, ff::Output(raw), live));
}

}  // namespace media::writer
