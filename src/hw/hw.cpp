/*
 * Finds out which pixel sizes the encoder for a codec can open, by opening it, and searches for a
 * workable size near a wanted one. fit_encoder passes hw_encodes as the test to the search in
 * fit_encoder_with. hw_encodes looks in a shared map of earlier answers and, on a miss, checks the
 * level limits before it tries the encoder. The map sits behind a mutex and the probe counter is
 * atomic, so several threads can ask at once.
 */
#include "hw/hw.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include "media/ffmpeg.h"
#include "util/env.h"
#include "util/num.h"

namespace hw {

bool light() { return util::light(); }

bool within_level(uint32_t codec, std::size_t width, std::size_t height) {
    const std::size_t lo = std::min(width, height), hi = std::max(width, height);
    if (codec == kAvc1) return hi <= 4096 && lo <= 2304;
    if (codec == kHvc1) {
        std::size_t luma;
        // The side limit is tested first, so the product is formed only for sides up to 16,888.
        // 8192x4352 is exactly 35,651,584 samples and still passes.
        return hi <= 16888 && util::checked_mul(width, height, luma) && luma <= 35651584;
    }
    return true;
}

namespace {

using Key = std::tuple<uint32_t, std::size_t, std::size_t>;

struct Seen {
    std::mutex mu;
    std::map<Key, bool> answers;
};

Seen& seen() {
    static Seen s;
    return s;
}

std::atomic<std::size_t> probes{0};

// Opens the encoder the movie writer would use at that size, then closes it.
bool encoder_opens(uint32_t codec, std::size_t width, std::size_t height) {
    media::ff::quiet_logs();
    const char* name = codec == kAvc1 ? "libx264" : codec == kHvc1 ? "libx265" : codec == kAp4h ? "prores_ks" : nullptr;
    if (!name || width == 0 || height == 0 || width > 65536 || height > 65536) return false;
    const AVCodec* enc = avcodec_find_encoder_by_name(name);
    if (!enc) return false;
    media::ff::Codec ctx(avcodec_alloc_context3(enc));
    if (!ctx) return false;
    ctx->width = int(width);
    ctx->height = int(height);
    ctx->time_base = {1, 60};
    ctx->framerate = {60, 1};
    ctx->pix_fmt = codec == kAp4h ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_YUV420P;
    AVDictionary* opts = nullptr;
    if (codec == kAvc1) av_dict_set(&opts, "preset", "ultrafast", 0);
    if (codec == kHvc1) {
        av_dict_set(&opts, "preset", "ultrafast", 0);
        av_dict_set(&opts, "x265-params", "log-level=none:frame-threads=1:pools=none", 0);
    }
    const int rc = avcodec_open2(ctx.get(), enc, &opts);
    // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed whether or
    // not the open worked.
    av_dict_free(&opts);
    return rc >= 0;
}

}  // namespace

bool hw_encodes(uint32_t codec, std::size_t width, std::size_t height) {
    const Key key{codec, width, height};
    {
        std::lock_guard lock(seen().mu);
        if (auto it = seen().answers.find(key); it != seen().answers.end()) return it->second;
    }
    // The lock is not held from here to the store, so a slow encoder open does not block lookups
    // of other sizes.
    probes.fetch_add(1);
    const bool ok = within_level(codec, width, height) && encoder_opens(codec, width, height);
    std::lock_guard lock(seen().mu);
    seen().answers[key] = ok;
    return ok;
}

std::size_t probe_count() { return probes.load(); }

std::pair<std::size_t, std::size_t> fit_encoder_with(const std::function<bool(std::size_t, std::size_t)>& accepts,
                                                     std::size_t width, std::size_t height, std::size_t max_long) {
    const double w = double(width), h = double(height);
    const double lng = std::max(w, h);
    const double f = lng > 0 ? std::min(double(max_long) / lng, 1.0) : 1.0;
    auto size_at = [&](double s) {
        auto side = [](double v) {
            // Rounds to an even number, so 1365x767 at scale 1 becomes 1366x768. Results under 3,
            // zero included, become 2.
            std::size_t n = util::sat_cast<std::size_t>(2.0 * std::round(v / 2.0));
            return n < 3 ? std::size_t(2) : n;
        };
        return std::pair{side(w * s), side(h * s)};
    };
    const auto capped = size_at(f);
    if (f * lng < 640.0) return capped;
    if (accepts(capped.first, capped.second)) return capped;

    // Shrinks by a tenth at a time until a size is accepted. For 8000x4500 in H.264 the long side
    // goes 7200, 6480 and on past 4251 to 3826, the first one inside the level.
    double hi = f, s = 0.9 * hi, lo = -1;
    while (s * lng >= 640.0) {
        auto sz = size_at(s);
        if (accepts(sz.first, sz.second)) {
            lo = s;
            break;
        }
        hi = s;
        s *= 0.9;
    }
    if (lo < 0) return capped;
    // Bisects between lo, which was accepted, and hi, which was refused, until they are within 2
    // pixels on the long side.
    while ((hi - lo) * lng > 2.0) {
        const double mid = (lo + hi) / 2.0;
        auto sz = size_at(mid);
        if (accepts(sz.first, sz.second))
            lo = mid;
        else
            hi = mid;
    }
    return size_at(lo);
}

std::pair<std::size_t, std::size_t> fit_encoder(uint32_t codec, std::size_t width, std::size_t height,
                                                std::size_t max_long) {
    return fit_encoder_with([codec](std::size_t w, std::size_t h) { return hw_encodes(codec, w, h); }, width, height,
                            max_long);
}

}  // namespace hw
