/*
 * Encodes interleaved float samples to AAC and muxes them into a file through custom I/O callbacks
 * on its own descriptor. `create` opens the file, encoder and muxer and writes the header. `write`
 * appends to `pending`, from which `drain` cuts whole encoder frames, and `send` passes each to
 * the encoder and its packets to the muxer. `finish` pads the rest, flushes the encoder, writes
 * the trailer and closes the descriptor, in that order.
 */
#include "media/aac_writer.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "media/ffmpeg.h"

namespace media {

namespace fs = std::filesystem;

struct AacWriter::Impl {
    int fd = -1;
    fs::path path;
    AVFormatContext* oc = nullptr;
    AVIOContext* io = nullptr;
    ff::Codec enc;
    AVStream* stream = nullptr;
    ff::Frame frame;
    ff::Packet packet;
    uint32_t channels = 1;
    std::vector<float> pending;  // interleaved samples not yet encoded
    // Time of the next encoder frame, in samples per channel, because the encoder's time base is
    // 1/rate.
    int64_t pts = 0;
    uint64_t frames = 0;
    bool finished = false;

    // `avformat_free_context` does not free a caller's I/O context, so that is released
    // separately. The buffer is taken from `io->buffer` because the library may have replaced the
    // one allocated in `create`.
    ~Impl() {
        if (oc) avformat_free_context(oc);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (fd >= 0) ::close(fd);
    }

    static int write_packet(void* opaque, uint8_t* buf, int size) {
        auto* me = static_cast<Impl*>(opaque);
        int done = 0;
        // `write` may accept fewer bytes than asked, so the loop goes on from where it stopped; a
        // call interrupted by a signal is repeated.
        while (done < size) {
            const ssize_t n = ::write(me->fd, buf + done, std::size_t(size - done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return AVERROR(errno);
            }
            done += int(n);
        }
        return size;
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* me = static_cast<Impl*>(opaque);
        // With AVSEEK_SIZE the library asks for the file's size and the position must not move.
        if (whence & AVSEEK_SIZE) {
            struct stat st;
            return ::fstat(me->fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
        }
        // AVSEEK_FORCE is a flag of the library that `lseek` does not know, so it is masked out.
        const off_t at = ::lseek(me->fd, offset, whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : int64_t(at);
    }

    util::Status fail(const char* what, int code) const {
        return util::failf("{}: {}", what, ff::error_text(code));
    }

    // Sends one frame (or the end, with null) and writes every packet out.
    util::Status send(AVFrame* f) {
        int rc = avcodec_send_frame(enc.get(), f);
        if (rc < 0) return fail("encoding the sound", rc);
        for (;;) {
            rc = avcodec_receive_packet(enc.get(), packet.get());
            // EAGAIN means that the encoder wants more input, and EOF that it is fully flushed;
            // both are normal ends here.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
            if (rc < 0) return fail("encoding the sound", rc);
            // The muxer may choose another time base for the stream when the header is written, so
            // packet times are converted from the encoder's.
            av_packet_rescale_ts(packet.get(), enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            rc = av_interleaved_write_frame(oc, packet.get());
            if (rc < 0) return fail("writing the sound", rc);
        }
    }

    // Encodes whole encoder frames from `pending`; with `all`, the rest too.
    util::Status drain(bool all) {
        // A `frame_size` of 0 means that the encoder takes frames of any length; 1024 is used
        // then.
        const std::size_t size = std::size_t(enc->frame_size > 0 ? enc->frame_size : 1024);
        std::size_t at = 0;
        // For stereo and a size of 1024, a frame takes 2048 floats. With 5000 pending, two frames
        // use 4096 and 904 stay for the next call; with `all`, a third frame takes those as 452
        // samples per channel.
        while (pending.size() - at >= size * channels || (all && pending.size() > at)) {
            const std::size_t n = std::min(size, (pending.size() - at) / channels);
            frame->nb_samples = int(n);
            // The encoder may still hold a reference to the previous frame's data, which must not
            // be overwritten.
            if (int rc = av_frame_make_writable(frame.get()); rc < 0) return fail("encoding the sound", rc);
            for (uint32_t c = 0; c < channels; ++c) {
                auto* plane = reinterpret_cast<float*>(frame->data[c]);
                // The input is interleaved but the encoder's format is planar, with one array per
                // channel.
                for (std::size_t i = 0; i < n; ++i) plane[i] = pending[at + i * channels + c];
            }
            frame->pts = pts;
            pts += int64_t(n);
            at += n * channels;
            TRY(send(frame.get()));
        }
        // Used samples are removed once after the loop, so the remainder is shifted only once per
        // call.
        pending.erase(pending.begin(), pending.begin() + long(at));
        return {};
    }
};

util::Result<std::unique_ptr<AacWriter>> AacWriter::create(const fs::path& path, uint32_t rate, uint32_t channels,
                                                           uint64_t bitrate) {
    ff::quiet_logs();
    const std::string context = "creating " + path.string();
    std::unique_ptr<AacWriter> w(new AacWriter());
    w->impl_ = std::make_unique<Impl>();
    Impl& m = *w->impl_;
    m.path = path;
    // A channel count of 0 is treated as mono, which also keeps the divisions by `channels` valid.
    m.channels = std::max<uint32_t>(channels, 1);
    m.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (m.fd < 0) return util::fail(util::os_error(errno).context(context));

    auto failed = [&](const char* what, int code) { return util::fail(util::Error(what + std::string(": ") + ff::error_text(code)).context(context)); };
    int rc = avformat_alloc_output_context2(&m.oc, nullptr, "ipod", nullptr);
    if (rc < 0 || !m.oc) return failed("no MPEG-4 audio muxer", rc);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return util::fail(util::Error("no AAC encoder").context(context));
    m.enc.reset(avcodec_alloc_context3(codec));
    if (!m.enc) return util::fail(util::Error("out of memory").context(context));
    m.enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m.enc->sample_rate = int(rate);
    av_channel_layout_default(&m.enc->ch_layout, int(m.channels));
    m.enc->bit_rate = int64_t(bitrate);
    m.enc->time_base = AVRational{1, int(rate)};
    // Such a container keeps the codec's setup data in its header, and the encoder has to know
    // this before it is opened.
    if (m.oc->oformat->flags & AVFMT_GLOBALHEADER) m.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((rc = avcodec_open2(m.enc.get(), codec, nullptr)) < 0) return failed("opening the AAC encoder", rc);
    m.stream = avformat_new_stream(m.oc, nullptr);
    if (!m.stream) return util::fail(util::Error("out of memory").context(context));
    m.stream->time_base = m.enc->time_base;
    if ((rc = avcodec_parameters_from_context(m.stream->codecpar, m.enc.get())) < 0) return failed("stream", rc);

    auto* buffer = static_cast<unsigned char*>(av_malloc(64 * 1024));
    if (!buffer) return util::fail(util::Error("out of memory").context(context));
    // The callbacks receive the address of the `Impl`, which lives on the heap and stays put when
    // the returned pointer is moved.
    m.io = avio_alloc_context(buffer, 64 * 1024, 1, &m, nullptr, &Impl::write_packet, &Impl::seek);
    if (!m.io) {
        // Until the I/O context exists nothing else owns the buffer; afterwards `~Impl` frees it.
        av_free(buffer);
        return util::fail(util::Error("out of memory").context(context));
    }
    m.oc->pb = m.io;
    m.oc->flags |= AVFMT_FLAG_CUSTOM_IO;
    if ((rc = avformat_write_header(m.oc, nullptr)) < 0) return failed("writing the file header", rc);

    m.frame.reset(av_frame_alloc());
    m.packet.reset(av_packet_alloc());
    if (!m.frame || !m.packet) return util::fail(util::Error("out of memory").context(context));
    m.frame->format = AV_SAMPLE_FMT_FLTP;
    m.frame->sample_rate = int(rate);
    av_channel_layout_copy(&m.frame->ch_layout, &m.enc->ch_layout);
    // The sample count must be set before the buffer is allocated, since it decides the size of
    // the planes. `drain` later sets at most this many.
    m.frame->nb_samples = m.enc->frame_size > 0 ? m.enc->frame_size : 1024;
    if ((rc = av_frame_get_buffer(m.frame.get(), 0)) < 0) return failed("sound buffer", rc);
    return w;
}

AacWriter::~AacWriter() = default;

uint64_t AacWriter::frames() const { return impl_->frames; }

util::Status AacWriter::write(const float* samples, std::size_t frames) {
    Impl& m = *impl_;
    if (m.finished) return util::fail("the file is already finished");
    m.pending.insert(m.pending.end(), samples, samples + frames * m.channels);
    m.frames += frames;
    return m.drain(false);
}

util::Status AacWriter::finish() {
    Impl& m = *impl_;
    // A repeated call does nothing.
    if (m.finished) return {};
    m.finished = true;
    const std::string context = "finishing " + m.path.string();
    // The last encoder frame is filled with silence, so that the file plays
    // exactly as long as frames() says.
    const std::size_t size = std::size_t(m.enc->frame_size > 0 ? m.enc->frame_size : 1024);
    // Example with a size of 1024: after 3000 frames, `drain` has left 952 pending, so 72 frames
    // of silence are added and `frames` becomes 3072, three full encoder frames.
    if (const std::size_t part = (m.pending.size() / m.channels) % size; part > 0) {
        m.pending.resize(m.pending.size() + (size - part) * m.channels, 0.0f);
        m.frames += size - part;
    }
    if (auto s = m.drain(true); !s) return util::fail(std::move(s.error()).context(context));
    // The null frame makes the encoder give out the packets it holds back. This must come before
    // the trailer, whose index has to cover them.
    if (auto s = m.send(nullptr); !s) return util::fail(std::move(s.error()).context(context));
    if (int rc = av_write_trailer(m.oc); rc < 0) return m.fail("writing the file's index", rc);
    avio_flush(m.io);
    // Writes are buffered, so a failure may appear only in the I/O context's stored error.
    if (m.io->error < 0) return util::fail(util::Error(ff::error_text(m.io->error)).context(context));
    if (::fsync(m.fd) != 0) return util::fail(util::os_error(errno).context(context));
    const int fd = m.fd;
    // Cleared before closing, so that the destructor cannot close the same number again after it
    // may have been reused.
    m.fd = -1;
    if (::close(fd) != 0) return util::fail(util::os_error(errno).context(context));
    return {};
}

}  // namespace media
