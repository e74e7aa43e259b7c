// The mask exposure scan: for every blur or pixelate mask, the spans of time
// in which the content under its rectangle no longer looks like it did at the
// mask's first moment (a page scrolled, a window moved), so that what the
// mask hides may show. The screen movie is sampled every 100 ms, the masked
// rectangle of each sample reduced to a 64 × 64 grey patch and compared with
// the mask's first patch by structural similarity and histogram overlap.
// Results are kept per mask in a cache the caller owns, so only new or edited
// masks cost decoding.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/geom.h"
#include "media/reader.h"
#include "project/timeline.h"
#include "util/error.h"

namespace exposure {

// One span in which a mask's content differs from its first look.
struct Exposure {
    uint64_t mask = 0;  // the mask's id
    double start = 0;   // first changed sample, ms
    double end = 0;     // last changed sample of the span + 100 ms, at most the mask's end
    bool operator==(const Exposure&) const = default;
};

// A 64 × 64 grid of grey levels (0..255), row-major from the rectangle's top-left.
struct Patch {
    static constexpr int kSide = 64;
    std::vector<float> values;  // exactly kSide × kSide

    // The patch of `rect` (fractions of the frame) in a BGRA frame; none when
    // the rectangle holds less than one pixel inside the frame, or when the
    // bytes are too few for `stride` × `height`.
    static std::optional<Patch> from_bgra(std::span<const uint8_t> bytes, uint32_t width, uint32_t height,
                                          std::size_t stride, const util::geom::Rect& rect);
};

// Mean structural similarity of two patches over 8 × 8 blocks (1 when equal).
double similarity(const Patch& a, const Patch& b);
// Overlap of the two patches' soft 32-bin grey histograms, 0..1.
double histogram_overlap(const Patch& a, const Patch& b);

// A mask's identity for the cache: the bits of its rectangle and times, so
// that a changed kind, amount, radius or id keeps its entry.
struct MaskKey {
    std::array<uint64_t, 6> bits{};
    static MaskKey of(const project::model::Mask& mask);
    bool operator==(const MaskKey&) const = default;
};

struct MaskKeyHash {
    std::size_t operator()(const MaskKey& k) const noexcept;
};

using Interval = std::pair<double, double>;  // start, end ms
using IntervalCache = std::unordered_map<MaskKey, std::vector<Interval>, MaskKeyHash>;

// Asked before every sample; true ends the scan without a result.
using StopTest = std::function<bool()>;

// The message of the error a stopped scan returns.
inline constexpr std::string_view kStopped = "mask check stopped";
// Whether an error of `scan` only says that the stop test asked it to end.
bool stopped(const util::Error& error);

// Scans the masks (timeline order) against the screen movie at `movie`.
// Returns the exposures sorted by start. A scan that cannot read the movie
// returns the reader's error; one that is stopped returns the error
// `kStopped`. Either way the cache is left as it was, so a failed check never
// looks like "nothing exposed".
util::Result<std::vector<Exposure>> scan(const std::filesystem::path& movie,
                                         const std::vector<project::model::Mask>& masks, IntervalCache& cache,
                                         const StopTest& stop);

// The frame on screen at a time, or none (what media::FrameSource::frame_at gives).
using FrameAt = std::function<std::optional<media::Frame>(double t_ms)>;
// Opens the frame source; called once, only when some mask needs scanning.
using OpenFrames = std::function<util::Result<FrameAt>()>;

// The scan over any frame source (the movie's, or a scripted one in tests).
util::Result<std::vector<Exposure>> scan_frames(const OpenFrames& open,
                                                const std::vector<project::model::Mask>& masks,
                                                IntervalCache& cache, const StopTest& stop);

}  // namespace exposure
