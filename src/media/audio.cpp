/*
 * Decodes one audio track, resamples it to 48 kHz stereo and hands it on in order, with silence
 * where timestamps leave a gap. `stream_audio` does the work: its loop feeds packets to the
 * decoder, `emit` resamples each frame and works out its start, and `place` adds silence and calls
 * the sink. `read_audio` is the same path with a sink that collects everything.
 */
#include "media/audio.h"

#include <cmath>

#include "media/asset.h"
#include "util/num.h"

namespace media {

namespace {

constexpr int kRate = 48000;

// Sample frames beyond which a gap in the track is filled with silence (1 ms).
constexpr uint64_t kGapFrames = 48;

// Stereo float at 48 kHz from whatever the track holds.
util::Result<ff::Swr> make_resampler(const AVCodecContext* dec) {
    SwrContext* raw = nullptr;
    AVChannelLayout out_layout = AV_CHANNEL_LAYOUT_STEREO;
    AVChannelLayout in_layout;
    // A track may give only a channel count without an order; the default layout for that count is
    // used then, and mono when the count is 0.
    if (dec->ch_layout.nb_channels > 0 && dec->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_copy(&in_layout, &dec->ch_layout);
    else
        av_channel_layout_default(&in_layout, std::max(dec->ch_layout.nb_channels, 1));
    int rc = swr_alloc_set_opts2(&raw, &out_layout, AV_SAMPLE_FMT_FLT, kRate, &in_layout, dec->sample_fmt,
                                 dec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    // The handle takes ownership before the result is checked, so the failure path frees the
    // context too.
    ff::Swr swr(raw);
    if (rc >= 0) rc = swr_init(swr.get());
    if (rc < 0) return util::failf("asset reader: {}", ff::error_text(rc));
    return swr;
}

}  // namespace

// Example: with 48000 frames placed and a buffer at 1100 ms on a track starting at 0, the target
// is frame 52800, so 4800 frames of silence are due. At 1001 ms the target, 48048, is not beyond
// the 48-frame tolerance and the result is 0. Buffers before the track's start count as position
// 0.
uint64_t silence_before(uint64_t placed, double buffer_start_ms, double track_start_ms) {
    const double pos = std::max((buffer_start_ms - track_start_ms) / 1000.0 * kRate, 0.0);
    const uint64_t p = util::sat_round<uint64_t>(pos);
    return p > placed + kGapFrames ? p - placed : 0;
}

void place_audio(StereoFrames& out, double buffer_start_ms, double track_start_ms,
                 const std::vector<std::array<float, 2>>& frames) {
    out.resize(out.size() + silence_before(out.size(), buffer_start_ms, track_start_ms), {0.0f, 0.0f});
    out.insert(out.end(), frames.begin(), frames.end());
}

util::Result<StereoFrames> read_audio(const std::filesystem::path& path, std::size_t track) {
    StereoFrames out;
    TRY(stream_audio(path, track, [&](std::span<const std::array<float, 2>> frames) {
        out.insert(out.end(), frames.begin(), frames.end());
        return true;
    }));
    return out;
}

util::Status stream_audio(const std::filesystem::path& path, std::size_t track, const FrameSink& sink) {
    auto asset = TRY(open_asset(path));
    const auto tracks = asset.tracks(AVMEDIA_TYPE_AUDIO);
    if (track >= tracks.size()) return util::failf("no audio track {} in {}", track, path.string());
    // `track` counts audio tracks only, while packets carry the index among all streams of the
    // container.
    const int index = tracks[track];
    AVStream* st = asset.fmt->streams[index];
    double track_start = to_ms(st->start_time, st->time_base);
    if (std::isnan(track_start)) track_start = 0;

    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return util::failf("asset reader: no decoder for {}", avcodec_get_name(st->codecpar->codec_id));
    ff::Codec dec(avcodec_alloc_context3(codec));
    if (!dec) return util::fail("asset reader: out of memory");
    int rc = avcodec_parameters_to_context(dec.get(), st->codecpar);
    if (rc >= 0) {
        // Lets the decoder interpret packet times, from which frame timestamps are derived.
        dec->pkt_timebase = st->time_base;
        rc = avcodec_open2(dec.get(), codec, nullptr);
    }
    if (rc < 0 || dec->sample_rate <= 0) return util::fail("start reading audio");
    ff::Swr swr = TRY(make_resampler(dec.get()));

    ff::Packet pkt(av_packet_alloc());
    ff::Frame frame(av_frame_alloc());
    std::vector<std::array<float, 2>> frames;  // the resampler's output
    // `emit` moves it on by the length of each output.
    double next_ms = track_start;  // where the next buffer starts when a frame has no time
    uint64_t placed = 0;           // frames handed to the sink so far
    bool stopped = false;          // the sink asked for no more

    // Hands one buffer to the sink after the silence that goes before it.
    const std::vector<std::array<float, 2>> quiet(kRate, {0.0f, 0.0f});
    auto place = [&](double buffer_start_ms, std::span<const std::array<float, 2>> frames) {
        // A gap of 100000 frames goes out as 48000, 48000 and 4000. `placed` grows with each
        // piece, so later gaps are measured from what the sink has really received.
        for (uint64_t gap = silence_before(placed, buffer_start_ms, track_start); gap > 0 && !stopped;) {
            const std::size_t n = std::size_t(std::min<uint64_t>(gap, quiet.size()));
            stopped = !sink(std::span(quiet).first(n));
            placed += n;
            gap -= n;
        }
        if (stopped || frames.empty()) return;
        stopped = !sink(frames);
        placed += frames.size();
    };

    // Resamples one decoded frame (or, with none, the resampler's rest) and places it.
    auto emit = [&](const AVFrame* f) -> bool {
        // Must be read before `swr_convert`, which changes what the resampler holds.
        const int64_t delay = swr_get_delay(swr.get(), kRate);
        const int in = f ? f->nb_samples : 0;
        // The library's figure is an upper bound for the output; 32 frames are added as spare
        // room.
        const int room = int(swr_get_out_samples(swr.get(), in)) + 32;
        if (room <= 0) return true;
        frames.resize(std::size_t(room));
        uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(frames.data())};
        // With null input the resampler gives out the samples it still holds.
        const int got = swr_convert(swr.get(), dst, room, f ? const_cast<const uint8_t**>(f->extended_data) : nullptr, in);
        if (got < 0) return false;
        double start = next_ms;
        if (f) {
            const double ms = to_ms(f->best_effort_timestamp, st->time_base);
            if (!std::isnan(ms)) start = ms;
            // The resampler still holds `delay` frames that belong before this frame.
            start -= double(delay) * 1000.0 / kRate;
        }
        // Updated even when nothing came out, so that a following frame without a timestamp
        // continues from here.
        next_ms = start + double(got) * 1000.0 / kRate;
        if (got == 0) return true;
        // The buffer starts on the nearest whole frame.
        const double start_s = double(util::sat_round<int64_t>(start * 48.0)) / double(kRate);
        place(start_s * 1000.0, std::span(frames).first(std::size_t(got)));
        return !stopped;
    };

    bool flushing = false;
    for (;;) {
        // Decoded frames are taken until the decoder asks for input with EAGAIN, and only then is
        // a packet read. When reading ends, a null packet starts the flush and the loop runs on
        // until the decoder reports another code.
        rc = avcodec_receive_frame(dec.get(), frame.get());
        if (rc == 0) {
            const bool ok = emit(frame.get());
            av_frame_unref(frame.get());
            // `emit` returns false when the sink wants no more or the conversion fails; both end
            // the reading without an error.
            if (!ok) break;
            continue;
        }
        if (rc != AVERROR(EAGAIN) || flushing) break;
        rc = av_read_frame(asset.fmt.get(), pkt.get());
        if (rc < 0) {
            avcodec_send_packet(dec.get(), nullptr);
            flushing = true;
            continue;
        }
        if (pkt->stream_index == index) avcodec_send_packet(dec.get(), pkt.get());
        av_packet_unref(pkt.get());
    }
    // The resampler's rest has no timestamp and follows at `next_ms`.
    if (!stopped) emit(nullptr);
    return {};
}

util::Result<std::size_t> audio_track_count(const std::filesystem::path& path) {
    auto asset = open_asset(path);
    if (!asset) return util::fail(std::move(asset.error()).context("opening media"));
    return asset->tracks(AVMEDIA_TYPE_AUDIO).size();
}

}  // namespace media
