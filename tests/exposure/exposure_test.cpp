#include "exposure/exposure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "../media/media_tools.h"
#include "../test_support/temp_dir.h"
#include "platform/pixel_buffer.h"

namespace {

using exposure::Exposure;
using exposure::IntervalCache;
using exposure::Patch;
using project::model::Mask;
using project::model::MaskKind;

constexpr uint32_t kW = 160, kH = 120;

Mask mask(uint64_t id, double start, double end, util::geom::Rect rect, MaskKind kind = MaskKind::Blur) {
    Mask m;
    m.id = id;
    m.start = start;
    m.end = end;
    m.rect = rect;
    m.kind = kind;
    return m;
}

// The frame's four quarters, as fractions.
constexpr util::geom::Rect kTopLeft{0, 0, 0.5, 0.5}, kTopRight{0.5, 0, 0.5, 0.5}, kBottomLeft{0, 0.5, 0.5, 0.5},
    kBottomRight{0.5, 0.5, 0.5, 0.5};

// A grey pattern that looks nothing like its inversion.
uint8_t pattern(uint32_t x, uint32_t y) { return static_cast<uint8_t>(((x / 8 + y / 8) % 2) * 160 + (x * 3 + y) % 60); }

// A scripted movie: every quarter shows the pattern, inverted while
// `changed(t, quarter)` says so; no frame at all while `missing(t)`.
struct Script {
    std::function<bool(double, int)> changed = [](double, int) { return false; };
    std::function<bool(double)> missing = [](double) { return false; };
    std::vector<double> asked;  // sample times, in order
    int opened = 0;

    exposure::OpenFrames opener() {
        return [this]() -> util::Result<exposure::FrameAt> {
            ++opened;
            return exposure::FrameAt([this](double t) -> std::optional<media::Frame> {
                asked.push_back(t);
                if (missing(t)) return std::nullopt;
                auto buf = platform::PixelBuffer::create(kW, kH, platform::kBGRA);
                if (!buf) return std::nullopt;
                for (uint32_t y = 0; y < kH; ++y) {
                    uint8_t* row = buf->data() + y * buf->stride();
                    for (uint32_t x = 0; x < kW; ++x) {
                        const int quarter = (y >= kH / 2 ? 2 : 0) + (x >= kW / 2 ? 1 : 0);
                        uint8_t v = pattern(x, y);
                        if (changed(t, quarter)) v = static_cast<uint8_t>(255 - v);
                        row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = v;
                        row[4 * x + 3] = 255;
                    }
                }
                return media::Frame{*buf, t};
            });
        };
    }
};

bool never() { return false; }

Patch uniform(float v) { return Patch{std::vector<float>(4096, v)}; }

TEST(ExposurePatch, SimilarityAndOverlap) {
    const Patch black = uniform(0), white = uniform(255);
    EXPECT_EQ(exposure::histogram_overlap(black, white), 0);
    EXPECT_EQ(exposure::histogram_overlap(black, black), 1);
    EXPECT_DOUBLE_EQ(exposure::similarity(white, white), 1);
    // 4 and below fall wholly into bin 0; 255 wholly into bin 31, 248 half into 30.
    EXPECT_EQ(exposure::histogram_overlap(uniform(4), uniform(0)), 1);
    EXPECT_DOUBLE_EQ(exposure::histogram_overlap(uniform(255), uniform(248)), 0.5);
    EXPECT_LT(exposure::similarity(black, white), 0.01);
}

TEST(ExposurePatch, SamplesTheRectangle) {
    std::vector<uint8_t> px(4 * 100 * 50);
    for (std::size_t i = 0; i < px.size(); i += 4) px[i] = 10, px[i + 1] = 20, px[i + 2] = 30, px[i + 3] = 255;
    auto p = Patch::from_bgra(px, 100, 50, 400, {0.2, 0.2, 0.5, 0.5});
    ASSERT_TRUE(p);
    ASSERT_EQ(p->values.size(), 4096u);
    const float grey = 0.114f * 10 + 0.587f * 20 + 0.299f * 30;
    EXPECT_NEAR(p->values[0], grey, 1e-3);
    EXPECT_NEAR(p->values[4095], grey, 1e-3);
    // Less than a pixel inside the frame, or too few bytes: no patch.
    EXPECT_FALSE(Patch::from_bgra(px, 100, 50, 400, {1.5, 0.2, 0.5, 0.5}));
    EXPECT_FALSE(Patch::from_bgra(px, 100, 50, 400, {0.2, 0.2, 0.005, 0.5}));
    EXPECT_FALSE(Patch::from_bgra(px, 100, 50, 400, {NAN, 0.2, 0.5, 0.5}));
    EXPECT_FALSE(Patch::from_bgra(std::span(px).first(px.size() - 1), 100, 50, 400, {0.2, 0.2, 0.5, 0.5}));
    // Rows read from the top: a bright top row shows in row 0 only.
    for (std::size_t i = 0; i < 400; ++i) px[i] = 255;
    p = Patch::from_bgra(px, 100, 50, 400, {0, 0, 1, 1});
    ASSERT_TRUE(p);
    EXPECT_GT(p->values[0], p->values[64]);
}

TEST(ExposureScan, MergesChangesTwoHundredApartAndSplitsThreeHundred) {
    Script s;
    // Top-left: changed at 500 and 700 (one unchanged sample between), and
    // at 1200 and 1500. Top-right: changed from its second sample to its end.
    s.changed = [](double t, int q) {
        if (q == 0) return t == 500 || t == 700 || t == 1200 || t == 1500;
        if (q == 1) return t >= 3100;
        return false;
    };
    IntervalCache cache;
    const std::vector<Mask> masks = {mask(1, 0, 2000, kTopLeft), mask(2, 3000, 3450, kTopRight, MaskKind::Pixelate)};
    auto r = exposure::scan_frames(s.opener(), masks, cache, never);
    ASSERT_TRUE(r) << r.error().message();
    const std::vector<Exposure> want = {{1, 500, 800}, {1, 1200, 1300}, {1, 1500, 1600}, {2, 3100, 3450}};
    EXPECT_EQ(*r, want);
    EXPECT_EQ(cache.size(), 2u);
    // Read forward in one pass.
    EXPECT_TRUE(std::is_sorted(s.asked.begin(), s.asked.end()));

    // Cached masks cost nothing: the movie is not even opened.
    auto again = exposure::scan_frames(s.opener(), masks, cache, never);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, want);
    EXPECT_EQ(s.opened, 1);
}

TEST(ExposureScan, SampleTimesAndKinds) {
    Script s;
    s.changed = [](double t, int) { return t > 1000; };  // everything moves after 1 s
    IntervalCache cache;
    const std::vector<Mask> masks = {
        mask(1, 1000, 1199, kTopLeft),                            // too short: no samples
        mask(2, 2000, 2200, kTopRight),                           // exactly 200: two samples
        mask(3, 900, 1500, kBottomLeft, MaskKind::Highlight),     // never scanned
        mask(4, 900, 1500, kBottomRight, MaskKind::Brush),        // never scanned
        mask(5, 2000, 2200, kTopRight),                           // same key as 2
    };
    auto r = exposure::scan_frames(s.opener(), masks, cache, never);
    ASSERT_TRUE(r);
    EXPECT_EQ(s.asked, (std::vector<double>{2000, 2100}));
    // Reference at 2000 already changed; 2100 looks the same: nothing exposed.
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(cache.at(exposure::MaskKey::of(masks[0])).empty());
}

TEST(ExposureScan, SharedKeysReportEveryIdAndInterleaveByStart) {
    Script s;
    s.changed = [](double t, int q) { return (q == 0 && t == 300) || (q == 1 && t == 200) || (q == 1 && t == 600); };
    IntervalCache cache;
    const std::vector<Mask> masks = {mask(7, 0, 1000, kTopLeft), mask(8, 0, 1000, kTopRight),
                                     mask(9, 0, 1000, kTopLeft)};
    auto r = exposure::scan_frames(s.opener(), masks, cache, never);
    ASSERT_TRUE(r);
    const std::vector<Exposure> want = {{8, 200, 300}, {7, 300, 400}, {9, 300, 400}, {8, 600, 700}};
    EXPECT_EQ(*r, want);
    EXPECT_EQ(cache.size(), 2u);
}

TEST(ExposureScan, FirstSampleWithAFrameIsTheReference) {
    Script s;
    s.missing = [](double t) { return t < 300; };
    s.changed = [](double t, int) { return t >= 300 && t < 600; };  // the reference itself looks "changed"
    IntervalCache cache;
    auto r = exposure::scan_frames(s.opener(), {mask(1, 0, 1000, kTopLeft)}, cache, never);
    ASSERT_TRUE(r);
    // 300..500 match the reference; 600.. differ from it.
    EXPECT_EQ(*r, (std::vector<Exposure>{{1, 600, 1000}}));
}

TEST(ExposureScan, StopBeforeTheFirstSampleIsAFailureAndCachesNothing) {
    Script s;
    IntervalCache cache;
    const std::vector<Mask> masks = {mask(1, 0, 1000, kTopLeft)};
    auto r = exposure::scan_frames(s.opener(), masks, cache, [] { return true; });
    ASSERT_FALSE(r);
    EXPECT_TRUE(exposure::stopped(r.error()));
    EXPECT_TRUE(cache.empty());
    EXPECT_TRUE(s.asked.empty());

    // Stopped halfway: still nothing cached; the next scan does all the work.
    int asked = 0;
    r = exposure::scan_frames(s.opener(), masks, cache, [&] { return ++asked > 3; });
    ASSERT_FALSE(r);
    EXPECT_TRUE(cache.empty());
    s.asked.clear();
    r = exposure::scan_frames(s.opener(), masks, cache, never);
    ASSERT_TRUE(r);
    EXPECT_EQ(s.asked.size(), 10u);
    EXPECT_EQ(cache.size(), 1u);
}

TEST(ExposureScan, UnreadableMovieIsAFailureAndCachesNothing) {
    IntervalCache cache;
    const std::vector<Mask> masks = {mask(1, 0, 1000, kTopLeft)};
    auto r = exposure::scan("/nonexistent/screen.mp4", masks, cache, never);
    ASSERT_FALSE(r);
    EXPECT_FALSE(exposure::stopped(r.error()));
    EXPECT_NE(r.error().message().find("missing media file"), std::string::npos) << r.error().message();
    EXPECT_TRUE(cache.empty());
    // Nothing to scan: no movie needed, an empty answer.
    auto none = exposure::scan("/nonexistent/screen.mp4", {mask(1, 0, 1000, kTopLeft, MaskKind::Highlight)}, cache,
                               never);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(ExposureScan, NonFiniteAndHugeSpansStayBounded) {
    Script s;
    IntervalCache cache;
    const std::vector<Mask> masks = {mask(1, NAN, 1000, kTopLeft), mask(2, 0, INFINITY, kTopRight),
                                     mask(3, 1e300, 2e300, kBottomLeft)};
    auto r = exposure::scan_frames(s.opener(), masks, cache, never);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(cache.size(), 3u);
}

TEST(ExposureScan, BoxMovingUnderAMaskInARealMovie) {
    test_support::TempDir dir;
    const auto movie = dir.path() / "screen.mp4";
    // A white box that sits left of the mask and moves under it from 1.0 to 1.5 s.
    auto [rc, out] = mediatest::run(
        {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=black:s=320x240:r=30:d=3", "-f", "lavfi", "-i",
         "color=c=white:s=60x60:r=30:d=3", "-filter_complex",
         "[0][1]overlay=x='if(between(t,1,1.5),130,20)':y=90:shortest=1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
         movie.string()});
    ASSERT_EQ(rc, 0) << out;
    IntervalCache cache;
    const std::vector<Mask> masks = {mask(42, 0, 3000, {0.35, 0.3, 0.3, 0.4}),
                                     mask(43, 0, 3000, {0.0, 0.0, 0.2, 0.2})};  // a corner nothing touches
    auto r = exposure::scan(movie, masks, cache, never);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].mask, 42u);
    EXPECT_NEAR((*r)[0].start, 1000, 100);
    EXPECT_NEAR((*r)[0].end, 1600, 100);
}

}  // namespace
