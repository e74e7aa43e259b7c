// The preview overlays drawn headless over a real editing session's frame
// description, driven with scripted pointer input: moving and drawing
// masks, painting brush masks, moving arrows' ends and boxes, the pointer
// shapes, undo, and goldens of the outlines and handles. The toolkit
// floors pointer positions to whole points, so positions compare within
// about a point (0.006 of the frame).
#include "app/editor/overlay_view.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/editor/overlay.h"
#include "editor_fixture.h"
#include "test_support/golden.h"
#include "test_support/headless_gui.h"

namespace {

namespace model = project::model;
namespace ov = app::editor::overlay;
using app::editor::Selection;

const ImVec2 kMin{20, 20}, kMax{660, 380};  // the preview rectangle, 640 × 360 points
constexpr double kTol = 0.006;

class Overlay : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_GPU(); }

    void open(model::Project p, Selection selected, bool dark = true, bool with_frame = true) {
        s.open(10000, std::move(p));
        s.ed->selection = selected;
        if (with_frame) {
            // A frame the preview delivered, taken as the window shows it.
            s.ed->preview->draw(0, 640, 360);
            ASSERT_TRUE(s.ed->preview->wait_frame(60000));
            ASSERT_TRUE(s.ed->preview->take());
        }
        gui = std::make_unique<test_support::HeadlessGui>(ImVec2{680, 400}, dark);
        pass();
    }

    // One pass of the central area: a stand-in picture, the preview widget
    // and the overlay of the selected item.
    void pass() {
        gui->pass([&] {
            ImDrawList* dl = ImGui::GetWindowDrawList();
            dl->AddRectFilled(kMin, kMax, IM_COL32(70, 70, 74, 255));
            const auto r = app::editor::interact("preview", kMin, kMax);
            const app::editor::window::Box box{{kMin.x, kMin.y}, {kMax.x, kMax.y}};
            auto& t = s.ed->project.timeline;
            if (s.ed->selection.kind == app::editor::SelectionKind::Mask) {
                for (const auto& m : t.masks)
                    if (m.id == s.ed->selection.id) app::editor::mask_on_preview(*s.ed, dl, box, r, m);
            } else if (s.ed->selection.kind == app::editor::SelectionKind::Callout) {
                for (const auto& c : t.callouts)
                    if (c.id == s.ed->selection.id)
                        app::editor::callout_on_preview(*s.ed, dl, box, r, c);
            }
            crosshair = app::editor::take_crosshair();
        });
    }

    ov::View view() const {
        return ov::View::of(s.ed->preview->scene().sizes, *s.ed->preview->last_frame(),
                            {kMin.x, kMin.y, double(kMax.x - kMin.x), double(kMax.y - kMin.y)});
    }
    // A point of the recording (normalised) on the preview.
    ImVec2 on(double x, double y) const {
        const auto p = ov::to_preview(view(), {x, y});
        return {float(p.x), float(p.y)};
    }

    void move(ImVec2 p) {
        gui->point(p);
        pass();
    }
    void drag(ImVec2 from, ImVec2 to, int steps = 8) {
        move(from);
        gui->mouse_down = true;
        pass();
        for (int i = 1; i <= steps; ++i)
            move({from.x + (to.x - from.x) * float(i) / float(steps), from.y + (to.y - from.y) * float(i) / float(steps)});
        gui->mouse_down = false;
        pass();
    }

    const model::Mask& mask() const { return s.ed->project.timeline.masks.at(0); }
    const model::Callout& callout() const { return s.ed->project.timeline.callouts.at(0); }

    test_support::Session s;
    std::unique_ptr<test_support::HeadlessGui> gui;
    bool crosshair = false;
};

model::Project with_mask(model::MaskKind kind = model::MaskKind::Blur) {
    auto p = test_support::plain_project(10000);
    model::Mask m;
    m.id = p.timeline.take_id();
    m.end = 5000;
    m.kind = kind;
    p.timeline.masks.push_back(m);
    return p;
}

model::Project with_callout(model::CalloutKind kind) {
    auto p = test_support::plain_project(10000);
    model::Callout c;
    c.id = p.timeline.take_id();
    c.end = 5000;
    c.kind = kind;
    p.timeline.callouts.push_back(c);
    return p;
}

TEST_F(Overlay, TheMappingPlacesTheMaskOnTheShownFrame) {
    open(with_mask(), Selection::mask(2));
    // The frame's screen window fills part of the output: corners land inside the preview.
    const ImVec2 a = on(0, 0), b = on(1, 1);
    EXPECT_GE(a.x, kMin.x);
    EXPECT_LE(b.x, kMax.x);
    EXPECT_LT(a.x, b.x);
    const auto back = ov::to_recording(view(), {on(0.35, 0.35).x, on(0.35, 0.35).y});
    EXPECT_NEAR(back.x, 0.35, 1e-6);
    EXPECT_NEAR(back.y, 0.35, 1e-6);
}

TEST_F(Overlay, DraggingInsideMovesTheMaskStopsAtTheEdgeAndIsOneUndoStep) {
    open(with_mask(), Selection::mask(2));
    drag(on(0.5, 0.5), on(0.6, 0.45));
    EXPECT_NEAR(mask().rect.x, 0.45, kTol);
    EXPECT_NEAR(mask().rect.y, 0.30, kTol);
    EXPECT_DOUBLE_EQ(mask().rect.w, 0.3);
    s.ed->undo();
    EXPECT_DOUBLE_EQ(mask().rect.x, 0.35);
    EXPECT_TRUE(s.ed->history.undo.empty());

    // Far past the right edge: the mask stops at it.
    s.clock->advance_ms(1000);
    drag(on(0.5, 0.5), {kMax.x + 200, on(0.5, 0.5).y});
    EXPECT_NEAR(mask().rect.x, 0.7, 1e-9);
    EXPECT_NEAR(mask().rect.y, 0.35, kTol);
}

// A drag held still for a long time (many frames, seconds of the clock)
// leaves the mask where the pointer's offset put it, for a move and for a
// new rectangle alike.
TEST_F(Overlay, ADragHeldStillLeavesTheMaskWhereThePointerPutIt) {
    open(with_mask(), Selection::mask(2));
    for (const bool inside : {true, false}) {
        SCOPED_TRACE(inside ? "move" : "new rectangle");
        s.clock->advance_ms(1000);
        const ImVec2 from = inside ? on(0.5, 0.5) : on(0.9, 0.9), to = inside ? on(0.6, 0.45) : on(0.8, 0.7);
        move(from);
        gui->mouse_down = true;
        pass();
        for (int i = 1; i <= 8; ++i) move({from.x + (to.x - from.x) * float(i) / 8, from.y + (to.y - from.y) * float(i) / 8});
        const auto placed = mask().rect;
        for (int i = 0; i < 120; ++i) {
            s.clock->advance_ms(1000.0 / 60);
            pass();
        }
        EXPECT_EQ(mask().rect, placed);
        gui->mouse_down = false;
        pass();
        EXPECT_EQ(mask().rect, placed);
    }
    EXPECT_NEAR(mask().rect.x, 0.8, kTol);
    EXPECT_NEAR(mask().rect.w, 0.1, kTol);
}

TEST_F(Overlay, DraggingOutsideDrawsANewRectangleAndAClickChangesNothing) {
    open(with_mask(), Selection::mask(2));
    // From lower right to upper left: stored with a positive size.
    drag(on(0.9, 0.9), on(0.75, 0.8));
    EXPECT_NEAR(mask().rect.x, 0.75, kTol);
    EXPECT_NEAR(mask().rect.y, 0.8, kTol);
    EXPECT_NEAR(mask().rect.w, 0.15, kTol);
    EXPECT_NEAR(mask().rect.h, 0.1, kTol);

    const auto before = s.ed->project.timeline;
    s.clock->advance_ms(1000);
    drag(on(0.1, 0.1), on(0.1, 0.1), 1);
    EXPECT_EQ(s.ed->project.timeline, before);
}

TEST_F(Overlay, ThePointerIsTheMoveCursorOverTheMaskAndACrosshairElsewhere) {
    open(with_mask(), Selection::mask(2));
    move(on(0.5, 0.5));
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_ResizeAll);
    EXPECT_FALSE(crosshair);
    move(on(0.1, 0.1));
    EXPECT_TRUE(crosshair);
}

TEST_F(Overlay, ASlowBrushStrokeAddsADabOnlyEachTimeThePointerHasMovedMoreThanAThirdOfTheBrush) {
    open(with_mask(model::MaskKind::Brush), Selection::mask(2));
    // Brush 0.05: dabs every more than 0.0175 of the width. Steps of 0.005 from 0.2 to 0.3.
    const ImVec2 from = on(0.2, 0.5), to = on(0.3, 0.5);
    drag(from, to, 20);
    const auto& dabs = mask().dabs;
    ASSERT_GE(dabs.size(), 4u);
    ASSERT_LE(dabs.size(), 6u);
    for (std::size_t i = 1; i < dabs.size(); ++i) {
        EXPECT_GT(dabs[i][0] - dabs[i - 1][0], 0.35f * 0.05f);
        EXPECT_LT(dabs[i][0] - dabs[i - 1][0], 0.35f * 0.05f + 0.006f);
        EXPECT_FLOAT_EQ(dabs[i][2], 0.05f);
    }
    s.ed->undo();
    EXPECT_TRUE(mask().dabs.empty());
}

TEST_F(Overlay, AnArrowGrabbedNearItsStartMovesOnlyTheStart) {
    open(with_callout(model::CalloutKind::Arrow), Selection::callout(2));
    const auto c0 = callout().rect;
    const ImVec2 start = on(c0.x, c0.y);
    drag({start.x + 4, start.y + 3}, on(0.1, 0.1));
    const auto c = callout().rect;
    // The end (x + w, y + h) stays put.
    EXPECT_NEAR(c.x + c.w, c0.x + c0.w, 1e-9);
    EXPECT_NEAR(c.y + c.h, c0.y + c0.h, 1e-9);
    EXPECT_LT(c.x, 0.15);
}

TEST_F(Overlay, BoxesAreStoredWithPositiveSizesAndArrowsKeepTheirDirection) {
    for (auto kind : {model::CalloutKind::Box, model::CalloutKind::Arrow}) {
        SCOPED_TRACE(kind == model::CalloutKind::Box ? "box" : "arrow");
        open(with_callout(kind), Selection::callout(2));
        drag(on(0.9, 0.9), on(0.7, 0.75));
        const auto c = callout().rect;
        if (kind == model::CalloutKind::Box) {
            EXPECT_NEAR(c.x, 0.7, kTol);
            EXPECT_NEAR(c.w, 0.2, kTol);
            EXPECT_NEAR(c.h, 0.15, kTol);
        } else {
            EXPECT_NEAR(c.x, 0.9, kTol);
            EXPECT_NEAR(c.w, -0.2, kTol);
            EXPECT_NEAR(c.h, -0.15, kTol);
        }
    }
}

TEST_F(Overlay, NothingIsDrawnOrEditedWithoutAFrame) {
    open(with_mask(), Selection::mask(2), true, false);
    const auto before = s.ed->project.timeline;
    drag({340, 200}, {400, 240});
    EXPECT_EQ(s.ed->project.timeline, before);
}

TEST_F(Overlay, GoldenPicturesOfTheOutlinesAndHandles) {
    struct Case {
        const char* name;
        model::Project project;
        bool dark;
    };
    auto arrow = with_callout(model::CalloutKind::Arrow);
    auto box = with_callout(model::CalloutKind::Box);
    box.timeline.callouts[0].rect = {0.55, 0.6, 0.3, 0.25};
    auto brush = with_mask(model::MaskKind::Brush);
    for (float x = 0.2f; x < 0.6f; x += 0.02f) brush.timeline.masks[0].dabs.push_back({x, 0.4f + x / 4, 0.05f});
    const Case cases[] = {{"editor/overlay-mask", with_mask(), true},
                          {"editor/overlay-arrow-light", arrow, false},
                          {"editor/overlay-box", box, true},
                          {"editor/overlay-brush", brush, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool is_mask = !c.project.timeline.masks.empty();
        open(c.project, is_mask ? Selection::mask(2) : Selection::callout(2), c.dark);
        pass();
        const auto pic = gui->picture();
        EXPECT_TRUE(test_support::matches_golden(c.name, test_support::Rgba{pic.width, pic.height, pic.px}));
    }
}

}  // namespace
