// The timeline strip's geometry, labels and lanes, without a window.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/editor/timeline_geom.h"

namespace {

using namespace app::timeline;
namespace model = project::model;
using engine::timemap::Link;
using engine::timemap::TimeMap;

// Rounding first carries into the minutes: 59960 ms is 599.6 tenths, rounds to 600 and reads
// 1:00.0, where splitting first would give 0:60.0. Negative and NaN times read as zero, and
// minutes run past 60 without hours.
TEST(TimeLabel, RoundsToTenthsBeforeSplittingMinutes) {
    const struct {
        double ms;
        const char* text;
    } cases[] = {
        {0, "0:00.0"},         {5000, "0:05.0"},      {7500, "0:07.5"},   {2500, "0:02.5"},
        {65000, "1:05.0"},     {65040, "1:05.0"},     {750500, "12:30.5"}, {59960, "1:00.0"},
        {59940, "0:59.9"},     {-300, "0:00.0"},      {4500000, "75:00.0"},
        {std::numeric_limits<double>::quiet_NaN(), "0:00.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(time_label(c.ms), c.text) << c.ms;
}

TEST(Ruler, StepsAndTicks) {
    const struct {
        double scale, step;
    } cases[] = {{80, 1}, {25, 5}, {0.4, 120}, {120, 0.5}, {400, 0.5}, {20, 5}, {1.5, 60}, {5, 30}, {59.9, 2}};
    // The scale is in points per second, and the cases fit the smallest step that puts ticks at
    // least 60 points apart. At 59.9 a 1 s step falls just short, so 2 is used; at 0.4 even the
    // 120 s step gives only 48 points and is taken anyway.
    for (const auto& c : cases) EXPECT_EQ(ruler_step(c.scale), c.step) << c.scale;
    // The step is in seconds but the length in milliseconds. A tick that lands exactly on the end
    // is kept, and there is a tick at 0 however short the strip.
    EXPECT_EQ(ruler_ticks(1, 3000), (std::vector<double>{0, 1, 2, 3}));
    EXPECT_EQ(ruler_ticks(0.5, 1200), (std::vector<double>{0, 0.5, 1}));
    EXPECT_EQ(ruler_ticks(5, 1), (std::vector<double>{0}));
}

TEST(Lanes, OverlapsStackAndTouchingSpansShare) {
    using Spans = std::vector<std::pair<double, double>>;
    const struct {
        Spans spans;
        std::vector<std::size_t> lanes;
    } cases[] = {
        {{}, {}},
        {{{0, 1000}}, {0}},
        {{{0, 1000}, {1000, 2000}}, {0, 0}},           // touching: one lane
        {{{0, 1000}, {500, 1500}, {800, 900}}, {0, 1, 2}},  // three overlaps
        {{{2000, 3000}, {0, 2500}}, {1, 0}},           // by start, not list order
        {{{0, 1000}, {0, 1000}, {1000, 1200}}, {0, 1, 0}},  // equal starts keep list order
        {{{0, 500}, {100, 200}, {300, 400}}, {0, 1, 1}},
    };
    // Spans are placed by start time, each in the first lane that is free by then, but the answer
    // is in list order. In the last case the third span starts at 300, after lane 1 ended at 200,
    // so it reuses lane 1 while lane 0 is busy until 500.
    for (const auto& c : cases) EXPECT_EQ(lanes(c.spans), c.lanes);
}

// A link holds the playback span, then the source span, the speed and the slice's index. Here both
// spans are the same, so playback time equals source time.
TimeMap plain_map(double length) {
    TimeMap m;
    m.links.push_back(Link{0, length, 0, length, 1, 0});
    return m;
}

// The slice takes its id before the masks do, so it is 1 and the masks count from 2. Tests that
// select a mask by number rely on this order.
model::Project project_with_masks(std::vector<std::pair<double, double>> spans) {
    model::Project p;
    model::Slice s;
    s.id = p.timeline.take_id();
    s.end = 10000;
    p.timeline.slices.push_back(s);
    for (auto [a, b] : spans) {
        model::Mask m;
        m.id = p.timeline.take_id();
        m.start = a;
        m.end = b;
        p.timeline.masks.push_back(m);
    }
    return p;
}

TEST(Blocks, ThreeOverlappingMasksTakeAThirdOfTheRowEach) {
    const auto map = plain_map(10000);
    const auto l = layout(100, 50, 800, 80, 10000, false, false);
    const auto p = project_with_masks({{0, 3000}, {1000, 4000}, {2000, 5000}, {5000, 6000}});
    // Id 3 is the second mask, which is bs[2] because the clip comes first.
    const auto bs = blocks(l, p, map, app::editor::Selection::mask(3));
    ASSERT_EQ(bs.size(), 5u);  // one clip and four masks
    // Three lanes share the row's 40 points, and each block is drawn half a point in from its
    // lane's top and bottom.
    const double top = l.masks().top, lane = 40.0 / 3;
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(bs[1 + i].rect.y0, top + i * lane + 0.5, 1e-9);
        EXPECT_NEAR(bs[1 + i].rect.y1, top + (i + 1) * lane - 0.5, 1e-9);
    }
    // The mask that starts where the first ends shares the first lane.
    EXPECT_NEAR(bs[4].rect.y0, top + 0.5, 1e-9);
    // Blocks are also drawn one point in at each side: 5000 ms is at 100 + 5 × 80 = 500, so the
    // block starts at 501.
    EXPECT_EQ(bs[4].rect.x0, l.x(5000) + 1);
    EXPECT_EQ(bs[4].rect.x1, l.x(6000) - 1);
    EXPECT_EQ(bs[4].label, "Blur");
    // Selected: 0.95 opacity, else 0.7.
    EXPECT_TRUE(bs[2].selected);
    // The colour channels are multiplied by the opacity too: 224 / 0.95 and 165 / 0.7 both lead
    // back to a red of about 236.
    EXPECT_EQ(bs[2].colour, (Rgba{224, 68, 145, 242}));
    EXPECT_EQ(bs[1].colour, (Rgba{165, 50, 107, 179}));
}

TEST(Blocks, EasedSliceIsOneClipAndCutItemsAreLeftOut) {
    model::Project p;
    model::Slice s;
    s.id = p.timeline.take_id();
    s.start = 0;
    s.end = 4000;
    s.speed = 2;
    s.ease = true;
    s.hide_cursor = true;
    p.timeline.slices.push_back(s);
    TimeMap m;
    m.intro_ms = 1000;
    // The easing splits one slice into three links with the same slice index, which must be joined
    // into one block from 1000 to 3100. The intro's 1000 ms come before it.
    m.links = {Link{1000, 1300, 0, 400, 1.3, 0}, Link{1300, 2800, 400, 3600, 2, 0}, Link{2800, 3100, 3600, 4000, 1.3, 0}};
    model::Zoom z;
    z.id = p.timeline.take_id();
    z.start = 5000;  // after every segment: ps = pe
    z.end = 6000;
    p.timeline.zooms.push_back(z);
    const auto l = layout(0, 0, 500, 80, 3100, false, false);
    const auto bs = blocks(l, p, m, {});
    ASSERT_EQ(bs.size(), 1u);
    EXPECT_EQ(bs[0].rect.x0, l.x(1000) + 1);
    EXPECT_EQ(bs[0].rect.x1, l.x(3100) - 1);
    EXPECT_EQ(bs[0].label, "2× ⤳ · cursor hidden");
    EXPECT_EQ(bs[0].clip.head, "2×");
}

TEST(Labels, SpeedsZoomsMasksCalloutsLayouts) {
    const struct {
        double speed;
        const char* text;
    } speeds[] = {{1, "Clip"}, {1.0005, "Clip"}, {0.9995, "Clip"}, {1.5, "1.50×"}, {2, "2×"}, {0.25, "0.25×"}, {1.002, "1×"}};
    // Speeds within about 0.001 of 1 count as normal. Others are rounded to two decimals, and
    // whole results lose them, so 1.002 is no longer "Clip" yet reads "1×".
    for (const auto& c : speeds) EXPECT_EQ(speed_text(c.speed), c.text) << c.speed;
    EXPECT_EQ(clip_label(nullptr).text(), "Clip");

    model::Zoom z;
    z.scale = 2;
    EXPECT_EQ(zoom_label(z), "2.0× Auto");
    z.mode = model::ZoomMode::manual({0.2, 0.3});
    // Zoom scales show one decimal, so 1.75 reads 1.8.
    z.scale = 1.75;
    EXPECT_EQ(zoom_label(z), "1.8× Manual");
    z.mode = model::ZoomMode::follow_mouse();
    EXPECT_EQ(zoom_label(z), "1.8× Follow");
    EXPECT_EQ(mask_label(model::MaskKind::Pixelate), "Pixelate");
    model::Callout c;
    c.kind = model::CalloutKind::Step;
    c.step = 4;
    EXPECT_EQ(callout_label(c), "Step 4");
    EXPECT_EQ(layout_label(model::LayoutKind::CameraOnly), "Camera only");
}

TEST(Warnings, ShortOrCutExposuresAreDropped) {
    TimeMap m;
    // Source 1000 to 3000 is cut, and both of its ends meet at playback 1000. An exposure ending
    // at source 3500 therefore ends at 1000 + 500 = 1500.
    m.links = {Link{0, 1000, 0, 1000, 1, 0}, Link{1000, 2000, 3000, 4000, 1, 1}};
    const std::vector<exposure::Exposure> ex = {
        {1, 200, 800},    // kept: 200..800
        {2, 1500, 2500},  // inside the cut: both ends map to 1000
        {3, 3000, 3000.5},  // shorter than 1 ms
        {4, 500, 3500},   // across the cut: 500..1500
    };
    const auto w = warnings(ex, m);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], (Warning{ex[0], 200, 800}));
    EXPECT_EQ(w[1], (Warning{ex[3], 500, 1500}));
    // A very short one still gets a chip at least 19 points wide.
    const auto l = layout(0, 0, 500, 80, 2000, true, false);
    // Two milliseconds are only 0.16 points at this scale, too narrow to see or click.
    const auto chip = chip_rect(l, Warning{ex[0], 100, 102});
    EXPECT_NEAR(chip.width(), 19, 1e-9);
    EXPECT_EQ(chip.y0, l.zoom().bottom + 6);
}

TEST(Sizes, ContentAndPanelHeights) {
    EXPECT_EQ(content_height(false, false), 206);
    EXPECT_EQ(content_height(false, true), 252);
    EXPECT_EQ(content_height(true, true), 278);
    // The panel adds 46 points to the content's 206. The available height then caps it, but not
    // below 80.
    EXPECT_EQ(panel_height(1000, false, false), 252);
    EXPECT_EQ(panel_height(1000, true, true), 324);  // camera +46, warnings +26
    EXPECT_EQ(panel_height(120, false, true), 120);
    EXPECT_EQ(panel_height(10, false, false), 80);
    // Five seconds need only 400 points, so the content fills the view less 4 points; sixty
    // seconds need 4800 and set the width themselves.
    EXPECT_EQ(content_width(600, 80, 5000), 596);
    EXPECT_EQ(content_width(600, 80, 60000), 4800);
    TimeMap empty;
    // An empty map still has a length of 1 ms, so the strip's length is never zero here.
    EXPECT_EQ(strip_length(empty), 1);
    empty.outro_ms = 2400;
    EXPECT_EQ(strip_length(empty), 2400);
}

TEST(Rows, PositionsFollowTheExposureStripAndCamera) {
    const auto l = layout(10, 100, 800, 80, 5000, true, true);
    EXPECT_EQ(l.clips().top, 120);
    EXPECT_EQ(l.zoom().top, 166);
    EXPECT_EQ(l.exposure().bottom, 238);
    // The exposure strip pushes the rows below it down by 26 points; without it the masks would
    // start at 212, 6 below the zoom row.
    EXPECT_EQ(l.masks().top, 238);
    EXPECT_EQ(l.callouts().top, 284);
    EXPECT_EQ(l.camera_row().bottom, 370);
    EXPECT_EQ(l.height, 278);  // 8 points below the camera row
    EXPECT_EQ(l.x(1000), 90);
    EXPECT_EQ(l.time_at(90), 1000);
}

TEST(Hit, EdgeZonesAndMargins) {
    Block b;
    b.rect = {101, 20, 201, 60};
    b.hit = {99, 18, 203, 62};
    const struct {
        Vec2 p;
        std::optional<Part> part;
    } cases[] = {
        {{99, 40}, Part::Start},  {{107.9, 40}, Part::Start}, {{108, 40}, Part::Body}, {{150, 18}, Part::Body},
        {{194.5, 40}, Part::End}, {{203, 40}, Part::End},     {{203.1, 40}, std::nullopt},
        {{150, 62.5}, std::nullopt},
    };
    // The hit area reaches 2 points beyond the drawn block and includes its own border, so 203
    // hits and 203.1 misses. An edge zone runs almost 7 points into the drawn block: 107.9 is
    // still the start, 108 the body.
    for (const auto& c : cases) EXPECT_EQ(hit(b, c.p), c.part) << c.p.x << "," << c.p.y;
}

TEST(Faded, RoundsHalfUpAndClamps) {
    // 245 × 0.7 = 171.5 goes up to 172, and alpha is scaled in the same way: 178.5 becomes 179.
    EXPECT_EQ(faded({245, 158, 11, 255}, 0.7), (Rgba{172, 111, 8, 179}));
    EXPECT_EQ(faded({255, 159, 10, 255}, 0.95), (Rgba{242, 151, 10, 242}));
    EXPECT_EQ(faded({255, 255, 255, 255}, 2), (Rgba{255, 255, 255, 255}));
}

}  // namespace
