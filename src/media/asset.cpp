/*
 * Opens a local media file through FFmpeg, finds its streams of a given kind and converts stream
 * times to milliseconds. `open_asset` also reads the stream information, so that codec parameters
 * are filled in as far as the library can find them.
 */
#include "media/asset.h"

#include <cmath>
#include <system_error>

namespace media {

std::vector<int> Asset::tracks(AVMediaType kind) const {
    std::vector<int> out;
    if (!fmt) return out;
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (fmt->streams[i]->codecpar->codec_type == kind) out.push_back(int(i));
    return out;
}

util::Result<Asset> open_asset(const std::filesystem::path& path) {
    ff::quiet_logs();
    std::error_code ec;
    // The error_code form does not throw, and it follows symbolic links, so a dangling link counts
    // as missing.
    const auto st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st)) return util::failf("missing media file {}", path.string());

    // The "file:" protocol with a whitelist of only that protocol keeps names
    // such as "pipe:" or "concat:" from meaning anything but a file name.
    const std::string url = "file:" + std::filesystem::absolute(path, ec).string();
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    AVFormatContext* raw = nullptr;
    int rc = avformat_open_input(&raw, url.c_str(), nullptr, &opts);
    // The call replaces the dictionary with the options it did not use, which must be freed on
    // success and failure alike.
    av_dict_free(&opts);
    if (rc < 0) return util::fail(util::Error(ff::error_text(rc)).context(fmt::format("cannot read media file {}", path.string())));
    // From here the handle owns the context, so a later failure closes the file.
    Asset a{ff::Input(raw), path};
    rc = avformat_find_stream_info(a.fmt.get(), nullptr);
    if (rc < 0) return util::fail(util::Error(ff::error_text(rc)).context(fmt::format("cannot read media file {}", path.string())));
    return a;
}

double to_ms(int64_t ts, AVRational tb) {
    // Callers test for NaN to detect a missing time. For example, 1024 in a time base of 1/48000
    // gives about 21.33 ms.
    if (ts == AV_NOPTS_VALUE || tb.den == 0) return std::nan("");
    return double(ts) * double(tb.num) / double(tb.den) * 1000.0;
}

}  // namespace media
