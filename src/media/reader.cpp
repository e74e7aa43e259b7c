/*
 * Decodes a movie's video track into BGRA frames and serves them by time. VideoReader feeds
 * packets from the demuxer to the decoder and converts the frames that lie in the range set by its
 * latest seek. FrameSource holds two neighbouring frames on top of it to tell which one is on
 * screen, and Prefetch runs such a source on its own thread, passing results through a bounded
 * queue under one mutex. The reader itself has no lock. A seek must succeed before next_frame
 * yields anything; open ends with a seek to 0.
 */
#include "media/reader.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "media/asset.h"
#include "util/num.h"

namespace media {

struct VideoReader::Impl {
    Asset asset;
    int index = -1;
    AVStream* stream = nullptr;
    ff::Codec decoder;
    std::string decoder_error;  // why no decoder could be made, if none was
    ff::Packet packet{av_packet_alloc()};
    ff::Frame frame{av_frame_alloc()};
    ff::Sws sws;
    // Colour matrix and range last set on sws, -1 for none, so the coefficients are set again only
    // when a frame differs.
    int sws_space = -1, sws_range = -1;
    platform::PixelBufferPool pool;

    bool active = false;    // a decode range runs
    bool untouched = true;  // nothing read since opening: no demuxer seek needed for 0
    bool flushing = false;  // end of input sent to the decoder
    double frame_ms = 1000.0 / 60.0;
    double range_start = 0, range_end = 0;  // on the file's clock, ms
    // Time of the latest decoded frame; a frame without a timestamp is placed frame_ms after it.
    double last_ms = 0;
    uint64_t seeks = 0;

    std::optional<Frame> convert(double time_ms, uint32_t width, uint32_t height);
};

VideoReader::VideoReader() : impl_(std::make_unique<Impl>()) {}
VideoReader::VideoReader(VideoReader&&) noexcept = default;
VideoReader& VideoReader::operator=(VideoReader&&) noexcept = default;
VideoReader::~VideoReader() = default;

util::Result<VideoReader> VideoReader::open(const std::filesystem::path& path) {
    VideoReader r;
    auto& m = *r.impl_;
    m.asset = TRY(open_asset(path));
    for (int i : m.asset.tracks(AVMEDIA_TYPE_VIDEO)) {
        // Cover art is stored as a one-picture video stream; it is not a track to play.
        if (m.asset.fmt->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        m.index = i;
        break;
    }
    if (m.index < 0) return util::failf("no video track in {}", path.string());
    m.stream = m.asset.fmt->streams[m.index];
    const AVCodecParameters* par = m.stream->codecpar;
    if (par->width <= 0 || par->height <= 0 || uint32_t(par->width) > platform::kMaxPixelSide ||
        uint32_t(par->height) > platform::kMaxPixelSide)
        return util::failf("unsupported video size {}x{} in {}", par->width, par->height, path.string());
    r.width = uint32_t(par->width);
    r.height = uint32_t(par->height);

    // The average rate comes first, then r_frame_rate, then 60. A rate of 30000/1001 gives about
    // 29.97 fps and a frame_ms of about 33.37.
    AVRational rate = m.stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = m.stream->r_frame_rate;
    const double fps = rate.den > 0 ? av_q2d(rate) : 0.0;
    r.fps = fps > 0 && std::isfinite(fps) ? fps : 60.0;
    m.frame_ms = 1000.0 / r.fps;

    const double start = to_ms(m.stream->start_time, m.stream->time_base);
    r.start_ms = std::isnan(start) ? 0.0 : start;
    double dur = to_ms(m.stream->duration, m.stream->time_base);
    // The stream may lack a duration while the container has one, counted in AV_TIME_BASE units.
    // With neither, the duration is 0.
    if (std::isnan(dur) && m.asset.fmt->duration != AV_NOPTS_VALUE) dur = to_ms(m.asset.fmt->duration, {1, AV_TIME_BASE});
    r.duration_ms = std::isnan(dur) ? 0.0 : std::max(dur, 0.0);

    auto pool = util::make_pool(r.width, r.height, platform::kBGRA);
    if (!pool) return util::fail(pool.error());
    m.pool = *pool;

    // A decoder that is missing or fails to open does not return from here: the reason is kept,
    // and the seek below reports it as "asset reader: ...".
    if (const AVCodec* dec = avcodec_find_decoder(par->codec_id)) {
        ff::Codec ctx(avcodec_alloc_context3(dec));
        int rc = ctx ? avcodec_parameters_to_context(ctx.get(), par) : AVERROR(ENOMEM);
        if (rc >= 0) {
            // 0 lets FFmpeg choose the number of threads.
            ctx->thread_count = 0;
            ctx->pkt_timebase = m.stream->time_base;
            rc = avcodec_open2(ctx.get(), dec, nullptr);
        }
        if (rc >= 0)
            m.decoder = std::move(ctx);
        else
            m.decoder_error = ff::error_text(rc);
    } else {
        m.decoder_error = fmt::format("no decoder for {}", avcodec_get_name(par->codec_id));
    }
    TRY(r.seek(0));
    return r;
}

// active drops first and rises last, so each failing return leaves next_frame yielding nothing.
// The decoder is flushed even when the demuxer need not move, because it may hold frames from the
// old position or be in its drained state, where it takes no more packets.
util::Status VideoReader::seek(double t_ms) {
    auto& m = *impl_;
    m.active = false;
    ++m.seeks;
    if (!m.decoder) return util::failf("asset reader: {}", m.decoder_error);
    avcodec_flush_buffers(m.decoder.get());
    m.flushing = false;

    const double t = std::isnan(t_ms) ? 0.0 : t_ms;
    // Clamped on the track's timeline before start_ms is added, so the range cannot begin ahead of
    // the track. At 60 fps with start_ms 500, a t of 1000 gives 983.3 + 500 = 1483.3.
    const double start = std::max(t - m.frame_ms, 0.0) + start_ms;
    if (!m.untouched || start > start_ms) {
        const AVRational tb = m.stream->time_base;
        // Goes through whole microseconds because av_rescale_q takes integers: 1483.3 ms becomes
        // tick 133500 at a time base of 1/90000. As ts is also the upper limit, the demuxer lands
        // at or before it, and next_frame drops the frames that come too early.
        const int64_t ts = av_rescale_q(util::sat_round<int64_t>(start * 1000.0), {1, 1000000}, tb);
        int rc = avformat_seek_file(m.asset.fmt.get(), m.index, INT64_MIN, ts, ts, 0);
        if (rc < 0) {
            // No key frame at or before the time: decode from the beginning instead.
            const int64_t first = m.stream->start_time == AV_NOPTS_VALUE ? 0 : m.stream->start_time;
            rc = avformat_seek_file(m.asset.fmt.get(), m.index, INT64_MIN, first, INT64_MAX, 0);
        }
        if (rc < 0) return util::failf("start reading: {}", ff::error_text(rc));
        m.untouched = false;
    }
    m.range_start = start;
    // Counted from the range's start, not the track's, with ten seconds to spare for frames beyond
    // the reported duration.
    m.range_end = start + duration_ms + 10000.0;
    m.last_ms = start;
    m.active = true;
    return {};
}

uint64_t VideoReader::seek_count() const { return impl_->seeks; }

// Scales the decoded frame into a BGRA buffer from the pool. None means that the pool, the context
// or the scaling failed, and next_frame then ends the range.
std::optional<Frame> VideoReader::Impl::convert(double time_ms, uint32_t width, uint32_t height) {
    AVFrame* f = frame.get();
    auto buf = pool.buffer();
    if (!buf) return std::nullopt;
    SwsContext* ctx = sws_getCachedContext(sws.get(), f->width, f->height, AVPixelFormat(f->format), int(width),
                                           int(height), AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!ctx) return std::nullopt;
    // release gives up the stale pointer without freeing it; reset alone would free it a second
    // time. The new context has default colour settings, so the remembered ones are cleared as
    // well.
    if (ctx != sws.get()) {
        sws.release();  // sws_getCachedContext freed the old context
        sws.reset(ctx);
        sws_space = sws_range = -1;
    }
    const int space = ff::sws_matrix(f->colorspace);
    const int full = f->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    if (space != sws_space || full != sws_range) {
        const int* coef = sws_getCoefficients(space);
        // The output is full range whatever the input is. Brightness 0 and 1 << 16 for contrast
        // and saturation (16.16 fixed point) are neutral.
        sws_setColorspaceDetails(ctx, coef, full, coef, 1, 0, 1 << 16, 1 << 16);
        sws_space = space;
        sws_range = full;
    }
    uint8_t* dst[4] = {buf->data(), nullptr, nullptr, nullptr};
    int dst_stride[4] = {int(buf->stride()), 0, 0, 0};
    if (sws_scale(ctx, f->data, f->linesize, 0, f->height, dst, dst_stride) <= 0) return std::nullopt;
    return Frame{std::move(*buf), time_ms};
}

// Asks the decoder for a frame first and reads a packet only when it wants input. A packet may
// yield no frame or several, and those of other streams are dropped, hence the loop.
std::optional<Frame> VideoReader::next_frame() {
    auto& m = *impl_;
    if (!m.active) return std::nullopt;
    AVCodecContext* dec = m.decoder.get();
    for (;;) {
        int rc = avcodec_receive_frame(dec, m.frame.get());
        if (rc == 0) {
            double ms = to_ms(m.frame->best_effort_timestamp, m.stream->time_base);
            if (std::isnan(ms)) ms = m.last_ms + m.frame_ms;
            // Kept for dropped frames too, so that a guessed time continues from the right place.
            m.last_ms = ms;
            // A frame counts when it is still on screen at the range's start.
            if (ms + m.frame_ms <= m.range_start + 1e-6 || m.frame->width <= 0 || m.frame->height <= 0) {
                // At 50 fps with a range start of 980, a frame at 960 ends exactly at 980 and is
                // dropped, while one at 961 is kept. The 1e-6 absorbs rounding in that comparison.
                av_frame_unref(m.frame.get());
                continue;
            }
            if (ms >= m.range_end) {
                av_frame_unref(m.frame.get());
                m.active = false;
                return std::nullopt;
            }
            // Back from the file's clock to the track's timeline: with start_ms 500, a frame at
            // 1500 is handed out as 1000.
            auto out = m.convert(ms - start_ms, width, height);
            av_frame_unref(m.frame.get());
            if (!out) m.active = false;
            return out;
        }
        // EAGAIN asks for more input. Once draining has begun there is none to give, so that
        // result, like the decoder's end of stream or an error, ends the range.
        if (rc != AVERROR(EAGAIN) || m.flushing) {
            m.active = false;
            return std::nullopt;
        }
        rc = av_read_frame(m.asset.fmt.get(), m.packet.get());
        m.untouched = false;
        if (rc < 0) {
            // End of file or unreadable data: drain what the decoder holds.
            avcodec_send_packet(dec, nullptr);
            m.flushing = true;
            continue;
        }
        if (m.packet->stream_index == m.index) avcodec_send_packet(dec, m.packet.get());  // damaged packets are skipped
        av_packet_unref(m.packet.get());
    }
}

// current and next survive between calls, so rising times only decode forwards. At the movie's end
// next is empty but current stays, and the last frame is given again for times up to 1.5 s after
// it; beyond that a seek is tried.
std::optional<Frame> FrameSource::frame_at(double t) {
    // Half a frame in milliseconds, 8.33 at 60 fps: for t = 100 a frame stamped 108 is already on
    // screen, one stamped 109 is not.
    const double half = 500.0 / reader.fps;
    const double target = t + half;
    const bool reposition = (current && current->time_ms > target) || (current && t > current->time_ms + 1500.0) ||
                            (!current && !next);
    if (reposition) {
        current.reset();
        next.reset();
        if (!reader.seek(t)) return std::nullopt;
        next = reader.next_frame();
    }
    // Passes over several frames when the requested times are further apart than the movie's
    // frames.
    while (next && next->time_ms <= target) {
        current = std::move(next);
        next = reader.next_frame();
    }
    if (current) return current;
    // Only later frames exist, as when the first one is stamped late, so the earliest of them is
    // shown instead of nothing.
    if (next) {
        current = std::move(next);
        next = reader.next_frame();
        return current;
    }
    return std::nullopt;
}

// Shared by both threads and freed by whichever lets go last. The queue and flags are guarded by
// mu, and both sides wait on the one condition variable, each for its own condition.
struct Prefetch::Channel {
    static constexpr std::size_t kRoom = 6;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::pair<std::size_t, std::optional<Frame>>> queue;
    bool closed = false;         // the producer is done
    bool receiver_gone = false;  // the consumer dropped its end
};

util::Result<Prefetch> Prefetch::spawn(const std::filesystem::path& path, std::vector<double> times_ms) {
    // Held by shared_ptr because std::function needs a copyable callable and a VideoReader can
    // only be moved.
    auto source = std::make_shared<FrameSource>(TRY(VideoReader::open(path)));
    return spawn_with([source](double t) { return source->frame_at(t); }, std::move(times_ms));
}

Prefetch Prefetch::spawn_with(std::function<std::optional<Frame>(double)> frame_at, std::vector<double> times_ms) {
    Prefetch p;
    p.frames_ = std::make_shared<Channel>();
    p.thread_ = std::thread([ch = p.frames_, frame_at = std::move(frame_at), times = std::move(times_ms)]() mutable {
        for (std::size_t i = 0; i < times.size(); ++i) {
            // Decoding runs outside the lock, so the consumer can take queued frames meanwhile.
            auto frame = frame_at(times[i]);
            std::unique_lock lock(ch->mu);
            // Waits for room in the queue. abandon wakes it too, which frees a thread stuck at a
            // full queue.
            ch->cv.wait(lock, [&] { return ch->queue.size() < Channel::kRoom || ch->receiver_gone; });
            if (ch->receiver_gone) return;
            ch->queue.emplace_back(i, std::move(frame));
            ch->cv.notify_all();
        }
        std::lock_guard lock(ch->mu);
        ch->closed = true;
        ch->cv.notify_all();
    });
    return p;
}

Prefetch::Prefetch(Prefetch&&) noexcept = default;
Prefetch& Prefetch::operator=(Prefetch&& o) noexcept {
    if (this != &o) {
        // Must come before the move: assigning to a std::thread that is still joinable terminates
        // the program.
        abandon();
        frames_ = std::move(o.frames_);
        thread_ = std::move(o.thread_);
    }
    return *this;
}

Prefetch::~Prefetch() { abandon(); }

// Lets the producer go without waiting for it. On a moved-from object there is no channel and no
// thread, so nothing happens.
void Prefetch::abandon() {
    if (frames_) {
        // Filled under the lock but destroyed after it is released, so freeing the frames does not
        // hold up the producer.
        std::deque<std::pair<std::size_t, std::optional<Frame>>> dropped;
        {
            std::lock_guard lock(frames_->mu);
            frames_->receiver_gone = true;
            dropped.swap(frames_->queue);
            frames_->cv.notify_all();
        }
    }
    // A join could last as long as the decode in progress. The detached thread holds its own
    // reference to the channel, so it may outlive this object.
    if (thread_.joinable()) thread_.detach();
    frames_.reset();
}

// GCC 12 reports a moved optional<Frame> as maybe uninitialised here (a known false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
std::optional<std::pair<std::size_t, std::optional<Frame>>> Prefetch::recv() {
    if (!frames_) return std::nullopt;
    std::unique_lock lock(frames_->mu);
    frames_->cv.wait(lock, [&] { return !frames_->queue.empty() || frames_->closed; });
    // closed counts only once the queue is empty, so pairs queued before the producer finished are
    // still delivered.
    if (frames_->queue.empty()) return std::nullopt;
    std::optional<std::pair<std::size_t, std::optional<Frame>>> item;
    item.emplace(frames_->queue.front().first, std::move(frames_->queue.front().second));
    frames_->queue.pop_front();
    frames_->cv.notify_all();
    return item;
}

Prefetch::Recv Prefetch::recv_for(std::chrono::milliseconds limit, std::pair<std::size_t, std::optional<Frame>>& out) {
    if (!frames_) return Recv::End;
    std::unique_lock lock(frames_->mu);
    // The condition is tested once more when the limit expires, so a pair that arrives just then
    // is not reported as TimedOut. out is written only for Item.
    if (!frames_->cv.wait_for(lock, limit, [&] { return !frames_->queue.empty() || frames_->closed; }))
        return Recv::TimedOut;
    if (frames_->queue.empty()) return Recv::End;
    out.first = frames_->queue.front().first;
    out.second = std::move(frames_->queue.front().second);
    frames_->queue.pop_front();
    frames_->cv.notify_all();
    return Recv::Item;
}
#pragma GCC diagnostic pop

}  // namespace media
