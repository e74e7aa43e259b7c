// The timeline's pointer rules, one frame at a time, without a window.
#include <gtest/gtest.h>

#include "app/editor/timeline_pointer.h"

namespace {

using namespace app::timeline;
using app::editor::Selection;
namespace model = project::model;
using engine::timemap::Link;
using engine::timemap::TimeMap;

// Two clips (0..4 s and 6..10 s of source, the cut between them), a zoom
// at 1..3 s, a mask at 7..8 s and a callout at 0.5..1.5 s, at 80 points per
// second from x = 0, y = 0.
struct Strip {
    model::Project project;
    TimeMap map;
    Layout l = layout(0, 0, 1000, 80, 8000, false, false);
    std::vector<exposure::Exposure> exposures;

    Strip() {
        auto& tl = project.timeline;
        for (auto [a, b] : {std::pair{0.0, 4000.0}, {6000.0, 10000.0}}) {
            model::Slice s;
            s.id = tl.take_id();
            s.start = a;
            s.end = b;
            tl.slices.push_back(s);
        }
        model::Zoom z;
        z.id = tl.take_id();  // 3
        z.start = 1000;
        z.end = 3000;
        tl.zooms.push_back(z);
        model::Mask m;
        m.id = tl.take_id();  // 4
        m.start = 7000;
        m.end = 8000;
        tl.masks.push_back(m);
        model::Callout c;
        c.id = tl.take_id();  // 5
        c.start = 500;
        c.end = 1500;
        tl.callouts.push_back(c);
        map.links = {Link{0, 4000, 0, 4000, 1, 0}, Link{4000, 8000, 6000, 10000, 1, 1}};
    }

    Outcome frame(const Input& in, Selection sel = {}, std::optional<Drag> active = std::nullopt) const {
        const auto bs = blocks(l, project, map, sel);
        const auto ws = warnings(exposures, map);
        return interact(l, bs, ws, project, map, sel, active, in);
    }
};

Input click_at(Vec2 p) {
    Input in;
    in.pointer = p;
    in.press = p;
    in.clicked = true;
    return in;
}

Input drag_from(Vec2 press, Vec2 now) {
    Input in;
    in.pointer = now;
    in.press = press;
    in.drag_started = true;
    in.dragging = true;
    return in;
}

TEST(TimelinePointer, TrimStartsAtTheEdgeWherePressedNotWhereTheThresholdWasPassed) {
    Strip s;
    // The first clip's end edge is at x(4000) − 1 = 319; the drag is noticed
    // 6 points further left, outside the edge zone.
    const double y = s.l.clips().centre();
    auto out = s.frame(drag_from({318, y}, {312 - 6, y}));
    ASSERT_TRUE(out.drag);
    // It keeps the slice's span and where the button went down.
    EXPECT_EQ(*out.drag, (Drag{DragKind::Trim, 0, 1, 0, 0, 4000, 318, 318 * 12.5}));
    EXPECT_TRUE(out.apply);
    EXPECT_TRUE(out.selection.is_none());  // a trim leaves the selection
    EXPECT_FALSE(out.seek);
    // The start edge of the second clip (x 321) is part 1.
    out = s.frame(drag_from({323, y}, {340, y}));
    ASSERT_TRUE(out.drag);
    EXPECT_EQ(out.drag->part, 1);
    EXPECT_EQ(out.drag->id, 2u);
}

TEST(TimelinePointer, PressingOnAClipBodyStartsNothingAndAClickSelectsIt) {
    Strip s;
    const double y = s.l.clips().centre();
    auto out = s.frame(drag_from({150, y}, {180, y}));
    EXPECT_FALSE(out.drag);
    EXPECT_FALSE(out.seek);  // no scrub either
    out = s.frame(click_at({150, y}));
    EXPECT_EQ(out.selection, Selection::slice(1));
    EXPECT_FALSE(out.seek);  // the clips row never moves the playhead
}

TEST(TimelinePointer, ItemDragsRecordGrabAndSpanAndSelect) {
    Strip s;
    const double y = s.l.zoom().centre();
    // Zoom block 81..239: its body.
    auto out = s.frame(drag_from({160, y}, {200, y}));
    ASSERT_TRUE(out.drag);
    EXPECT_EQ(*out.drag, (Drag{DragKind::Zoom, 0, 3, 2000, 1000, 3000, 160, 2000}));
    EXPECT_EQ(out.selection, Selection::zoom(3));
    // A mask in the second clip: grab is the source time (cut skipped).
    const double my = s.l.masks().centre();
    out = s.frame(drag_from({s.l.x(5000) + 2, my}, {s.l.x(5000) + 40, my}));
    ASSERT_TRUE(out.drag);
    EXPECT_EQ(out.drag->kind, DragKind::Mask);
    EXPECT_EQ(out.drag->part, 1);
    EXPECT_DOUBLE_EQ(out.drag->grab, 7025);
    // A drag kept from the last frame applies and ends with the release.
    Input hold;
    hold.pointer = Vec2{260, y};
    hold.dragging = true;
    out = s.frame(hold, Selection::zoom(3), Drag{DragKind::Zoom, 0, 3, 2000, 1000, 3000});
    EXPECT_TRUE(out.apply);
    ASSERT_TRUE(out.drag);
    Input up;
    up.pointer = Vec2{260, y};
    up.drag_stopped = true;
    out = s.frame(up, Selection::zoom(3), Drag{DragKind::Zoom, 0, 3, 2000, 1000, 3000});
    EXPECT_FALSE(out.drag);
    EXPECT_FALSE(out.apply);
}

TEST(TimelinePointer, EdgesShowTheResizeCursorAndChipsTheHand) {
    Strip s;
    Input hover;
    hover.pointer = Vec2{82, s.l.zoom().centre()};
    EXPECT_EQ(s.frame(hover).cursor, Cursor::ResizeEW);
    hover.pointer = Vec2{150, s.l.zoom().centre()};
    EXPECT_EQ(s.frame(hover).cursor, Cursor::None);
    s.exposures = {{4, 7200, 7800}};
    s.l = layout(0, 0, 1000, 80, 8000, true, false);
    const auto chip = chip_rect(s.l, warnings(s.exposures, s.map)[0]);
    hover.pointer = Vec2{chip.x0 + 5, chip.y0 + 5};
    EXPECT_EQ(s.frame(hover).cursor, Cursor::Hand);
    // A click on a chip cuts its exposure and does nothing else.
    auto out = s.frame(click_at(*hover.pointer), Selection::zoom(3));
    EXPECT_EQ(out.cut, s.exposures[0]);
    EXPECT_FALSE(out.seek);
    EXPECT_EQ(out.selection, Selection::zoom(3));
}

TEST(TimelinePointer, BackgroundClicksSeekAndDeselectByRow) {
    Strip s;
    const struct {
        const char* where;
        double y;
        Selection before;
        std::optional<double> seek;
        Selection after;
    } cases[] = {
        {"ruler keeps the selection", 10, Selection::mask(4), 5000, Selection::mask(4)},
        {"empty zoom row, nothing selected", s.l.zoom().centre(), {}, 5000, {}},
        {"empty zoom row, a mask selected", s.l.zoom().centre(), Selection::mask(4), std::nullopt, Selection::mask(4)},
        {"empty callouts row, a zoom selected", s.l.callouts().centre(), Selection::zoom(3), std::nullopt,
         Selection::zoom(3)},
        {"below the rows", s.l.callouts().bottom + 4, Selection::zoom(3), 5000, {}},
        {"between rows", s.l.clips().bottom + 3, Selection::zoom(3), 5000, {}},
    };
    for (const auto& c : cases) {
        // x 400 is at 5 s, clear of every block.
        auto out = s.frame(click_at({400, c.y}), c.before);
        EXPECT_EQ(out.seek, c.seek) << c.where;
        EXPECT_EQ(out.selection, c.after) << c.where;
        EXPECT_FALSE(out.drag) << c.where;
    }
}

TEST(TimelinePointer, PressingOnTheRulerScrubs) {
    Strip s;
    auto out = s.frame(drag_from({100, 8}, {130, 40}), Selection::mask(4));
    ASSERT_TRUE(out.drag);
    EXPECT_EQ(out.drag->kind, DragKind::Scrub);
    EXPECT_EQ(out.seek, 1625);  // the pointer's time now
    EXPECT_TRUE(out.apply);
    EXPECT_EQ(out.selection, Selection::mask(4));
}

TEST(TimelinePointer, DoubleClicksAddOnEmptySpotsOnly) {
    Strip s;
    auto dbl = [](Vec2 p) {
        Input in;
        in.pointer = p;
        in.press = p;
        in.double_clicked = true;
        return in;
    };
    // Zoom row, clear of the zoom (x 81..239): a zoom at the source time.
    auto out = s.frame(dbl({400, s.l.zoom().centre()}));
    EXPECT_EQ(out.add, (Add{Add::Kind::Zoom, 7000}));
    out = s.frame(dbl({200, s.l.zoom().centre()}));
    EXPECT_FALSE(out.add);
    // Masks row: inside the mask's span (x 400..480) adds nothing, whatever the lane.
    out = s.frame(dbl({450, s.l.masks().top + 1}));
    EXPECT_FALSE(out.add);
    out = s.frame(dbl({600, s.l.masks().centre()}));
    EXPECT_EQ(out.add, (Add{Add::Kind::Mask, 9500}));
    out = s.frame(dbl({600, s.l.callouts().centre()}));
    EXPECT_EQ(out.add, (Add{Add::Kind::Callout, 9500}));
    // The clips row adds nothing.
    out = s.frame(dbl({600, s.l.clips().centre()}));
    EXPECT_FALSE(out.add);
}

TEST(TimelinePointer, ClicksOnALayoutRangeSelectItWithoutSeeking) {
    Strip s;
    model::LayoutRange r;
    r.id = s.project.timeline.take_id();
    r.start = 2000;
    r.end = 3000;
    s.project.timeline.layouts.push_back(r);
    s.l = layout(0, 0, 1000, 80, 8000, false, true);
    auto out = s.frame(click_at({200, s.l.camera_row().centre()}));
    EXPECT_EQ(out.selection, Selection::layout(r.id));
    EXPECT_FALSE(out.seek);
}

TEST(TimelinePointer, NothingHappensWithoutAPointer) {
    Strip s;
    Input in;
    in.clicked = true;
    in.drag_stopped = true;
    auto out = s.frame(in, Selection::zoom(3), Drag{DragKind::Scrub});
    EXPECT_FALSE(out.seek);
    EXPECT_FALSE(out.drag);
    EXPECT_EQ(out.selection, Selection::zoom(3));
}

}  // namespace
