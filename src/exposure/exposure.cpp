/*
 * Finds the times at which the picture under a blurring mask has drifted from what it first
 * showed. `scan_frames` picks the masks without a cached answer, lays out their sample times in
 * one sorted list, and turns the rectangle at each time into a small grey patch. A patch that
 * fails either of two comparisons with the mask's first one marks that time as changed, and nearby
 * times are joined into intervals. The cache is filled after the last sample, and the answer is
 * then built from the cache for old and new masks alike. `scan` supplies the frames from a movie.
 */
#include "exposure/exposure.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

#include "util/num.h"

namespace exposure {

using project::model::Mask;
using project::model::MaskKind;

namespace {

// The step is also the length credited to a single changed sample, so it sets both the cost and
// the precision of the result.
constexpr double kStep = 100;          // ms between samples
constexpr double kMinSpan = 200;       // shorter masks are not sampled
constexpr double kMerge = 200;         // changed samples this close share an interval
// Both limits must be met for a sample to count as unchanged; raising either one reports more
// exposures.
constexpr double kMinSimilarity = 0.88;
constexpr double kMinOverlap = 0.85;
// At most a day of samples per mask: a span read from a damaged project
// (or a start so large that adding 100 ms no longer moves it) must not make
// the scan run or allocate without end.
constexpr std::size_t kMaxSamples = 24 * 3600 * 10;

// One planned look at one mask. Keeping the mask's index here lets the samples of all masks be
// sorted into a single pass.
struct Sample {
    double t;
    std::size_t mask;  // index into the masks to scan
};

bool scanned_kind(MaskKind k) { return k == MaskKind::Blur || k == MaskKind::Pixelate; }

// A sample position converted to a whole pixel index: fraction dropped,
// negative values 0, at most `last`.
std::size_t pixel_index(double pos, uint32_t last) {
    const int64_t i = util::sat_cast<int64_t>(pos);
    if (i <= 0) return 0;
    return static_cast<std::size_t>(std::min<int64_t>(i, last));
}

}  // namespace

// The chain must have a single entry, so an error that carries further context is not taken for a
// stop, even with the same message.
bool stopped(const util::Error& error) { return error.chain().size() == 1 && error.message() == kStopped; }

// Comparing bits instead of doubles lets a NaN equal itself, so a damaged mask still finds its
// entry. The price is that 0.0 and -0.0 differ, which costs one more scan at worst.
MaskKey MaskKey::of(const Mask& m) {
    const auto b = [](double v) { return std::bit_cast<uint64_t>(v); };
    return MaskKey{{b(m.rect.x), b(m.rect.y), b(m.rect.w), b(m.rect.h), b(m.start), b(m.end)}};
}

std::size_t MaskKeyHash::operator()(const MaskKey& k) const noexcept {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint64_t v : k.bits) {
        h ^= v;
        h *= 0x100000001b3ull;
        // Round values such as 0.5 differ in their high bits alone, and a multiplication carries
        // differences upwards only. The shift brings them down, so that the low bits of the hash
        // differ too.
        h ^= h >> 29;
    }
    return static_cast<std::size_t>(h);
}

// ---------------------------------------------------------------- patches

std::optional<Patch> Patch::from_bgra(std::span<const uint8_t> bytes, uint32_t width, uint32_t height,
                                      std::size_t stride, const util::geom::Rect& rect) {
    if (width == 0 || height == 0) return std::nullopt;
    const double W = width, H = height;
    // Both edges are clamped to the frame, so a mask hanging over the border is judged by its
    // visible part, and one wholly outside gets a width of 0 and is refused.
    const double x0 = std::min(W, std::max(0.0, rect.x * W));
    const double x1 = std::min(W, std::max(0.0, (rect.x + rect.w) * W));
    const double pw = x1 - x0;
    if (!(pw >= 1)) return std::nullopt;
    const double y0 = std::min(H, std::max(0.0, rect.y * H));
    const double y1 = std::min(H, std::max(0.0, (rect.y + rect.h) * H));
    const double ph = y1 - y0;
    if (!(ph >= 1)) return std::nullopt;
    std::size_t need = 0;
    // Together with the row check below, this keeps each pixel read inside `bytes`; the checked
    // product stops a huge stride from wrapping to a small need.
    if (!util::checked_mul(stride, height, need) || bytes.size() < need) return std::nullopt;
    if (stride / 4 < width) return std::nullopt;  // a row must hold the whole width

    // The size of one cell in pixels. A rectangle 480 pixels wide starting at 960 has cells of
    // 7.5, and the first cell reads columns 960, 962, 964 and 966. Under 64 pixels, neighbouring
    // cells read the same pixels again.
    const double sx = pw / kSide, sy = ph / kSide;
    constexpr double kOff[4] = {0.125, 0.375, 0.625, 0.875};
    Patch p;
    p.values.resize(static_cast<std::size_t>(kSide) * kSide);
    for (int i = 0; i < kSide; ++i) {
        std::size_t rows[4];
        for (int k = 0; k < 4; ++k) rows[k] = pixel_index(((k + 0.5) * 0.25 + i) * sy + y0, height - 1);
        for (int j = 0; j < kSide; ++j) {
            float sum = 0;
            for (int o = 0; o < 4; ++o) {
                const std::size_t col = pixel_index((j + kOff[o]) * sx + x0, width - 1);
                for (int k = 0; k < 4; ++k) {
                    const uint8_t* px = bytes.data() + rows[k] * stride + 4 * col;
                    // Bytes are in blue, green, red order, and the weights add up to 1, so the
                    // grey level stays within 0 to 255.
                    sum += 0.114f * px[0] + 0.587f * px[1] + 0.299f * px[2];
                }
            }
            // 0.0625 is one sixteenth, for the 4 × 4 points taken in the cell.
            p.values[static_cast<std::size_t>(i) * kSide + j] = sum * 0.0625f;
        }
    }
    return p;
}

double similarity(const Patch& a, const Patch& b) {
    // The two constants keep the quotient defined for flat or black blocks: two all-black blocks
    // give c1 * c2 / (c1 * c2) = 1.
    constexpr double c1 = 6.5025, c2 = 58.5225;
    constexpr int kBlock = 8;
    double total = 0;
    for (int by = 0; by < Patch::kSide / kBlock; ++by)
        for (int bx = 0; bx < Patch::kSide / kBlock; ++bx) {
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (int y = 0; y < kBlock; ++y)
                for (int x = 0; x < kBlock; ++x) {
                    const std::size_t i = static_cast<std::size_t>(by * kBlock + y) * Patch::kSide + bx * kBlock + x;
                    const double va = a.values[i], vb = b.values[i];
                    sa += va;
                    sb += vb;
                    saa += va * va;
                    sbb += vb * vb;
                    sab += va * vb;
                }
            // This 64 is the number of pixels in a block; the one in the return value is the
            // number of blocks, 8 × 8.
            const double ma = sa / 64, mb = sb / 64;
            const double va = saa / 64 - ma * ma, vb = sbb / 64 - mb * mb, cov = sab / 64 - ma * mb;
            total += (2 * ma * mb + c1) * (2 * cov + c2) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
        }
    return total / 64;
}

namespace {

std::array<double, 32> histogram(const Patch& p) {
    std::array<double, 32> h{};
    for (float v : p.values) {
        // A bin spans 8 grey levels and the half moves positions to bin centres: level 6 gives
        // 0.25, which puts 0.75 into bin 0 and 0.25 into bin 1. Sharing the weight keeps slight
        // noise at a bin's edge from looking like a change.
        const double q = std::clamp(static_cast<double>(v) * 0.00390625 * 32 - 0.5, 0.0, 31.0);
        const double fl = std::floor(std::isnan(q) ? 0.0 : q);
        const std::size_t i = static_cast<std::size_t>(util::sat_cast<int>(fl));
        const double f = q - fl;
        h[i] += 1 - f;
        // At the upper clamp of 31 the fraction is 0, so this never writes past the last bin.
        if (f > 0) h[i + 1] += f;
    }
    return h;
}

}  // namespace

double histogram_overlap(const Patch& a, const Patch& b) {
    const auto ha = histogram(a), hb = histogram(b);
    double sum = 0;
    for (std::size_t i = 0; i < ha.size(); ++i) sum += std::min(ha[i], hb[i]);
    // Each of the 64 × 64 pixels adds a total weight of 1, so equal histograms sum to 4096.
    return sum / 4096;
}

// ---------------------------------------------------------------- the scan

util::Result<std::vector<Exposure>> scan_frames(const OpenFrames& open, const std::vector<Mask>& masks,
                                                IntervalCache& cache, const StopTest& stop) {
    // The pointers refer into `masks`, which must not change during the call.
    std::vector<const Mask*> selected;
    for (const Mask& m : masks)
        if (scanned_kind(m.kind)) selected.push_back(&m);

    // Masks to scan: not yet cached, each key once (masks sharing a key share the work).
    std::vector<const Mask*> todo;
    std::vector<MaskKey> todo_keys;
    for (const Mask* m : selected) {
        const MaskKey key = MaskKey::of(*m);
        if (cache.contains(key) || std::find(todo_keys.begin(), todo_keys.end(), key) != todo_keys.end()) continue;
        todo.push_back(m);
        todo_keys.push_back(key);
    }

    if (!todo.empty()) {
        std::vector<Sample> samples;
        for (std::size_t i = 0; i < todo.size(); ++i) {
            const Mask& m = *todo[i];
            if (!std::isfinite(m.start) || !std::isfinite(m.end)) continue;
            // Masks skipped here, or above for times that are not finite, still get an empty cache
            // entry at the end, so they are not looked at again.
            if (!(m.end > m.start && m.end - m.start >= kMinSpan)) continue;
            double t = m.start;
            // The end itself is not sampled: a mask from 0 to 250 is looked at 0, 100 and 200.
            for (std::size_t count = 0; t < m.end && count < kMaxSamples; ++count) {
                samples.push_back({t, i});
                const double next = t + kStep;
                if (!(next > t)) break;  // so large that 100 ms no longer counts
                t = next;
            }
        }
        // Frames are then asked for in rising time across all masks, instead of jumping back for
        // each one. It also makes a mask's earliest sample its reference.
        std::stable_sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.t < b.t; });

        FrameAt frame_at = TRY(open());

        std::vector<std::optional<Patch>> refs(todo.size());
        std::vector<std::vector<double>> changed(todo.size());
        for (const Sample& s : samples) {
            if (stop && stop()) return util::fail(std::string(kStopped));
            const Mask& m = *todo[s.mask];
            std::optional<Patch> patch;
            if (auto frame = frame_at(s.t)) {
                patch = frame->with_bgra([&](std::span<const uint8_t> bytes, uint32_t w, uint32_t h,
                                             std::size_t stride) { return Patch::from_bgra(bytes, w, h, stride, m.rect); });
            }
            // A time without a usable picture counts neither as same nor as changed. If it is the
            // mask's first, the next usable sample becomes the reference.
            if (!patch) continue;
            std::optional<Patch>& ref = refs[s.mask];
            if (!ref) {
                ref = std::move(patch);
                continue;
            }
            // The tests complement each other. Moved text keeps its histogram but loses
            // similarity, while a flat patch going from level 100 to 120 still scores about 0.98
            // in similarity but has no histogram overlap at all.
            const bool same = similarity(*ref, *patch) >= kMinSimilarity && histogram_overlap(*ref, *patch) >= kMinOverlap;
            if (!same) changed[s.mask].push_back(s.t);
        }

        for (std::size_t i = 0; i < todo.size(); ++i) {
            std::vector<Interval> list;
            double prev = 0;
            for (double t : changed[i]) {
                const double e = std::min(t + kStep, todo[i]->end);
                // The gap is measured from the last changed sample, not from the interval's end:
                // changes at 1100, 1300 and 1600 give 1100 to 1400 and 1600 to 1700.
                if (!list.empty() && t - prev <= kMerge) list.back().second = e;
                else list.emplace_back(t, e);
                prev = t;
            }
            // An empty list is stored too; it records that the mask was scanned and nothing
            // changed.
            cache[todo_keys[i]] = std::move(list);
        }
    }

    std::vector<Exposure> out;
    for (const Mask* m : selected) {
        const auto it = cache.find(MaskKey::of(*m));
        if (it == cache.end()) continue;
        // The id comes from the mask at hand, since the key leaves it out. Masks sharing a key
        // each report the same spans under their own id.
        for (const Interval& iv : it->second) out.push_back(Exposure{m->id, iv.first, iv.second});
    }
    // The stable sort keeps exposures with equal starts in the order of the masks.
    std::stable_sort(out.begin(), out.end(), [](const Exposure& a, const Exposure& b) { return a.start < b.start; });
    return out;
}

util::Result<std::vector<Exposure>> scan(const std::filesystem::path& movie, const std::vector<Mask>& masks,
                                         IntervalCache& cache, const StopTest& stop) {
    const OpenFrames open = [&]() -> util::Result<FrameAt> {
        auto reader = TRY(media::VideoReader::open(movie));
        auto source = std::make_shared<media::FrameSource>(std::move(reader));
        // A `std::function` must be copyable, so the source is held by a shared pointer; copies of
        // the callable use the same source, which lives as long as the last of them.
        return FrameAt([source](double t) { return source->frame_at(t); });
    };
    return scan_frames(open, masks, cache, stop);
}

}  // namespace exposure
