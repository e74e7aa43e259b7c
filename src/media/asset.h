// An opened media file and its tracks. Internal to the media module.
#pragma once

#include <filesystem>
#include <vector>

#include "media/ffmpeg.h"
#include "util/error.h"

namespace media {

struct Asset {
    ff::Input fmt;
    std::filesystem::path path;

    // Stream indices of the tracks of one kind, in file order.
    std::vector<int> tracks(AVMediaType kind) const;
};

// Opens a media file: "missing media file {}" when its metadata cannot be
// read, "cannot read media file {}" (with the library's reason) when it is
// not a movie the libraries understand. Only the local file is read: the path
// is never taken as a URL or a protocol name.
util::Result<Asset> open_asset(const std::filesystem::path& path);

// A time in a stream's time base as milliseconds; NaN for no time.
double to_ms(int64_t ts, AVRational tb);

}  // namespace media
