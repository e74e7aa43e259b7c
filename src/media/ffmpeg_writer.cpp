// The movie writer's backend over FFmpeg: libx264, libx265 and prores_ks for
// video, the native AAC encoder for sound, the MP4 and QuickTime muxers.
// Video frames are converted and encoded on a thread of the backend, a few
// frames behind the caller, as a hardware encoder would take them; the video
// input is ready while that queue has room. Sound is encoded on the caller's
// thread (it is cheap); the muxer is shared under a lock.
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "capture/mixer_convert.h"
#include "hw/hw.h"
#include "media/ffmpeg.h"
#include "media/writer.h"

namespace media::writer {

namespace {

// Speed presets: exports and synthetic recordings favour throughput, close to
// what a hardware encoder would give.
constexpr const char* kX264Preset = "veryfast";
constexpr const char* kX265Preset = "veryfast";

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
// next frame is drawn, few enough to bound the memory held.
constexpr std::size_t kVideoQueue = 3;

class FfmpegBackend final : public Backend {
public:
    FfmpegBackend(std::filesystem::path path, ff::Output oc) : path_(std::move(path)), oc_(std::move(oc)) {}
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
        if (avformat_query_codec(oc_->oformat, enc->id, FF_COMPLIANCE_NORMAL) != 1) return false;
        if (!hw::within_level(codec_fourcc(s.codec), s.width, s.height)) return false;
        ff::Codec ctx(avcodec_alloc_context3(enc));
        if (!ctx) return false;
        ctx->width = int(s.width);
        ctx->height = int(s.height);
        ctx->time_base = {1, 60000};
        ctx->pix_fmt = s.codec == Codec::Prores ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_YUV420P;
        ctx->color_primaries = AVCOL_PRI_BT709;
        ctx->color_trc = AVCOL_TRC_IEC61966_2_1;
        ctx->colorspace = AVCOL_SPC_BT709;
        ctx->color_range = AVCOL_RANGE_MPEG;
        ctx->thread_count = 0;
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
        if (s.codec == Codec::H264) {
            av_dict_set(&opts, "preset", kX264Preset, 0);
            av_dict_set(&opts, "profile", "high", 0);
        } else if (s.codec == Codec::Hevc) {
            av_dict_set(&opts, "preset", kX265Preset, 0);
            av_dict_set(&opts, "profile", "main", 0);
            // One frame thread: with several, ABR rate control depends on thread timing
            // and the same frames would encode differently from run to run.
            av_dict_set(&opts, "x265-params", "log-level=error:frame-threads=1", 0);
        } else {
            av_dict_set(&opts, "profile", "4444", 0);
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

        auto pool = util::make_pool(s.width, s.height, platform::kBGRA);
        if (!pool) return false;
        // The colour conversion runs on slice threads: one thread could not
        // keep up with the encoder at 1080p and above.
        sws_.reset(sws_alloc_context());
        if (!sws_) return false;
        av_opt_set_int(sws_.get(), "srcw", int(s.width), 0);
        av_opt_set_int(sws_.get(), "srch", int(s.height), 0);
        av_opt_set_int(sws_.get(), "src_format", AV_PIX_FMT_BGRA, 0);
        av_opt_set_int(sws_.get(), "dstw", int(s.width), 0);
        av_opt_set_int(sws_.get(), "dsth", int(s.height), 0);
        av_opt_set_int(sws_.get(), "dst_format", ctx->pix_fmt, 0);
        av_opt_set_int(sws_.get(), "sws_flags", SWS_BICUBIC, 0);
        av_opt_set_int(sws_.get(), "threads", 0, 0);  // one per processor
        if (sws_init_context(sws_.get(), nullptr, nullptr) < 0) return false;
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(sws_.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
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
        pool_ = *pool;
        vst_ = st;
        // Frame n is stamped n × ⌊60000 / fps⌋, so that is every frame's duration.
        tick_ = s.fps > 0 ? 60000 / int64_t(s.fps) : 0;
        venc_ = std::move(ctx);
        return true;
    }

    bool add_audio(const AudioSettings& s) override {
        const AVCodec* enc = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!enc || aenc_ || s.format_id != platform::kAudioFormatMPEG4AAC) return false;
        if (avformat_query_codec(oc_->oformat, enc->id, FF_COMPLIANCE_NORMAL) != 1) return false;
        ff::Codec ctx(avcodec_alloc_context3(enc));
        if (!ctx) return false;
        ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
        ctx->sample_rate = int(s.sample_rate);
        av_channel_layout_default(&ctx->ch_layout, int(s.channels));
        ctx->bit_rate = int64_t(s.bitrate);
        ctx->time_base = {1, ctx->sample_rate};
        if (oc_->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (const int rc = avcodec_open2(ctx.get(), enc, nullptr); rc < 0) return fail(rc);
        AVStream* st = avformat_new_stream(oc_.get(), nullptr);
        if (!st || avcodec_parameters_from_context(st->codecpar, ctx.get()) < 0) return false;
        st->time_base = ctx->time_base;
        fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, int(s.channels), ctx->frame_size * 4));
        aframe_.reset(av_frame_alloc());
        if (!fifo_ || !aframe_) return false;
        ast_ = st;
        aenc_ = std::move(ctx);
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
        // The index goes in front of the media so players can start before the file is loaded.
        av_dict_set(&opts, "movflags", "+faststart", 0);
        rc = avformat_write_header(oc_.get(), &opts);
        av_dict_free(&opts);
        if (rc < 0) return fail(rc);
        status_ = Status::Writing;
        worker_ = std::thread([this] { encode_frames(); });
        return true;
    }

    platform::PixelBufferPool pool() override { return pool_; }
    bool video_ready() override {
        if (status_ != Status::Writing) return false;
        std::lock_guard lock(queue_mu_);
        return queue_.size() < kVideoQueue;
    }
    bool audio_ready() override { return status_ == Status::Writing; }

    // The buffer is held until it is encoded; the caller must not write it again.
    bool append_video(const platform::PixelBuffer& b, platform::MediaTime time) override {
        if (status_ != Status::Writing || video_finished_) return false;
        if (b.format() != platform::kBGRA || b.width() != uint32_t(venc_->width) || b.height() != uint32_t(venc_->height)) {
            std::lock_guard lock(mux_mu_);
            return fail_text(fmt::format("frame is not a {}x{} BGRA buffer", venc_->width, venc_->height));
        }
        {
            std::lock_guard lock(queue_mu_);
            queue_.push_back({b, time});
        }
        queue_cv_.notify_all();
        return true;
    }

    bool append_audio(const platform::SampleBuffer& buffer) override {
        std::lock_guard lock(mux_mu_);
        if (status_ != Status::Writing || !aenc_ || audio_finished_) return false;
        auto d = capture::mixer::decode(buffer);
        if (!d) return fail_text("unreadable audio buffer");
        const std::size_t n = d->frames.size();
        left_.resize(n);
        right_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            left_[i] = d->frames[i][0];
            right_[i] = d->frames[i][1];
        }
        void* planes[2] = {left_.data(), right_.data()};
        if (av_audio_fifo_write(fifo_.get(), planes, int(n)) < int(n)) return fail_text("audio queue");
        return drain_fifo(false);
    }

    void mark_video_finished() override {
        if (video_finished_ || !venc_) return;
        video_finished_ = true;
        stop_worker(false);  // every queued frame is encoded first
        std::lock_guard lock(mux_mu_);
        if (status_ == Status::Writing) encode(venc_.get(), vst_, nullptr);
    }

    void mark_audio_finished() override {
        std::lock_guard lock(mux_mu_);
        if (audio_finished_ || !aenc_) return;
        audio_finished_ = true;
        if (status_ == Status::Writing && drain_fifo(true)) encode(aenc_.get(), ast_, nullptr);
    }

    void end_session(platform::MediaTime time) override { end_seconds_ = time.seconds(); }

    void finish_writing(std::function<void()> done) override {
        mark_video_finished();
        mark_audio_finished();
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

    bool encode_frame(const platform::PixelBuffer& b, platform::MediaTime time) {
        if (const int rc = av_frame_make_writable(vframe_.get()); rc < 0) {
            std::lock_guard lock(mux_mu_);
            return fail(rc);
        }
        // The source frame borrows the buffer's bytes; it owns nothing.
        ff::Frame src(av_frame_alloc());
        if (!src) {
            std::lock_guard lock(mux_mu_);
            return fail_text("out of memory");
        }
        src->format = AV_PIX_FMT_BGRA;
        src->width = venc_->width;
        src->height = venc_->height;
        src->data[0] = const_cast<uint8_t*>(b.data());
        src->linesize[0] = int(b.stride());
        // Reference-counted without a copy: the conversion would copy a frame it cannot reference.
        src->buf[0] = av_buffer_create(src->data[0], std::size_t(b.stride()) * b.height(), [](void*, uint8_t*) {},
                                       nullptr, AV_BUFFER_FLAG_READONLY);
        if (!src->buf[0]) {
            std::lock_guard lock(mux_mu_);
            return fail_text("out of memory");
        }
        if (const int rc = sws_scale_frame(sws_.get(), vframe_.get(), src.get()); rc < 0) {
            std::lock_guard lock(mux_mu_);
            return fail(rc);
        }
        vframe_->pts = av_rescale_q(time.value, {1, time.scale}, venc_->time_base);
        // The video encoder is this thread's alone; packets go to the shared muxer.
        std::vector<ff::Packet> packets;
        if (!receive(venc_.get(), vframe_.get(), packets)) {
            std::lock_guard lock(mux_mu_);
            return fail_text(receive_error_);
        }
        std::lock_guard lock(mux_mu_);
        for (auto& pkt : packets)
            if (!write(pkt.get(), venc_.get(), vst_)) return false;
        // Sound that ends before this frame can go to the muxer.
        return write_held_audio(double(time.value) / double(time.scale), false);
    }

    // Sends one frame to an encoder and collects the packets that come out.
    bool receive(AVCodecContext* enc, const AVFrame* frame, std::vector<ff::Packet>& out) {
        int rc = avcodec_send_frame(enc, frame);
        if (rc < 0 && rc != AVERROR_EOF) {
            receive_error_ = ff::error_text(rc);
            return false;
        }
        for (;;) {
            ff::Packet pkt(av_packet_alloc());
            rc = avcodec_receive_packet(enc, pkt.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) {
                receive_error_ = ff::error_text(rc);
                return false;
            }
            if (pkt->duration <= 0 && tick_ > 0 && enc == venc_.get()) pkt->duration = tick_;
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

    // Sends one frame (none to flush) and hands every packet that comes out on.
    bool encode(AVCodecContext* enc, AVStream* st, const AVFrame* frame) {
        int rc = avcodec_send_frame(enc, frame);
        if (rc < 0 && rc != AVERROR_EOF) return fail(rc);
        for (;;) {
            ff::Packet pkt(av_packet_alloc());
            rc = avcodec_receive_packet(enc, pkt.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return fail(rc);
            if (enc == aenc_.get()) {
                held_audio_.push_back(std::move(pkt));
                continue;
            }
            if (pkt->duration <= 0 && tick_ > 0) pkt->duration = tick_;
            if (!write(pkt.get(), enc, st)) return false;
        }
    }

    bool write(AVPacket* pkt, AVCodecContext* enc, AVStream* st) {
        av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
        pkt->stream_index = st->index;
        if (const int rc = av_interleaved_write_frame(oc_.get(), pkt); rc < 0) return fail(rc);
        return true;
    }

    // Encodes whole AAC frames from the queue; with `all`, the short rest too.
    bool drain_fifo(bool all) {
        const int size = aenc_->frame_size > 0 ? aenc_->frame_size : 1024;
        while (av_audio_fifo_size(fifo_.get()) >= size || (all && av_audio_fifo_size(fifo_.get()) > 0)) {
            const int n = std::min(size, av_audio_fifo_size(fifo_.get()));
            av_frame_unref(aframe_.get());
            aframe_->nb_samples = n;
            aframe_->format = AV_SAMPLE_FMT_FLTP;
            aframe_->sample_rate = aenc_->sample_rate;
            if (av_channel_layout_copy(&aframe_->ch_layout, &aenc_->ch_layout) < 0) return fail_text("audio layout");
            if (const int rc = av_frame_get_buffer(aframe_.get(), 0); rc < 0) return fail(rc);
            if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(aframe_->data), n) < n)
                return fail_text("audio queue");
            aframe_->pts = audio_pts_;
            audio_pts_ += n;
            if (!encode(aenc_.get(), ast_, aframe_.get())) return false;
        }
        return true;
    }

    // Writes held AAC packets that end by `until` seconds; at the end, the
    // rest up to `until`, the last one shortened and anything later dropped.
    bool write_held_audio(double until, bool last) {
        if (!aenc_) return true;
        const AVRational tb = aenc_->time_base;
        const int64_t limit = int64_t(std::floor(until * tb.den / tb.num));
        while (!held_audio_.empty()) {
            AVPacket* p = held_audio_.front().get();
            if (!last && p->pts + p->duration > limit) break;
            if (last && p->pts >= limit) {
                held_audio_.clear();
                break;
            }
            if (last && p->pts + p->duration > limit) p->duration = limit - p->pts;
            if (!write(p, aenc_.get(), ast_)) return false;
            held_audio_.pop_front();
        }
        return true;
    }

    std::filesystem::path path_;
    ff::Output oc_;
    ff::Codec venc_, aenc_;
    // The encoder thread and its queue.
    std::thread worker_;
    std::mutex queue_mu_;
    std::condition_variable queue_cv_;
    std::deque<Queued> queue_;
    bool stop_ = false, discard_ = false;
    std::string receive_error_;
    // Guards the muxer, the sound encoder, held packets and the error text.
    std::mutex mux_mu_;
    AVStream* vst_ = nullptr;
    AVStream* ast_ = nullptr;
    ff::Sws sws_;
    ff::Frame vframe_, aframe_;
    ff::Fifo fifo_;
    platform::PixelBufferPool pool_;
    std::deque<ff::Packet> held_audio_;
    std::vector<float> left_, right_;
    int64_t tick_ = 0;
    int64_t audio_pts_ = 0;
    double end_seconds_ = 1e300;
    bool video_finished_ = false, audio_finished_ = false;
    std::atomic<Status> status_ = Status::Unknown;
    std::optional<std::string> error_;
};

}  // namespace

util::Result<std::unique_ptr<Backend>> open_ffmpeg_backend(const std::filesystem::path& path, bool quicktime) {
    ff::quiet_logs();
    AVFormatContext* raw = nullptr;
    const int rc = avformat_alloc_output_context2(&raw, nullptr, quicktime ? "mov" : "mp4", path.c_str());
    if (rc < 0 || !raw) return util::fail(ff::error_text(rc));
    return std::unique_ptr<Backend>(new FfmpegBackend(path, ff::Output(raw)));
}

}  // namespace media::writer
