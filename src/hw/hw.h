// Encoder sizing and light mode: which pixel size the video encoder accepts
// for a codec, and whether the program runs in light mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

namespace hw {

// Video codec four-character codes.
inline constexpr uint32_t kAvc1 = 0x61766331;  // 'avc1', H.264
inline constexpr uint32_t kHvc1 = 0x68766331;  // 'hvc1', HEVC
inline constexpr uint32_t kAp4h = 0x61703468;  // 'ap4h', ProRes 4444

inline constexpr std::size_t kNoCap = std::numeric_limits<std::size_t>::max();

// Light mode: on unless VELLAMOR_LIGHT (or its legacy name) is exactly "0".
// Fixed at the first call; safe from any thread.
bool light();

// Whether the size lies within the levels the program targets: H.264 level
// 5.2 (long side up to 4096, short side up to 2304), HEVC level 6.2 (up to
// 35,651,584 luma samples, each side up to 16,888). Other codecs: any size.
bool within_level(uint32_t codec, std::size_t width, std::size_t height);

// Whether the encoder for the codec opens at that size (and the size is within
// its level). Each (codec, width, height) is probed once per process; later
// calls answer from a cache. Blocking; safe from any thread.
bool hw_encodes(uint32_t codec, std::size_t width, std::size_t height);

// An encodable size for the wanted one: capped so the long side is at most
// `max_long`, even, at least 2, and shrunk until `hw_encodes` accepts it (down
// to a long side of 640; below that the capped size is returned unprobed).
std::pair<std::size_t, std::size_t> fit_encoder(uint32_t codec, std::size_t width, std::size_t height,
                                                std::size_t max_long);

// The same search with the acceptance test given: `accepts(width, height)`.
std::pair<std::size_t, std::size_t> fit_encoder_with(const std::function<bool(std::size_t, std::size_t)>& accepts,
                                                     std::size_t width, std::size_t height, std::size_t max_long);

// How many encoder probes the process has run (cache misses).
std::size_t probe_count();

}  // namespace hw
