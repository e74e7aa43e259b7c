// Writing sound as it arrives into an MPEG-4 audio file (.m4a) with one AAC
// track: what a voice-over take needs. The file is created afresh (never
// replacing or following anything at that path) and written through its own
// descriptor. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "util/error.h"

namespace media {

class AacWriter {
public:
    // Creates `path` (it must not exist) for `channels` channels at `rate`
    // and `bitrate` bits per second. Errors carry "creating {path}".
    static util::Result<std::unique_ptr<AacWriter>> create(const std::filesystem::path& path, uint32_t rate,
                                                           uint32_t channels, uint64_t bitrate);
    // Closes the file without finishing it when `finish` did not run.
    ~AacWriter();

    // Encodes `frames` frames of interleaved float samples.
    util::Status write(const float* samples, std::size_t frames);
    // Encodes what is left, the last encoder frame filled up with silence,
    // and completes the file.
    util::Status finish();

    // Frames accepted by write so far, and after finish the silence added:
    // the length of the file.
    uint64_t frames() const;

    struct Impl;

private:
    AacWriter() = default;
    std::unique_ptr<Impl> impl_;
};

}  // namespace media
