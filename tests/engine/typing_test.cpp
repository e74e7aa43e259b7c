/*
 * Checks the edits made around typing: finding bursts in key events, cutting a span out of a
 * timeline and splitting one slice in two. Bursts come back as start and end pairs, while cut and
 * split_at change the timeline in place. In these timelines next_id holds the last id handed out,
 * so a new slice gets next_id + 1 and next_id moves with it.
 */
#include "engine/typing.h"

#include <gtest/gtest.h>

namespace {

using engine::typing::cut;
using engine::typing::ranges;
using engine::typing::split_at;
using project::model::Slice;
using project::model::Timeline;
using project::recording::KeyEvent;
using Ranges = std::vector<std::pair<double, double>>;

KeyEvent key(double t, uint8_t mods = 0, bool down = true) {
    KeyEvent e;
    e.t = t;
    e.key = "a";
    e.mods = mods;
    e.down = down;
    return e;
}

std::vector<KeyEvent> presses(double t0, int n, double step) {
    std::vector<KeyEvent> out;
    for (int i = 0; i < n; ++i) out.push_back(key(t0 + step * i));
    return out;
}

// The settings differ from the defaults seen in the empty-timeline test (speed 1, microphone
// volume 1, no easing), so a piece built afresh instead of copied from its slice would show.
Slice slice(uint64_t id, double start, double end) {
    Slice s;
    s.id = id;
    s.start = start;
    s.end = end;
    s.speed = 1.5;
    s.ease = true;
    s.mic_volume = 0.5;
    s.system_volume = 0.25;
    s.fade_in_ms = 10;
    s.fade_out_ms = 20;
    s.hide_cursor = true;
    s.no_smoothing = true;
    return s;
}

Timeline one_slice(uint64_t id = 3) {
    Timeline tl;
    tl.slices = {slice(id, 0, 10000)};
    tl.next_id = id;
    return tl;
}

// Every field but the bounds and the id.
void expect_same_settings(const Slice& a, const Slice& b) {
    // A setting added to Slice needs a line here, or cut and split_at could drop it unnoticed.
    EXPECT_EQ(a.speed, b.speed);
    EXPECT_EQ(a.ease, b.ease);
    EXPECT_EQ(a.mic_volume, b.mic_volume);
    EXPECT_EQ(a.system_volume, b.system_volume);
    EXPECT_EQ(a.fade_in_ms, b.fade_in_ms);
    EXPECT_EQ(a.fade_out_ms, b.fade_out_ms);
    EXPECT_EQ(a.hide_cursor, b.hide_cursor);
    EXPECT_EQ(a.no_smoothing, b.no_smoothing);
}

TEST(TypingRanges, Bursts) {
    EXPECT_EQ(ranges(presses(1000, 8, 300)), Ranges{});  // 2100 ms: too short
    // Presses run from 1000 to 3700; the range is drawn in by 150 ms at each end, giving
    // 1150..3550.
    EXPECT_EQ(ranges(presses(1000, 10, 300)), (Ranges{{1150, 3550}}));
    std::vector<KeyEvent> exact = presses(0, 7, 300);
    exact.push_back(key(2500));  // 8 presses over exactly 2500 ms
    EXPECT_EQ(ranges(exact), (Ranges{{150, 2350}}));
    exact.back().t = 2499;
    EXPECT_EQ(ranges(exact), Ranges{});

    auto gap = presses(0, 10, 300);  // last at 2700
    auto more = presses(2700 + 1500, 10, 300);
    gap.insert(gap.end(), more.begin(), more.end());
    EXPECT_EQ(ranges(gap), (Ranges{{150, 6900 - 150}}));  // a 1500 ms gap keeps the burst
    gap = presses(0, 10, 300);
    // One millisecond more than 1500 ends the burst. The second burst runs from 4201 to 6901 and
    // is drawn in to 4351..6751.
    more = presses(2700 + 1501, 10, 300);
    gap.insert(gap.end(), more.begin(), more.end());
    EXPECT_EQ(ranges(gap), (Ranges{{150, 2550}, {4351, 4201 + 2700 - 150}}));
}

TEST(TypingRanges, ShortcutsAndReleasesAreSkipped) {
    // Seven presses and shortcuts between them: the shortcuts do not count.
    std::vector<KeyEvent> seven = presses(0, 7, 500);
    // Seven presses over 3000 ms are long enough, so only their number falls short of the eight
    // needed. Counting any one of these three events would make eight and yield a range.
    seven.push_back(key(3100, 1));
    seven.push_back(key(3200, 8));
    seven.push_back(key(3300, 0, false));
    EXPECT_EQ(ranges(seven), Ranges{});

    // Two bursts 2000 ms apart with a shortcut and a release in the gap:
    // skipped, they do not bridge it.
    std::vector<KeyEvent> two = presses(0, 10, 300);
    // If these counted, the 2000 ms gap would fall into steps of 800, 100 and 1100 ms, each under
    // the 1500 ms limit, and the two bursts would join.
    two.push_back(key(3500, 1));
    two.push_back(key(3600, 0, false));
    const auto second = presses(4700, 10, 300);
    two.insert(two.end(), second.begin(), second.end());
    EXPECT_EQ(ranges(two), (Ranges{{150, 2550}, {4850, 7250}}));

    std::vector<KeyEvent> nine = presses(0, 9, 1000);
    nine.push_back(key(20000, 1));  // a late shortcut does not extend it
    EXPECT_EQ(ranges(nine), (Ranges{{150, 7850}}));
    // Shift, option and fn count as typing.
    std::vector<KeyEvent> shifted;
    // The | binds tighter than ?:, so odd presses carry 2 and even ones carry 4 and 16 together.
    for (int i = 0; i < 10; ++i) shifted.push_back(key(300.0 * i, i % 2 ? 2 : 4 | 16));
    EXPECT_EQ(ranges(shifted).size(), 1u);
}

TEST(Cut, SplitsAroundTheRange) {
    Timeline tl = one_slice(3);
    ASSERT_TRUE(cut(tl, 10000, 4000, 6000));
    ASSERT_EQ(tl.slices.size(), 2u);
    EXPECT_EQ(tl.slices[0].id, 3u);
    EXPECT_EQ(tl.slices[0].start, 0);
    EXPECT_EQ(tl.slices[0].end, 4000);
    EXPECT_EQ(tl.slices[1].id, 4u);
    EXPECT_EQ(tl.slices[1].start, 6000);
    EXPECT_EQ(tl.slices[1].end, 10000);
    EXPECT_EQ(tl.next_id, 4u);
    expect_same_settings(tl.slices[0], one_slice().slices[0]);
    expect_same_settings(tl.slices[1], one_slice().slices[0]);
}

TEST(Cut, ShortPiecesAreDropped) {
    Timeline tl = one_slice(3);
    // The head would be 0..50, too short to keep, so the tail inherits id 3 and no new id is used.
    ASSERT_TRUE(cut(tl, 10000, 50, 6000));
    ASSERT_EQ(tl.slices.size(), 1u);
    EXPECT_EQ(tl.slices[0].id, 3u);
    EXPECT_EQ(tl.slices[0].start, 6000);
    EXPECT_EQ(tl.next_id, 3u);

    tl = one_slice(3);
    ASSERT_TRUE(cut(tl, 10000, 4000, 9950));
    ASSERT_EQ(tl.slices.size(), 1u);
    EXPECT_EQ(tl.slices[0].end, 4000);
    EXPECT_EQ(tl.next_id, 3u);
}

TEST(Cut, TouchingSlicesStayWhole) {
    Timeline tl;
    tl.slices = {slice(1, 0, 4000), slice(2, 4000, 6000), slice(3, 6000, 9000)};
    tl.next_id = 3;
    // The first slice ends where the cut begins and the third begins where it ends, so neither
    // overlaps it; only the second, lying wholly inside, goes.
    ASSERT_TRUE(cut(tl, 10000, 4000, 6000));
    ASSERT_EQ(tl.slices.size(), 2u);
    EXPECT_EQ(tl.slices[0].id, 1u);
    EXPECT_EQ(tl.slices[0].end, 4000);
    EXPECT_EQ(tl.slices[1].id, 3u);
    EXPECT_EQ(tl.slices[1].start, 6000);
}

TEST(Cut, NothingChangedIsReportedAsSuch) {
    // A cut covering every slice leaves them as they were.
    Timeline tl;
    tl.slices = {slice(1, 1000, 2000), slice(2, 3000, 4000)};
    tl.next_id = 2;
    const Timeline before = tl;
    // An empty slice list stands for the whole recording, so removing every slice would bring
    // everything back. The cut is refused instead.
    EXPECT_FALSE(cut(tl, 10000, 0, 10000));
    EXPECT_EQ(tl, before);
    // A cut that touches no slice changes nothing and says so.
    EXPECT_FALSE(cut(tl, 10000, 5000, 6000));
    EXPECT_EQ(tl, before);
}

TEST(Cut, EmptyTimelineStandsForTheWholeRecording) {
    Timeline tl;
    tl.next_id = 9;
    ASSERT_TRUE(cut(tl, 10000, 4000, 6000));
    ASSERT_EQ(tl.slices.size(), 2u);
    EXPECT_EQ(tl.slices[0].id, 10u);
    EXPECT_EQ(tl.slices[0].start, 0);
    EXPECT_EQ(tl.slices[0].end, 4000);
    EXPECT_EQ(tl.slices[0].speed, 1);
    EXPECT_EQ(tl.slices[0].mic_volume, 1);
    EXPECT_FALSE(tl.slices[0].ease);
    EXPECT_EQ(tl.slices[1].id, 11u);
    EXPECT_EQ(tl.slices[1].end, 10000);
    EXPECT_EQ(tl.next_id, 11u);

    // When the cut would leave nothing, the timeline stays empty: no slice is
    // left behind while the result says nothing changed.
    Timeline empty;
    empty.next_id = 9;
    EXPECT_FALSE(cut(empty, 10000, 0, 10000));
    EXPECT_TRUE(empty.slices.empty());
    EXPECT_EQ(empty.next_id, 9u);
}

TEST(SplitAt, SplitsTheFirstSliceThatLeavesRoom) {
    Timeline tl = one_slice(3);
    // The far slice shows that the new half goes right behind its first half, not at the end of
    // the list.
    tl.slices.push_back(slice(7, 20000, 30000));
    tl.next_id = 7;
    const auto id = split_at(tl, 5000);
    ASSERT_EQ(id, 8u);
    ASSERT_EQ(tl.slices.size(), 3u);
    EXPECT_EQ(tl.slices[0].end, 5000);
    EXPECT_EQ(tl.slices[1].id, 8u);
    EXPECT_EQ(tl.slices[1].start, 5000);
    EXPECT_EQ(tl.slices[1].end, 10000);
    expect_same_settings(tl.slices[1], tl.slices[0]);
    EXPECT_EQ(tl.slices[2].id, 7u);
    EXPECT_EQ(tl.next_id, 8u);

    // 50 and 9950 leave a piece of 50 ms, 100 leaves one of exactly 100 ms, which is still too
    // short, and 15000 lies outside the slice.
    for (double t : {50.0, 9950.0, 100.0, 15000.0}) {
        Timeline same = one_slice(3);
        EXPECT_EQ(split_at(same, t), std::nullopt) << t;
        EXPECT_EQ(same, one_slice(3));
    }
}

}  // namespace
