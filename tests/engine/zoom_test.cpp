/*
 * Checks the steps from recorded events to a placed window. auto_zooms makes zooms out of mouse
 * presses, focus_at picks the zoom in force at a time and works out its centre, scale and edge
 * snapping, and place turns that focus into a scale and an offset. auto_focus, which finds the
 * centre for automatic zooms by clustering mouse events, is also tested by itself.
 */
#include "engine/zoom.h"

#include <gtest/gtest.h>

#include <cmath>

#include "project/style.h"
#include "../test_support/events.h"

namespace {

using engine::events::Events;
using util::geom::Vec2;
using engine::sizes::Sizes;
using engine::zoom::auto_focus;
using engine::zoom::auto_zooms;
using engine::zoom::focus_at;
using engine::zoom::Focus;
using engine::zoom::place;
using project::model::Timeline;
using project::model::Zoom;
using project::model::ZoomMode;
using project::recording::MouseEvent;
using project::recording::MouseKind;

using test_support::mouse;
using test_support::press;

std::vector<std::pair<double, double>> ranges_of(const std::vector<double>& presses, double duration) {
    std::vector<MouseEvent> list;
    for (double t : presses) list.push_back(press(t));
    Timeline tl;
    std::vector<std::pair<double, double>> out;
    for (const Zoom& z : auto_zooms(list, duration, 2, tl)) out.emplace_back(z.start, z.end);
    return out;
}

Sizes plain_sizes(double w = 1920, double h = 1080) {
    project::model::Style s;
    s.padding = 0;
    return Sizes(s, w, h);
}

Zoom zoom(double start, double end, ZoomMode mode = ZoomMode::automatic(), double scale = 2) {
    Zoom z;
    z.start = start;
    z.end = end;
    z.mode = mode;
    z.scale = scale;
    return z;
}

TEST(AutoZooms, RangesAndMerging) {
    using R = std::vector<std::pair<double, double>>;
    // A press at t spans t - 300 to t + 2500, so these give 700..3500 and 1700..4500, which
    // overlap and merge. Ranges up to 2500 ms apart merge too: the press at 6300 starts its range
    // at 6000, exactly 2500 after 3500, while 6301 is one too far.
    EXPECT_EQ(ranges_of({1000, 2000}, 10000), (R{{700, 4500}}));
    EXPECT_EQ(ranges_of({1000, 6300}, 10000), (R{{700, 8800}}));
    EXPECT_EQ(ranges_of({1000, 6301}, 10000), (R{{700, 3500}, {6001, 8801}}));
    // Presses in the last 1000 ms make no zoom. Just before that, the end is held to 800 ms before
    // the recording ends. A start below 1 becomes 1, as for the press at 100.
    EXPECT_EQ(ranges_of({9000}, 10000), R{});
    EXPECT_EQ(ranges_of({8999.5}, 10000), (R{{8699, 9200}}));
    EXPECT_EQ(ranges_of({100}, 10000), (R{{1, 2600}}));
    EXPECT_EQ(ranges_of({}, 10000), R{});
    EXPECT_EQ(ranges_of({1000}, NAN), R{});
    // Presses out of order are sorted by their ranges' starts.
    EXPECT_EQ(ranges_of({20000, 1000}, 30000), (R{{700, 3500}, {19700, 22500}}));
}

TEST(AutoZooms, IdsAndFields) {
    Timeline tl;
    tl.next_id = 7;
    const auto zooms = auto_zooms({press(1000), press(10000), press(20000)}, 30000, 2.5, tl);
    ASSERT_EQ(zooms.size(), 3u);
    EXPECT_EQ(zooms[0].id, 8u);
    EXPECT_EQ(zooms[1].id, 9u);
    EXPECT_EQ(zooms[2].id, 10u);
    EXPECT_EQ(tl.next_id, 10u);
    // The zooms are returned, not added; the caller has to put them into the timeline, whose
    // next_id has already moved on to the last of their ids.
    EXPECT_TRUE(tl.zooms.empty());
    for (const Zoom& z : zooms) {
        EXPECT_TRUE(z.mode.is_auto());
        EXPECT_EQ(z.scale, 2.5);
        EXPECT_EQ(z.snap_edges, 0.25);
        EXPECT_FALSE(z.instant);
        EXPECT_FALSE(z.disabled);
    }
    Timeline none;
    none.next_id = 4;
    EXPECT_TRUE(auto_zooms({}, 30000, 2, none).empty());
    EXPECT_EQ(none.next_id, 4u);
}

TEST(FocusAt, ZoomInForce) {
    const Sizes s = plain_sizes();
    const Events events({mouse(0, 100, 100)});
    Timeline tl;
    tl.zooms = {zoom(0, 5000, ZoomMode::manual({0, 0})), zoom(2000, 3000, ZoomMode::manual({1, 1}), 3)};
    // Both zooms cover 2500, and the one that starts later wins. A manual centre is a fraction of
    // the size, so {1, 1} becomes 1920 by 1080.
    EXPECT_EQ(focus_at(tl, events, s, std::nullopt, 2500).center, (Vec2{1920, 1080}));
    EXPECT_EQ(focus_at(tl, events, s, std::nullopt, 2500).scale, 3);
    EXPECT_EQ(focus_at(tl, events, s, std::nullopt, 4000).center, (Vec2{0, 0}));
    EXPECT_EQ(focus_at(tl, events, s, std::nullopt, 3000).scale, 3);  // ends are inclusive

    // Disabled zooms are ignored.
    Timeline off;
    off.zooms = {zoom(0, 5000)};
    off.zooms[0].disabled = true;
    const Focus f = focus_at(off, events, s, Vec2{300, 400}, 1000);
    EXPECT_EQ(f.center, (Vec2{300, 400}));
    EXPECT_EQ(f.scale, 1);
    EXPECT_EQ(f.snap_edges, 0.5);
    EXPECT_EQ(focus_at(off, events, s, std::nullopt, 1000).center, (Vec2{960, 540}));

    // Equal starts: the later in the list wins.
    Timeline tie;
    tie.zooms = {zoom(0, 100, ZoomMode::manual({0, 0})), zoom(0, 100, ZoomMode::manual({0.5, 0.5}))};
    EXPECT_EQ(focus_at(tie, events, s, std::nullopt, 50).center, (Vec2{960, 540}));
}

TEST(FocusAt, Modes) {
    const Sizes s = plain_sizes();
    const Events events({mouse(0, 100, 200)});
    Timeline tl;
    tl.zooms = {zoom(0, 1000, ZoomMode::manual({0.5, 0.5}), 0.5)};
    tl.zooms[0].snap_edges = 0.3;
    Focus f = focus_at(tl, events, s, Vec2{5, 5}, 10);
    EXPECT_EQ(f.center, (Vec2{960, 540}));
    EXPECT_EQ(f.scale, 1);  // below 1 acts as 1
    // A manual zoom ignores both the position passed in and its own snap_edges of 0.3.
    EXPECT_EQ(f.snap_edges, 0);

    tl.zooms[0].mode = ZoomMode::follow_mouse();
    tl.zooms[0].scale = NAN;
    f = focus_at(tl, events, s, Vec2{5, 6}, 10);
    EXPECT_EQ(f.center, (Vec2{5, 6}));
    EXPECT_EQ(f.scale, 1);
    EXPECT_EQ(f.snap_edges, 0.3);
    EXPECT_EQ(focus_at(tl, events, s, std::nullopt, 10).center, (Vec2{960, 540}));

    tl.zooms[0].mode = ZoomMode::automatic();
    // Automatic mode takes its centre from the events, not from the position passed in; with no
    // events it falls back to the middle, still leaving that position unused.
    EXPECT_EQ(focus_at(tl, events, s, Vec2{5, 6}, 10).center, (Vec2{100, 200}));
    EXPECT_EQ(focus_at(tl, Events{}, s, Vec2{5, 6}, 10).center, (Vec2{960, 540}));
}

TEST(AutoFocus, ClustersFollowTheMouse) {
    const Sizes s = plain_sizes();
    // Limits at scale 2: 0.5 * 1920 / 2 = 480 wide, 0.7 * 1080 / 2 = 378 high.
    const Events events({mouse(1000, 100, 100), mouse(1100, 150, 120),
                         mouse(1200, 120, 90), mouse(3000, 900, 500),
                         mouse(3100, 950, 520)});
    const Zoom z = zoom(500, 5000);
    EXPECT_EQ(auto_focus(z, events, s, 2000), (Vec2{125, 105}));
    // The event at 3100 is still ahead, yet the centre already counts it: the box 900..950 by
    // 500..520 covers the cluster from start to end, so the focus stays put while the cluster
    // lasts.
    EXPECT_EQ(auto_focus(z, events, s, 3000), (Vec2{925, 510}));
    EXPECT_EQ(auto_focus(z, events, s, 100), (Vec2{125, 105}));  // before every cluster: the first

    // A box that grows past the limit starts a new cluster.
    const Events wide({mouse(1000, 0, 0), mouse(1100, 480, 0),
                       mouse(1200, 481, 0)});
    // Exactly 480 wide still fits, so the centre is 240; the event at 481 would exceed the limit
    // and starts a cluster of its own.
    EXPECT_EQ(auto_focus(z, wide, s, 1150), (Vec2{240, 0}));
    EXPECT_EQ(auto_focus(z, wide, s, 1200), (Vec2{481, 0}));

    // No event inside the zoom: the last one before it, else the first.
    EXPECT_EQ(auto_focus(zoom(2000, 2500), events, s, 2200), (Vec2{120, 90}));
    EXPECT_EQ(auto_focus(zoom(0, 500), events, s, 200), (Vec2{100, 100}));
    EXPECT_EQ(auto_focus(z, Events{}, s, 200), std::nullopt);
}

TEST(Place, PansWithTheFocus) {
    const Sizes s = plain_sizes();
    auto p = place(s, Focus{{960, 540}, 2, 0.25});
    EXPECT_EQ(p.scale, 2);
    // The pan fraction is (u - snap) / (1 - 2 * snap + 0.0001), held to 0..1, where u is the
    // centre divided by the width; here (0.5 - 0.25) / 0.5001. The small addend keeps the divisor
    // from reaching zero at a snap of 0.5.
    const double q = 0.25 / 0.5001;
    EXPECT_NEAR(p.x, q * (1920 - 3840), 1e-9);
    EXPECT_NEAR(p.x, -959.8, 0.1);
    EXPECT_NEAR(p.y, q * (1080 - 2160), 1e-9);

    // Here 0.1 - 0.25 is negative, so the fraction stops at 0. For a centre at 1920 it is 0.75 /
    // 0.5001, which stops at 1 and gives the full -1920.
    p = place(s, Focus{{192, 540}, 2, 0.25});  // u = 0.1: left edges aligned
    EXPECT_EQ(p.x, 0);
    p = place(s, Focus{{1920, 540}, 2, 0.25});  // right edges aligned
    EXPECT_NEAR(p.x, -1920, 1e-9);

    // A manual zoom's margin of 0: the pan fraction is u / 1.0001.
    p = place(s, Focus{{960, 540}, 2, 0});
    EXPECT_NEAR(p.x, 0.5 / 1.0001 * -1920, 1e-9);

    // Unzoomed: the window is centred whatever the focus.
    p = place(s, Focus{{0, 0}, 1, 0.5});
    EXPECT_EQ(p.scale, 1);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);

    // With padding the scaled window is measured against the inner area.
    project::model::Style padded;
    padded.padding = 5;
    const Sizes ps(padded, 1920, 1080);
    p = place(ps, Focus{{0, 0}, 1, 0.5});
    EXPECT_EQ(p.x, 0);
    p = place(ps, Focus{{0, 0}, 2, 0.25});
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);

    // Degenerate sizes do not fail.
    place(Sizes{}, Focus{{0, 0}, 2, 0.25});
}

}  // namespace
