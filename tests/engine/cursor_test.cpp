/*
 * Checks where the cursor is, how it looks and which click effects run at a given source time.
 * Events sorts the raw mouse events and picks out buttons and presses; CursorModel answers from
 * them together with the style, the slices and the kept range, while the click effects need the
 * events alone. The tests ask for times out of sequence, so an answer must not depend on earlier
 * questions.
 */
#include "engine/cursor.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/timemap.h"
#include "../test_support/events.h"

namespace {

using engine::cursor::circle_effects;
using engine::cursor::CursorModel;
using engine::cursor::ripple_effects;
using engine::events::Events;
using util::geom::Vec2;
using util::spring::SpringConfig;
using project::model::CursorStyle;
using project::model::Slice;
using project::recording::MouseEvent;
using project::recording::MouseKind;

using test_support::mouse;

using Fade = std::array<double, 3>;
// What fade() gives for a hidden cursor. The first number is the opacity and the second the scale,
// which is the same 0.8 as for a pressed button.
constexpr Fade kHidden{0, 0.8, 5};

// Holds the inputs of a CursorModel, with a kept range of 0 to 10 s unless a test changes it.
// After changing a field, call model() again, as the tests do.
struct Fixture {
    Events events;
    CursorStyle style;
    std::vector<Slice> slices;
    double range_start = 0, range_end = 10000;
    CursorModel model() const { return CursorModel{events, style, slices, range_start, range_end}; }
};

TEST(Events, SortedStablyWithButtonAndPressLists) {
    // The input is out of order on purpose. -0.0 and 0.0 compare equal, so those two must keep
    // their order as well. A drag counts as neither a button event nor a press.
    const Events e({mouse(300, 3, 0, MouseKind::Up), mouse(100, 1, 0), mouse(200, 2, 0, MouseKind::Down),
                    mouse(100, 11, 0, MouseKind::Drag), mouse(-0.0, 5, 0), mouse(0.0, 6, 0)});
    ASSERT_EQ(e.all.size(), 6u);
    EXPECT_EQ(e.all[0].x, 5);
    EXPECT_EQ(e.all[1].x, 6);
    EXPECT_EQ(e.all[2].x, 1);  // equal times keep their recorded order
    EXPECT_EQ(e.all[3].x, 11);
    EXPECT_EQ(e.all[5].x, 3);
    ASSERT_EQ(e.buttons.size(), 2u);
    EXPECT_EQ(e.buttons[0].kind, MouseKind::Down);
    EXPECT_EQ(e.buttons[1].kind, MouseKind::Up);
    ASSERT_EQ(e.presses.size(), 1u);
    EXPECT_EQ(e.presses[0].t, 200);
}

TEST(Events, PressesInIsInclusive) {
    const Events e({mouse(1000, 0, 0, MouseKind::Down)});
    // The window starts 450 ms back, as for the click circles: the press at 1000 is inside at 1450
    // and outside at 1451.
    EXPECT_EQ(e.presses_in(1450 - 450, 1450).size(), 1u);
    EXPECT_EQ(e.presses_in(1451 - 450, 1451).size(), 0u);
    EXPECT_EQ(e.presses_in(999, 999).size(), 0u);
}

TEST(Cursor, LookAheadToTheNextButtonEvent) {
    // A release draws the cursor ahead just as a press does.
    for (MouseKind kind : {MouseKind::Down, MouseKind::Up}) {
        Fixture f;
        f.events = Events({mouse(0, 10, 10), mouse(1400, 500, 600, kind)});
        const CursorModel m = f.model();
        // The button event is 400 ms ahead and within reach, so its position is already the
        // target. At 899 it is 501 ms ahead, and the last move still counts.
        EXPECT_EQ(m.target(1000), (Vec2{500, 600}));
        EXPECT_EQ(m.spring(1000), (SpringConfig{530, 40, 1}));
        EXPECT_EQ(m.target(899), (Vec2{10, 10}));
        EXPECT_EQ(m.spring(899), (SpringConfig{470, 70, 3}));  // the style's smoothing
    }
}

TEST(Cursor, WithoutSmoothingItJumps) {
    Fixture f;
    f.style.smoothing.reset();
    f.events = Events({mouse(0, 10, 10), mouse(1400, 500, 600, MouseKind::Down)});
    const CursorModel m = f.model();
    EXPECT_EQ(m.target(1000), (Vec2{10, 10}));
    // {1, 1, 0} is the spring for no smoothing; a raw slice gives the same one.
    EXPECT_EQ(m.spring(1000), (SpringConfig{1, 1, 0}));
}

TEST(Cursor, RawSliceHasNoLookAhead) {
    Fixture f;
    f.events = Events({mouse(0, 10, 10), mouse(1400, 500, 600, MouseKind::Down)});
    Slice raw;
    raw.start = 0;
    raw.end = 5000;
    raw.no_smoothing = true;
    f.slices = {raw};
    const CursorModel m = f.model();
    EXPECT_EQ(m.target(1000), (Vec2{10, 10}));
    EXPECT_EQ(m.spring(1000), (SpringConfig{1, 1, 0}));
}

TEST(Cursor, DragsFollowAStifferSpring) {
    Fixture f;
    f.events = Events({mouse(0, 10, 10, MouseKind::Drag), mouse(100, 20, 20, MouseKind::Drag), mouse(5000, 0, 0)});
    // The latest event at 200 is a drag. By 6000 a plain move has followed, and the style's
    // smoothing is back.
    EXPECT_EQ(f.model().spring(200), (SpringConfig{1000, 40, 1}));
    EXPECT_EQ(f.model().spring(6000), (SpringConfig{470, 70, 3}));
}

TEST(Cursor, BeforeTheFirstEvent) {
    Fixture f;
    f.events = Events({mouse(3000, 7, 8), mouse(4000, 9, 9)});
    // Before the first event its position is used in advance, so a target exists from the start.
    // Without events there is none.
    EXPECT_EQ(f.model().target(100), (Vec2{7, 8}));
    EXPECT_EQ(Fixture{}.model().target(100), std::nullopt);
}

TEST(Cursor, PressedScale) {
    Fixture f;
    f.events = Events({mouse(0, 0, 0), mouse(1000, 0, 0, MouseKind::Down), mouse(1500, 0, 0, MouseKind::Up)});
    const CursorModel m = f.model();
    // The cursor shrinks 130 ms ahead of the press: 1000 - 130 = 870.
    EXPECT_EQ(m.fade(870), (Fade{1, 0.8, 0}));
    EXPECT_EQ(m.fade(869), (Fade{1, 1, 0}));
    EXPECT_EQ(m.fade(1200), (Fade{1, 0.8, 0}));  // held between press and release
    EXPECT_EQ(m.fade(1600), (Fade{1, 1, 0}));
}

TEST(Cursor, IdleHiding) {
    Fixture f;
    f.style.hide_idle_ms = 2000;
    f.events = Events({mouse(1000, 0, 0), mouse(3000, 0, 0), mouse(5300, 0, 0)});
    const CursorModel m = f.model();
    EXPECT_EQ(m.fade(3000 + 2000), (Fade{1, 1, 0}));  // exactly the idle time: still shown
    EXPECT_EQ(m.fade(3000 + 2100), (Fade{1, 1, 0}));  // an event 200 ms ahead
    Fixture g;
    g.style.hide_idle_ms = 2000;
    g.events = Events({mouse(1000, 0, 0), mouse(3000, 0, 0), mouse(5400, 0, 0)});
    // Idle for 2100 ms, and the next event is 300 ms away.
    EXPECT_EQ(g.model().fade(5100), kHidden);  // nothing within 250 ms ahead
    EXPECT_EQ(g.model().fade(5150), kHidden);  // 250 ms ahead is too late
    // 5400 - 5160 = 240 ms, so the cursor is back shortly before it moves.
    EXPECT_EQ(g.model().fade(5160), (Fade{1, 1, 0}));

    Fixture late;
    late.style.hide_idle_ms = 2000;
    late.events = Events({mouse(5000, 0, 0)});
    // Before the first event the cursor is hidden, even 100 ms ahead of it: the 250 ms look-ahead
    // does not apply there.
    EXPECT_EQ(late.model().fade(1000), kHidden);
    EXPECT_EQ(late.model().fade(4900), kHidden);
    EXPECT_EQ(late.model().fade(5000), (Fade{1, 1, 0}));
    // An idle time of 0 turns the hiding off.
    late.style.hide_idle_ms = 0;
    EXPECT_EQ(late.model().fade(1000), (Fade{1, 1, 0}));
}

TEST(Cursor, HiddenSlice) {
    Fixture f;
    f.events = Events({mouse(0, 0, 0)});
    Slice s;
    s.start = 100;
    s.end = 200;
    s.hide_cursor = true;
    f.slices = {s};
    EXPECT_EQ(f.model().fade(150), kHidden);
    EXPECT_EQ(f.model().fade(250), (Fade{1, 1, 0}));
}

TEST(Cursor, LoopReturnsToTheStart) {
    Fixture f;
    f.style.loop_ms = 1000;
    f.style.freeze_ms = 3000;  // the loop wins
    f.events = Events({mouse(0, 10, 20), mouse(8000, 300, 300), mouse(9500, 400, 400)});
    const CursorModel m = f.model();
    const auto h = m.held();
    ASSERT_TRUE(h.has_value());
    // This is range_end - loop_ms = 10000 - 1000; the freeze would have given 7000.
    EXPECT_EQ(h->from, 9000);
    EXPECT_EQ(m.target(9000), (Vec2{300, 300}));
    // The hold begins just after its start time: at 9000 itself the cursor is still at its
    // recorded place.
    EXPECT_EQ(m.target(9000.5), (Vec2{10, 20}));
    EXPECT_EQ(m.fade(9600), (Fade{1, 1, 0}));
}

TEST(Cursor, FreezeHoldsTheLastPosition) {
    Fixture f;
    f.style.freeze_ms = 3000;
    f.style.smoothing.reset();
    f.events = Events({mouse(0, 10, 20), mouse(6000, 300, 300), mouse(8000, 400, 400)});
    const CursorModel m = f.model();
    const auto h = m.held();
    ASSERT_TRUE(h.has_value());
    // 10000 - 3000 = 7000. The held position comes from the event at 6000, the last one before the
    // hold, and the event at 8000 is ignored.
    EXPECT_EQ(h->from, 7000);
    EXPECT_EQ(h->position, (Vec2{300, 300}));
    EXPECT_EQ(m.target(9000), (Vec2{300, 300}));
    f.style.freeze_ms = 0;
    EXPECT_FALSE(f.model().held().has_value());
    EXPECT_FALSE(Fixture{}.model().held().has_value());
}

TEST(Cursor, KeptRange) {
    Slice a, b;
    a.start = 2000;
    a.end = 4000;
    b.start = 500;
    b.end = 9000;
    const auto map = engine::timemap::TimeMap::from_slices({a, b}, 8000);
    // The range runs from the earliest start to the latest end, whatever the order of the slices,
    // and the end of 9000 is cut to the duration of 8000.
    EXPECT_EQ(CursorModel::kept_range(map, 8000), (std::pair<double, double>{500, 8000}));
    EXPECT_EQ(CursorModel::kept_range(engine::timemap::TimeMap{}, 8000), (std::pair<double, double>{0, 0}));
}

TEST(ClickEffects, CircleGrowsAndFades) {
    const Events e({mouse(1000, 5, 6, MouseKind::Down)});
    EXPECT_TRUE(circle_effects(e, 1000).empty());  // no step taken yet
    const auto early = circle_effects(e, 1060);
    ASSERT_EQ(early.size(), 1u);
    EXPECT_EQ(early[0].x, 5);
    EXPECT_EQ(early[0].y, 6);
    EXPECT_NEAR(early[0].progress, 60.0 / 450, 1e-12);
    // Opacity, scale and blur are animated, so the test checks bounds and directions and not exact
    // values.
    EXPECT_GT(early[0].opacity, 0.3);
    EXPECT_LT(early[0].opacity, 1);
    EXPECT_GT(early[0].scale, 0.2);
    EXPECT_EQ(early[0].blur, 0);
    const auto later = circle_effects(e, 1200);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_GT(later[0].scale, early[0].scale);
    EXPECT_GT(later[0].blur, 0);
    EXPECT_LT(later[0].opacity, early[0].opacity);
    // Faded out well before the end of its 450 ms window.
    EXPECT_TRUE(circle_effects(e, 1450).empty());
    EXPECT_TRUE(circle_effects(e, 1451).empty());

    const Events two({mouse(1000, 1, 0, MouseKind::Down), mouse(1300, 2, 0, MouseKind::Down),
                      mouse(1350, 3, 0, MouseKind::Up)});
    const auto both = circle_effects(two, 1400);
    ASSERT_EQ(both.size(), 1u);  // the older press has faded
    EXPECT_EQ(both[0].x, 2);
}

TEST(ClickEffects, Ripple) {
    const Events e({mouse(1000, 5, 6, MouseKind::Down)});
    const auto r = ripple_effects(e, 1125);
    ASSERT_EQ(r.size(), 1u);
    // A ripple lasts 250 ms, so 125 ms is half of it; 1250 is still included and 1251 is not.
    EXPECT_EQ(r[0].progress, 0.5);
    EXPECT_EQ(r[0].opacity, 0.5);
    EXPECT_EQ(r[0].scale, 0.5);
    EXPECT_EQ(r[0].blur, 0);
    ASSERT_EQ(ripple_effects(e, 1250).size(), 1u);
    EXPECT_EQ(ripple_effects(e, 1250)[0].progress, 1);
    EXPECT_TRUE(ripple_effects(e, 1251).empty());
    EXPECT_TRUE(ripple_effects(e, 999).empty());
}

}  // namespace
