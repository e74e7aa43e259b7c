// Fragmented movies after a crash: a recorder killed while writing leaves
// its last fragment torn. Cutting the file after the last complete fragment
// gives a movie every reader opens; the packets then say how long it is.
#pragma once

#include <cstdint>
#include <filesystem>

#include "util/error.h"

namespace media {

struct FragmentCut {
    uint64_t kept = 0;      // bytes kept
    uint64_t removed = 0;   // bytes cut off the end
    uint64_t fragments = 0; // complete fragments (a moof with its mdat)
};

// Cuts a fragmented QuickTime or MPEG-4 file after its last complete
// fragment (or after its header when none is complete). A file whose
// top-level boxes are all whole is left alone. Errors: the system's, with
// "repairing {}"; "{} is not a movie" when it does not start with a header.
util::Result<FragmentCut> cut_torn_fragment(const std::filesystem::path& path);

// The first video track's length from its packets (end of the last one
// minus the start of the first), in milliseconds; 0 without packets.
util::Result<double> video_packets_ms(const std::filesystem::path& path);

}  // namespace media
