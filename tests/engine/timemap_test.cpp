/*
 * Turns slices, cards and credit settings into time maps, then checks the links and the two
 * lookups between playback time and source time. Tests that need only the links call
 * TimeMap::from_slices; those that need the intro, outro or credit go through for_project, where
 * the intro shifts the links and the credit lengthens the playback. Times are in milliseconds, and
 * a link reads in the order out_start, out_end, src_start, src_end, speed, slice index.
 */
#include "engine/timemap.h"

#include <gtest/gtest.h>

#include <cmath>

#include "project/project.h"

namespace {

using engine::timemap::for_project;
using engine::timemap::Link;
using engine::timemap::TimeMap;
using project::model::Card;
using project::model::Project;
using project::model::Slice;

Slice slice(double start, double end, double speed = 1, bool ease = false) {
    Slice s;
    s.start = start;
    s.end = end;
    s.speed = speed;
    s.ease = ease;
    return s;
}

Project project_with(std::vector<Slice> slices, bool credit, double credit_ms = 3400) {
    Project p;
    p.timeline.slices = std::move(slices);
    p.style.credit = credit;
    p.style.credit_ms = credit_ms;
    return p;
}

TEST(TimeMap, NoSlicesPlaysTheWholeRecording) {
    const TimeMap m = for_project(project_with({}, false), 5000);
    ASSERT_EQ(m.links.size(), 1u);
    EXPECT_EQ(m.links[0], (Link{0, 5000, 0, 5000, 1, Link::kNoSlice}));
    EXPECT_EQ(m.playback_len(), 5000);

    Project p = project_with({}, true, 3400);
    p.style.intro = Card{"", "", 1000};
    const TimeMap c = for_project(p, 5000);
    EXPECT_EQ(c.links[0].out_start, 1000);
    EXPECT_EQ(c.links[0].out_end, 6000);
    EXPECT_EQ(c.playback_len(), 9400);
    // Times in the intro or the credit have no source of their own: 500 lies before the link at
    // 1000..6000 and holds its first source time, 7000 lies after it and holds its last.
    EXPECT_EQ(c.to_source(500), 0);
    EXPECT_EQ(c.to_source(7000), 5000);
}

TEST(TimeMap, EmptyRecordingHasNoLinks) {
    Project p = project_with({}, true, 3400);
    p.style.intro = Card{"", "", 1000};
    p.style.outro = Card{"", "", 2000};
    const TimeMap m = for_project(p, 0);
    EXPECT_TRUE(m.links.empty());
    // With no links there is nothing to map through, so to_source hands the time back unchanged
    // and to_playback_nearest answers with the whole playback length.
    EXPECT_EQ(m.to_source(1234.5), 1234.5);
    EXPECT_EQ(m.playback_len(), 5400);  // outro + credit; the intro adds nothing
    EXPECT_EQ(m.to_playback_nearest(10), 5400);
    EXPECT_TRUE(TimeMap::from_slices({}, -1).links.empty());
    EXPECT_TRUE(TimeMap::from_slices({}, NAN).links.empty());
}

TEST(TimeMap, SlicesAreClippedToTheRecording) {
    struct Case {
        Slice s;
        double duration;
        bool kept;
        double src_start, src_end;
    };
    const Case cases[] = {
        {slice(-500, 2000), 6000, true, 0, 2000},
        {slice(4000, 9000), 6000, true, 4000, 6000},
        {slice(6000, 9000), 6000, false, 0, 0},
        {slice(7000, 9000), 6000, false, 0, 0},
        {slice(NAN, 1000), 6000, true, 0, 1000},
        {slice(100, NAN), 6000, true, 100, 6000},
        {slice(100, 900), NAN, true, 100, 900},
        {slice(500, 500), 6000, false, 0, 0},
    };
    for (const Case& c : cases) {
        // The empty slice in front is dropped, so a kept case must report index 1: the index
        // refers to the given list, not to the links that survive. A NaN start reads as 0 and a
        // NaN end as the duration.
        const TimeMap m = TimeMap::from_slices({slice(0, 0), c.s}, c.duration);
        if (!c.kept) {
            // Nothing usable: the whole recording plays instead.
            ASSERT_EQ(m.links.size(), 1u);
            EXPECT_EQ(m.links[0].slice, Link::kNoSlice);
            continue;
        }
        ASSERT_EQ(m.links.size(), 1u) << c.s.start;
        EXPECT_EQ(m.links[0].src_start, c.src_start);
        EXPECT_EQ(m.links[0].src_end, c.src_end);
        EXPECT_EQ(m.links[0].slice, 1u);
    }
}

TEST(TimeMap, BadSpeedsPlayAtOne) {
    // A link's playback length is its source length divided by its speed, so a zero, negative or
    // NaN speed would give an endless, reversed or NaN length.
    for (double speed : {0.0, -2.0, double(NAN)}) {
        const TimeMap m = TimeMap::from_slices({slice(0, 1000, speed)}, 5000);
        ASSERT_EQ(m.links.size(), 1u);
        EXPECT_EQ(m.links[0].speed, 1);
        EXPECT_EQ(m.links[0].out_end, 1000);
    }
    const TimeMap fast = TimeMap::from_slices({slice(0, 1000, 2)}, 5000);
    EXPECT_EQ(fast.links[0].out_end, 500);
}

TEST(TimeMap, SlicesPlayInStartOrderKeepingTheirListIndex) {
    const TimeMap m = TimeMap::from_slices({slice(5000, 6000), slice(1000, 2000)}, 10000);
    ASSERT_EQ(m.links.size(), 2u);
    EXPECT_EQ(m.links[0], (Link{0, 1000, 1000, 2000, 1, 1}));
    EXPECT_EQ(m.links[1], (Link{1000, 2000, 5000, 6000, 1, 0}));

    // Equal starts keep list order; -0 sorts before +0.
    const TimeMap same = TimeMap::from_slices({slice(0.0, 100), slice(-0.0, 200), slice(0.0, 300)}, 1000);
    // A plain less-than finds -0 and +0 equal and would leave list order 0, 1, 2; the expected 1,
    // 0, 2 needs a comparison that tells the signs apart.
    ASSERT_EQ(same.links.size(), 3u);
    EXPECT_EQ(same.links[0].slice, 1u);
    EXPECT_EQ(same.links[1].slice, 0u);
    EXPECT_EQ(same.links[2].slice, 2u);
}

TEST(TimeMap, EasedSliceRampsOverSeventeenLinks) {
    const TimeMap m = TimeMap::from_slices({slice(0, 3000, 2, true)}, 3000);
    // Eight links of 100 ms ramp up, one link covers 800..2200 at full speed, and eight ramp down.
    // The middle takes 1400 / 2 = 700 ms and each ramp 564.725 ms instead of 400, hence 1829.449
    // against 1500 without easing.
    ASSERT_EQ(m.links.size(), 17u);
    const Link& mid = m.links[8];
    EXPECT_EQ(mid.src_start, 800);
    EXPECT_EQ(mid.src_end, 2200);
    EXPECT_EQ(mid.speed, 2);
    EXPECT_NEAR(mid.out_start, 564.725, 1e-3);
    EXPECT_NEAR(mid.out_end, 1264.725, 1e-3);
    EXPECT_NEAR(m.links.back().out_end, 1829.449, 1e-3);
    EXPECT_EQ(TimeMap::from_slices({slice(0, 3000, 2)}, 3000).links.back().out_end, 1500);

    // Opposite weights add up to 2048 (23 + 2025, 189 + 1859), so the falling speeds are the
    // rising ones in reverse and both ramps last equally long. The first link runs at 1 + 23 /
    // 2048, about 1.011.
    const double weights[8] = {23, 189, 475, 833, 1215, 1573, 1859, 2025};
    for (int k = 0; k < 8; ++k) {
        EXPECT_DOUBLE_EQ(m.links[k].speed, 1 + weights[k] / 2048);
        EXPECT_DOUBLE_EQ(m.links[9 + k].speed, 2 - weights[k] / 2048);
        EXPECT_EQ(m.links[k].src_end - m.links[k].src_start, 100);
    }
    for (size_t i = 0; i < m.links.size(); ++i) {
        const Link& l = m.links[i];
        EXPECT_NEAR(l.out_end - l.out_start, (l.src_end - l.src_start) / l.speed, 1e-9);
        if (i > 0) {
            EXPECT_EQ(l.out_start, m.links[i - 1].out_end);
        }
        EXPECT_EQ(l.slice, 0u);
    }
}

TEST(TimeMap, ShortOrNearlyUnitEasedSlicesStayOneLink) {
    // A slice needs at least 150 ms of source to be ramped, and a speed of 1.001 is too near 1 for
    // a ramp. Without easing, a speed that close is still kept as given, not rounded to 1.
    EXPECT_EQ(TimeMap::from_slices({slice(0, 149, 2, true)}, 5000).links.size(), 1u);
    EXPECT_EQ(TimeMap::from_slices({slice(0, 150, 2, true)}, 5000).links.size(), 17u);
    EXPECT_EQ(TimeMap::from_slices({slice(0, 3000, 1.001, true)}, 5000).links.size(), 1u);
    const TimeMap near = TimeMap::from_slices({slice(0, 3000, 1.0005, false)}, 5000);
    EXPECT_EQ(near.links[0].speed, 1.0005);
    // Clipping comes first: 4000..9000 clipped to 4000..4100 is too short.
    EXPECT_EQ(TimeMap::from_slices({slice(4000, 9000, 2, true)}, 4100).links.size(), 1u);
}

TEST(TimeMap, CreditAndCardsAreClamped) {
    struct Case {
        bool credit;
        double credit_ms, expect;
    };
    for (const Case& c : {Case{true, 1000, 2000}, Case{true, 9000, 6000}, Case{true, 3400, 3400},
                          Case{false, 3400, 0}}) {
        EXPECT_EQ(for_project(project_with({}, c.credit, c.credit_ms), 1000).credit_ms, c.expect);
    }
    Project p = project_with({}, false);
    p.style.intro = Card{"a", "b", 12000};
    p.style.outro = Card{"a", "b", -5};
    const TimeMap m = for_project(p, 1000);
    EXPECT_EQ(m.intro_ms, 10000);
    EXPECT_EQ(m.outro_ms, 0);
    EXPECT_EQ(m.links[0].out_start, 10000);
}

TEST(TimeMap, ToSourceAtBoundaries) {
    // Playback 0..1000 shows source 1000..2000, and 1000..1500 shows 5000..6000 at double speed,
    // so 1250 maps to 5000 + 250 * 2 = 5500.
    const TimeMap m = TimeMap::from_slices({slice(1000, 2000), slice(5000, 6000, 2)}, 10000);
    EXPECT_EQ(m.to_source(0), 1000);
    EXPECT_EQ(m.to_source(500), 1500);
    EXPECT_EQ(m.to_source(1000), 5000);  // exactly at a link's end: the next link
    EXPECT_EQ(m.to_source(1250), 5500);
    EXPECT_EQ(m.to_source(1500), 6000);  // the last link's end holds its last frame
    EXPECT_EQ(m.to_source(99999), 6000);
    EXPECT_EQ(m.to_source(-50), 1000);
}

TEST(TimeMap, ToPlaybackNearest) {
    Project p = project_with({slice(1000, 2000), slice(5000, 6000, 2)}, true, 2000);
    const TimeMap m = for_project(p, 10000);
    EXPECT_EQ(m.to_playback_nearest(1500), 500);
    EXPECT_EQ(m.to_playback_nearest(5500), 1250);
    EXPECT_EQ(m.to_playback_nearest(3000), 1000);  // cut away: the next kept piece
    EXPECT_EQ(m.to_playback_nearest(0), 0);
    // A source time after the last kept piece maps to the very end, past the credit: 1500 ms of
    // slices plus 2000 ms of credit, 3500 rather than 1500. NaN gets the same answer.
    EXPECT_EQ(m.to_playback_nearest(7000), m.playback_len());
    EXPECT_EQ(m.to_playback_nearest(NAN), m.playback_len());
    EXPECT_EQ(m.playback_len(), 3500);

    // At the shared boundary of two ramp links the earlier link answers.
    const TimeMap e = TimeMap::from_slices({slice(0, 3000, 2, true)}, 3000);
    EXPECT_EQ(e.to_playback_nearest(100), e.links[0].out_end);
    EXPECT_EQ(e.to_playback_nearest(800), e.links[7].out_end);
}

}  // namespace
