// The timeline edit operations, "+ Layout" and the drags: their results,
// and that each one undoes to the project before it and redoes to the edit.
#include <gtest/gtest.h>

#include "app/editor/editor_fixture.h"
#include "app/editor/overlay.h"

namespace {

using app::editor::Editor;
using app::editor::Selection;
using app::editor::SelectionKind;
using test_support::Session;
namespace model = project::model;

// Two slices 0..4000 and 5000..10000 of a 10 s recording.
model::Project two_slices() {
    auto p = test_support::plain_project(10000);
    p.timeline.slices[0].end = 4000;
    model::Slice b;
    b.id = p.timeline.take_id();
    b.start = 5000;
    b.end = 10000;
    p.timeline.slices.push_back(b);
    return p;
}

TEST(EditorEdits, EveryEditUndoesAndRedoes) {
    REQUIRE_GPU();
    struct Case {
        const char* name;
        std::function<void(Editor&)> edit;
    };
    const Case cases[] = {
        {"split", [](Editor& e) { e.seek(2000); e.split(); }},
        {"trim", [](Editor& e) {
             const auto& s = e.project.timeline.slices.at(0);
             e.apply_drag({app::timeline::DragKind::Trim, 0, s.id, 0, s.start, s.end, 600, 6000}, 300, 0, 100);
         }},
        {"move", [](Editor& e) {
             const auto z = e.project.timeline.zooms.at(0);
             e.apply_drag({app::timeline::DragKind::Zoom, 0, z.id, 1000, z.start, z.end}, 200, 0, 100);
         }},
        {"speed", [](Editor& e) { e.edit([](model::Project& p) { p.timeline.slices[0].speed = 2; }); }},
        {"delete", [](Editor& e) {
             e.selection = Selection::zoom(e.project.timeline.zooms.at(0).id);
             e.delete_selection();
         }},
        {"add zoom", [](Editor& e) { e.add_zoom(); }},
        {"add mask", [](Editor& e) { e.add_mask(); }},
        {"add callout", [](Editor& e) { e.add_callout(); }},
        {"add layout", [](Editor& e) { e.seek(1000); e.add_layout(); }},
        {"mask rectangle", [](Editor& e) {
             auto m = e.project.timeline.masks.at(0);
             auto d = app::editor::overlay::mask_drag_start(m, {0.5, 0.5});
             ASSERT_TRUE(app::editor::overlay::mask_drag_apply(d, m, {0.6, 0.55}));
             e.commit_mask(m);
         }},
        {"brush", [](Editor& e) {
             auto m = e.project.timeline.masks.at(0);
             m.kind = model::MaskKind::Brush;
             app::editor::overlay::BrushDrag d;
             ASSERT_TRUE(app::editor::overlay::brush_paint(d, m, {0.2, 0.2}));
             e.commit_mask(m);
         }},
        {"cut exposure", [](Editor& e) { e.cut_exposure({e.project.timeline.masks.at(0).id, 2000, 2500}); }},
        {"cut silences", [](Editor& e) {
             {
                 std::lock_guard lock(e.peaks->mutex);
                 e.peaks->value = app::editor::TrackPeaks{std::vector<float>(2000, 0.5f), 0.5f, 0.5f};
                 std::fill(e.peaks->value->peaks.begin() + 400, e.peaks->value->peaks.begin() + 800, 0.0f);
             }
             e.cut_silences();
         }},
    };
    for (const Case& c : cases) {
        Session s;
        auto p = test_support::plain_project(10000);
        p.timeline.zooms.push_back(model::Zoom{.id = p.timeline.take_id(), .start = 1000, .end = 3000});
        p.timeline.masks.push_back(model::Mask{.id = p.timeline.take_id(), .start = 0, .end = 9000});
        s.open(10000, p);
        s.wait_peaks();
        s.clock->advance_ms(1000);
        const auto before = s.ed->project;
        c.edit(*s.ed);
        const auto after = s.ed->project;
        EXPECT_NE(after.timeline, before.timeline) << c.name << " changed nothing";
        EXPECT_EQ(s.ed->history.undo.size(), 1u) << c.name;
        s.ed->undo();
        EXPECT_EQ(s.ed->project.timeline, before.timeline) << c.name;
        EXPECT_EQ(s.ed->project.style, before.style) << c.name;
        s.ed->redo();
        EXPECT_EQ(s.ed->project.timeline, after.timeline) << c.name;
    }
}

TEST(EditorEdits, AddZoomNearTheEndIsShorter) {
    REQUIRE_GPU();
    Session s;
    s.open(10000);
    s.ed->seek(9000);
    s.ed->add_zoom();
    ASSERT_EQ(s.ed->project.timeline.zooms.size(), 1u);
    const auto& z = s.ed->project.timeline.zooms[0];
    EXPECT_EQ(z.start, 9000);
    EXPECT_EQ(z.end, 10000);
    EXPECT_EQ(z.scale, s.ed->project.style.default_zoom);
    EXPECT_TRUE(z.mode.is_auto());
    EXPECT_EQ(z.id, s.ed->project.timeline.next_id);
    EXPECT_EQ(s.ed->selection, Selection::zoom(z.id));
}

TEST(EditorEdits, NewItemsNeverEndBeforeTheyStart) {
    REQUIRE_GPU();
    Session s;
    s.open(10000);
    const uint64_t z = s.ed->add_zoom_at(12000);
    const uint64_t m = s.ed->add_mask_at(10000);
    s.ed->add_callout_at(11000);
    EXPECT_EQ(s.ed->project.timeline.zooms.at(0).id, z);
    EXPECT_EQ(s.ed->project.timeline.zooms.at(0).end, 12000);
    EXPECT_EQ(s.ed->project.timeline.masks.at(0).id, m);
    EXPECT_EQ(s.ed->project.timeline.masks.at(0).end, 10000);
    EXPECT_EQ(s.ed->project.timeline.callouts.at(0).end, 11000);
}

TEST(EditorEdits, DefaultsOfNewItems) {
    REQUIRE_GPU();
    Session s;
    s.open(10000);
    s.ed->seek(1000);
    s.ed->add_mask();
    s.ed->add_callout();
    const auto& m = s.ed->project.timeline.masks.at(0);
    EXPECT_EQ(m.kind, model::MaskKind::Blur);
    EXPECT_EQ(m.end, 4000);
    EXPECT_EQ(m.rect, (util::geom::Rect{0.35, 0.35, 0.3, 0.3}));
    EXPECT_EQ(m.amount, 16);
    EXPECT_EQ(m.radius, 10);
    EXPECT_EQ(m.brush, 0.05);
    const auto& c = s.ed->project.timeline.callouts.at(0);
    EXPECT_EQ(c.kind, model::CalloutKind::Arrow);
    EXPECT_EQ(c.end, 4000);
    EXPECT_EQ(c.color, model::Color::rgba(0xff, 0x45, 0x5e));
    EXPECT_EQ(c.width, 7);
    EXPECT_EQ(c.rect, (util::geom::Rect{0.28, 0.32, 0.26, 0.2}));
    EXPECT_EQ(s.ed->selection, Selection::callout(c.id));
}

TEST(EditorEdits, StepNumbers) {
    REQUIRE_GPU();
    Session s;
    auto p = test_support::plain_project(10000);
    for (int i = 0; i < 2; ++i)
        p.timeline.callouts.push_back(model::Callout{.id = p.timeline.take_id(), .kind = model::CalloutKind::Step});
    p.timeline.callouts.push_back(model::Callout{.id = p.timeline.take_id(), .kind = model::CalloutKind::Box});
    s.open(10000, p);
    s.ed->add_callout();
    EXPECT_EQ(s.ed->project.timeline.callouts.back().step, 3u);
    const uint64_t id = s.ed->add_callout_at(500);
    EXPECT_EQ(s.ed->project.timeline.callouts.back().id, id);
    EXPECT_EQ(s.ed->project.timeline.callouts.back().step, 1u);
    EXPECT_EQ(s.ed->project.timeline.callouts.back().start, 500);
}

TEST(EditorEdits, SplitAndFadeFloor) {
    REQUIRE_GPU();
    Session s;
    s.open(10000, two_slices());
    // 50 ms after the second slice's start (output 4050): nothing is split,
    // but the fade floor still applies.
    s.ed->seek(4050);
    s.ed->split();
    auto& sl = s.ed->project.timeline.slices;
    ASSERT_EQ(sl.size(), 2u);
    EXPECT_EQ(sl[0].fade_in_ms, 0);  // starts at 0
    EXPECT_EQ(sl[0].fade_out_ms, 30);
    EXPECT_EQ(sl[1].fade_in_ms, 30);
    EXPECT_EQ(sl[1].fade_out_ms, 0);  // ends at E
    // A real split at output 6000 = source 7000.
    s.ed->seek(6000);
    s.ed->split();
    ASSERT_EQ(sl.size(), 3u);
    EXPECT_EQ(sl[1].end, 7000);
    EXPECT_EQ(sl[2].start, 7000);
    EXPECT_EQ(sl[2].id, s.ed->project.timeline.next_id);
    EXPECT_EQ(sl[1].fade_out_ms, 30);
    EXPECT_EQ(sl[2].fade_in_ms, 30);
    EXPECT_EQ(sl[2].fade_out_ms, 0);
    EXPECT_EQ(s.ed->history.undo.size(), 2u);
}

TEST(EditorEdits, LongerFadesStay) {
    REQUIRE_GPU();
    Session s;
    auto p = two_slices();
    p.timeline.slices[0].fade_out_ms = 200;
    s.open(10000, p);
    s.ed->seek(1000);
    s.ed->split();
    EXPECT_EQ(s.ed->project.timeline.slices[1].fade_out_ms, 200);
}

TEST(EditorEdits, DeleteOnlySliceKeepsIt) {
    REQUIRE_GPU();
    Session s;
    s.open(10000);
    s.ed->selection = Selection::slice(1);
    const auto before = s.ed->project;
    s.ed->delete_selection();
    EXPECT_EQ(s.ed->project, before);
    EXPECT_TRUE(s.ed->history.undo.empty());
    EXPECT_EQ(s.ed->selection, Selection::none());
}

TEST(EditorEdits, CutExposure) {
    REQUIRE_GPU();
    Session s;
    s.open(10000);
    s.ed->cut_exposure({42, 2000, 2500});
    const auto& sl = s.ed->project.timeline.slices;
    ASSERT_EQ(sl.size(), 2u);
    EXPECT_EQ(sl[0].end, 1900);
    EXPECT_EQ(sl[1].start, 2600);
    EXPECT_EQ(s.ed->status, "Cut 0.7 s where masked content was visible");
    EXPECT_EQ(s.ed->selection, Selection::mask(42));
    // The whole clip cannot go.
    s.ed->selection = Selection::none();
    s.ed->cut_exposure({42, 0, 10000});
    EXPECT_EQ(s.ed->status, "Couldn't cut that part (it's the whole clip)");
    EXPECT_EQ(s.ed->selection, Selection::none());
    EXPECT_EQ(s.ed->project.timeline.slices.size(), 2u);
}

TEST(EditorEdits, CutSilences) {
    REQUIRE_GPU();
    Session s;
    s.open(10000);
    s.wait_peaks();
    s.ed->cut_silences();
    EXPECT_EQ(s.ed->status, "No recorded audio to trim.");
    auto set_peaks = [&](std::vector<float> v) {
        std::lock_guard lock(s.ed->peaks->mutex);
        s.ed->peaks->value = app::editor::TrackPeaks{std::move(v), 0.5f, std::nullopt};
    };
    set_peaks(std::vector<float>(2000, 0.5f));
    s.ed->cut_silences();
    EXPECT_EQ(s.ed->status, "No silences long enough to cut.");
    // Silent 2000..4000 ms and 6000..7000 ms.
    std::vector<float> v(2000, 0.5f);
    std::fill(v.begin() + 400, v.begin() + 800, 0.0f);
    std::fill(v.begin() + 1200, v.begin() + 1400, 0.0f);
    set_peaks(v);
    s.ed->cut_silences();
    EXPECT_EQ(s.ed->status, "Cut 2.7 s of silence (2 pauses)");
    ASSERT_EQ(s.ed->project.timeline.slices.size(), 3u);
    EXPECT_EQ(s.ed->project.timeline.slices[0].end, 2080);
    EXPECT_EQ(s.ed->project.timeline.slices[1].start, 3920);
    // Again: the ranges lie inside what is already cut.
    const auto slices = s.ed->project.timeline.slices;
    s.ed->cut_silences();
    EXPECT_EQ(s.ed->project.timeline.slices, slices);
    EXPECT_EQ(s.ed->status, "Cut 0.0 s of silence (2 pauses)");
}

TEST(EditorEdits, AddLayout) {
    REQUIRE_GPU();
    Session s;
    s.open(10000, two_slices());
    const auto sel = Selection::slice(1);
    s.ed->selection = sel;
    s.ed->seek(4500);  // source 5500
    s.ed->add_layout();
    auto l = s.ed->project.timeline.layouts.at(0);
    EXPECT_EQ(l.start, 5500);
    EXPECT_EQ(l.end, 8500);
    EXPECT_EQ(l.kind, model::LayoutKind::CameraOnly);
    EXPECT_FALSE(l.camera_size);
    EXPECT_FALSE(l.camera_position);
    EXPECT_EQ(s.ed->selection, sel);
    // Near the end: shorter, never ending before it starts.
    s.ed->seek(8800);  // source 9800
    s.ed->add_layout();
    l = s.ed->project.timeline.layouts.at(1);
    EXPECT_EQ(l.start, 9800);
    EXPECT_EQ(l.end, 10000);
    EXPECT_EQ(s.ed->history.undo.size(), 2u);
}

TEST(EditorDrags, ItemEdgesAndBody) {
    REQUIRE_GPU();
    using app::timeline::DragKind;
    Session s;
    auto p = test_support::plain_project(10000);
    p.timeline.zooms.push_back(model::Zoom{.id = 5, .start = 0, .end = 400});
    p.timeline.masks.push_back(model::Mask{.id = 6, .start = 7000, .end = 9000});
    s.open(10000, p);
    const double scale = 100;  // points per second: 10 ms per point
    // A zoom ending before 500 ms cannot have its start moved.
    s.ed->apply_drag({DragKind::Zoom, 1, 5, 0, 0, 400}, 20, 0, scale);
    EXPECT_EQ(s.ed->project.timeline.zooms[0].start, 0);
    // Its end edge keeps 500 ms of length.
    s.ed->apply_drag({DragKind::Zoom, 2, 5, 300, 0, 400}, 10, 0, scale);
    EXPECT_EQ(s.ed->project.timeline.zooms[0].end, 500);
    // A mask's body dragged past the end stops with its end on the recording's end.
    s.ed->apply_drag({DragKind::Mask, 0, 6, 8000, 7000, 9000}, 990, 0, scale);
    EXPECT_EQ(s.ed->project.timeline.masks[0].start, 8000);
    EXPECT_EQ(s.ed->project.timeline.masks[0].end, 10000);
    s.ed->apply_drag({DragKind::Mask, 0, 6, 8000, 7000, 9000}, 1300, 0, scale);
    EXPECT_EQ(s.ed->project.timeline.masks[0].end, 10000);
    EXPECT_EQ(s.ed->project.timeline.masks[0].end - s.ed->project.timeline.masks[0].start, 2000);
    // One continuous drag is one undo step.
    EXPECT_EQ(s.ed->history.undo.size(), 1u);
    // Scrubbing seeks.
    s.ed->apply_drag({DragKind::Scrub}, 250, 50, scale);
    EXPECT_EQ(s.ed->playhead, 2000);
}

TEST(EditorDrags, TrimStopsAtNeighboursAndEnds) {
    REQUIRE_GPU();
    using app::timeline::DragKind;
    Session s;
    s.open(10000, two_slices());
    const double scale = 100;
    // Presses on the edges as the strip shows them: the first clip ends at
    // x 400, the second starts there and ends at x 900.
    const app::timeline::Drag last_end{DragKind::Trim, 0, 2, 0, 5000, 10000, 900, 9000};
    const app::timeline::Drag second_start{DragKind::Trim, 1, 2, 0, 5000, 10000, 400, 4000};
    // The last clip's end edge dragged far right stops at the recording's end.
    s.ed->apply_drag(last_end, 2000, 0, scale);
    EXPECT_EQ(s.ed->project.timeline.slices[1].end, 10000);
    s.ed->apply_drag(last_end, 900, 0, scale);  // back to where it went down
    EXPECT_EQ(s.ed->project.timeline.slices[1].end, 10000);
    // Its start edge dragged far left stops at the previous clip's end.
    s.ed->apply_drag(second_start, 0, 0, scale);
    EXPECT_EQ(s.ed->project.timeline.slices[1].start, 4000);
    // And dragged far right keeps 200 ms.
    s.ed->apply_drag(second_start, 5000, 0, scale);
    EXPECT_EQ(s.ed->project.timeline.slices[1].start, 9800);
    // The first clip's end edge stops at the second clip's start.
    s.ed->apply_drag({DragKind::Trim, 0, 1, 0, 0, 4000, 400, 4000}, 5000, 0, scale);
    EXPECT_EQ(s.ed->project.timeline.slices[0].end, 9800);
}

TEST(EditorDrags, TrimPastTheEdgeReachesCutTime) {
    REQUIRE_GPU();
    using app::timeline::DragKind;
    Session s;
    auto p = two_slices();
    p.timeline.slices[1].speed = 2;  // 5000..10000 plays 4000..6500
    s.open(10000, p);
    // The second clip's block starts at x = 400 points; pulling its start
    // edge 5 points left of it reaches 50 ms × 2 = 100 ms of source earlier.
    s.ed->apply_drag({DragKind::Trim, 1, 2, 0, 5000, 10000, 400, 4000}, 395, 0, 100);
    EXPECT_DOUBLE_EQ(s.ed->project.timeline.slices[1].start, 4900);
}

// A trim moves the strip under the pointer (the clip's start is the
// playback's start again); frames that repeat the pointer's position, however
// many and wherever the strip has scrolled, leave the edge where the pointer's
// offset put it.
TEST(EditorDrags, AHeldDragMovesTheEdgeByThePointersOffsetOnly) {
    REQUIRE_GPU();
    using app::timeline::DragKind;
    struct Case {
        const char* name;
        uint8_t part;
        double press_x, to_x, x0;
        double start, end;  // slice 0 afterwards
    };
    // 100 points per second: 10 ms per point.
    const Case cases[] = {
        {"start edge right", 1, 0, 20, 0, 200, 10000},
        {"start edge right, strip scrolled", 1, 0, 20, -35, 200, 10000},
        {"end edge left", 0, 1000, 930, 0, 0, 9300},
        {"end edge left and back", 0, 1000, 1000, 0, 0, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s.open(10000, test_support::plain_project(10000));
        const auto& slice = s.ed->project.timeline.slices.at(0);
        const app::timeline::Drag d{DragKind::Trim, c.part, slice.id, 0, 0, 10000, c.press_x, c.press_x * 10};
        for (int frame = 0; frame < 120; ++frame) s.ed->apply_drag(d, c.to_x, c.x0, 100);
        EXPECT_DOUBLE_EQ(s.ed->project.timeline.slices.at(0).start, c.start);
        EXPECT_DOUBLE_EQ(s.ed->project.timeline.slices.at(0).end, c.end);
        EXPECT_LE(s.ed->history.undo.size(), 1u);
    }
}

// An item dragged over a cut follows the pointer on the strip: its source
// times jump the cut away part, its length stays.
TEST(EditorDrags, AnItemBodyFollowsThePointerAcrossACut) {
    REQUIRE_GPU();
    using app::timeline::DragKind;
    Session s;
    auto p = two_slices();  // 0..4000 plays 0..4000, 5000..10000 plays 4000..9000
    p.timeline.zooms.push_back(model::Zoom{.id = 9, .start = 1000, .end = 2000});
    s.open(10000, p);
    // Grabbed at 1500 (x 150), moved 300 points right: 4500 of playback, 5500 of source.
    const app::timeline::Drag d{DragKind::Zoom, 0, 9, 1500, 1000, 2000, 150, 1500};
    for (int frame = 0; frame < 30; ++frame) s.ed->apply_drag(d, 450, 0, 100);
    EXPECT_DOUBLE_EQ(s.ed->project.timeline.zooms.at(0).start, 5000);
    EXPECT_DOUBLE_EQ(s.ed->project.timeline.zooms.at(0).end, 6000);
}

}  // namespace
