// The selected-item panels in a 320-point side panel over an editing
// session: kind switches, defaults, deletes and "Done".
#include "app/inspector/selected.h"

#include <gtest/gtest.h>

#include "app/inspector/panel_fixture.h"

namespace {

namespace model = project::model;
namespace ins = app::inspector;
using app::editor::Selection;
using app::editor::SelectionKind;
using test_support::PanelHost;

// Points into the list itself, so the result holds only until the list changes or is replaced.
// Null means that no item has the id; the tests use that to show that a delete took place.
template <typename T>
T* find(std::vector<T>& list, uint64_t id) {
    for (auto& item : list)
        if (item.id == id) return &item;
    return nullptr;
}

// Erases by id, and leaves the list as it is when nothing matches.
template <typename T>
void remove(std::vector<T>& list, uint64_t id) {
    std::erase_if(list, [id](const T& i) { return i.id == id; });
}

// The selected item's panel as the inspector draws it: found by id in the
// working copy, removed (with the selection ended) when deleted.
const PanelHost::Panel kSelected = [](app::editor::Editor& ed, model::Project& work) {
    // Refers to the working copy and not to ed.project, so what the panels change or delete
    // arrives with the commit at the end of the pass.
    auto& tl = work.timeline;
    // Copied before a panel runs, because a panel can end the selection itself, as "Done" does for
    // a mask. The id for the removal then still stands.
    const Selection sel = ed.selection;
    bool remove_it = false;
    switch (sel.kind) {
        case SelectionKind::Slice:
            if (auto* s = find(tl.slices, sel.id)) remove_it = ins::slice_panel(ed, *s);
            break;
        case SelectionKind::Zoom:
            // The removal goes by sel.id, and `z` is not touched afterwards, because it points
            // into the list that is being erased from. The panel is called only when the item was
            // found.
            if (auto* z = find(tl.zooms, sel.id); z && ins::zoom_panel(ed, *z)) remove(tl.zooms, sel.id), remove_it = true;
            break;
        case SelectionKind::Layout:
            if (auto* l = find(tl.layouts, sel.id)) remove_it = ins::layout_panel(ed, *l);
            break;
        case SelectionKind::Mask:
            if (auto* m = find(tl.masks, sel.id); m && ins::mask_panel(ed, *m)) remove(tl.masks, sel.id), remove_it = true;
            break;
        case SelectionKind::Callout:
            if (auto* c = find(tl.callouts, sel.id); c && ins::callout_panel(ed, *c))
                remove(tl.callouts, sel.id), remove_it = true;
            break;
        // Nothing is drawn without a selection, so the next pass reports no items at all.
        case SelectionKind::None: break;
    }
    // The selection belongs to the editor and not to the project copy, so it is set directly and
    // does not wait for the commit.
    if (remove_it) ed.selection = Selection::none();
};

class SelectedPanels : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_GPU();
        host.emplace();
        // The package is three seconds long by default, so the items added below, which end by
        // 2000 ms, lie within it.
        host->open_synthetic();
    }
    // Adds an item through `add` (which returns its selection) as a step of its own.
    template <typename F>
    void select_new(F&& add) {
        Selection sel;
        // The id exists only once `add` has drawn it from the timeline inside the edit, which is
        // why `add` hands back the selection and it is set afterwards.
        host->ed().edit([&](model::Project& p) { sel = add(p.timeline); });
        host->ed().selection = sel;
        // Moving the clock on keeps the adding apart from the test's first click, so that undoing
        // the click does not remove the item. The settling passes then draw its panel for
        // host->seen.
        host->next_step();
        host->settle(kSelected);
    }
    // Fetched anew on each call, because a commit or an undo installs another project. For the
    // same reason the tests look items up by id each time.
    model::Timeline& tl() { return host->ed().project.timeline; }

    std::optional<PanelHost> host;  // made once a GPU is known to be there
};

TEST_F(SelectedPanels, MaskKindsSetTheirDefaultAmountsAndDeleteEndsTheSelection) {
    uint64_t id = 0;
    select_new([&](model::Timeline& t) {
        model::Mask m;
        m.id = id = t.take_id();
        m.start = 500, m.end = 2000;
        t.masks.push_back(m);
        return Selection::mask(m.id);
    });
    EXPECT_TRUE(host->seen.has("heading:Mask"));
    // Nothing is cut from this timeline, so the mask's own times of 500 and 2000 ms appear
    // unchanged.
    EXPECT_TRUE(host->seen.has("caption:0:00.5 – 0:02.0"));
    // Taken at 1000 ms, inside the mask's range, so that the change of kind has to show in the
    // picture.
    const auto frame_blur = host->preview_frame(1000);
    host->click(kSelected, "segment:Highlight");
    EXPECT_EQ(find(tl().masks, id)->kind, model::MaskKind::Highlight);
    // The change of kind also replaces the amount. A blur's 16 is not carried over to the
    // highlight, which starts at 0.6.
    EXPECT_EQ(find(tl().masks, id)->amount, 0.6);
    EXPECT_TRUE(host->seen.has("slider:Dim"));
    EXPECT_NE(host->preview_frame(1000), frame_blur);
    host->next_step();
    host->click(kSelected, "segment:Blur");
    EXPECT_EQ(find(tl().masks, id)->amount, 16);
    // Only the switch back to Blur is undone, since the clock was moved between the two clicks.
    // Kind and amount were one step, so 0.6 returns.
    host->ed().undo();
    EXPECT_EQ(find(tl().masks, id)->amount, 0.6);
    host->next_step();
    host->click(kSelected, "button:Delete mask");
    EXPECT_FALSE(find(tl().masks, id));
    EXPECT_TRUE(host->ed().selection.is_none());
    // Draws once more without a selection. The observer's list is emptied at the start of each
    // pass, so the old heading cannot linger in it.
    host->pass(kSelected);
    EXPECT_FALSE(host->seen.has("heading:Mask"));
}

TEST_F(SelectedPanels, ClearStrokesEmptiesABrushMaskInTheSamePass) {
    uint64_t id = 0;
    select_new([&](model::Timeline& t) {
        model::Mask m;
        m.id = id = t.take_id();
        m.kind = model::MaskKind::Brush;
        m.dabs.assign(42, model::Dab{0.5f, 0.5f, 0.05f});
        t.masks.push_back(m);
        return Selection::mask(m.id);
    });
    EXPECT_TRUE(host->seen.has("caption:42 dabs"));
    EXPECT_FALSE(host->seen.has("slider:Roundness"));
    // The click's pass already shows the emptied list.
    const auto centre = host->seen.centre("button:Clear strokes");
    // The click is scripted by hand because PanelHost::click ends with one more pass after the
    // release. Here the pass of the release is the last one drawn, and host->seen shows exactly
    // what it drew.
    host->gui.point(centre);
    host->pass(kSelected);
    host->gui.mouse_down = true;
    host->pass(kSelected);
    host->gui.mouse_down = false;
    host->pass(kSelected);
    EXPECT_TRUE(find(tl().masks, id)->dabs.empty());
    EXPECT_TRUE(host->seen.has("caption:0 dabs"));
    // "Done" only ends the selection; the mask itself stays in the timeline.
    host->click(kSelected, "button:Done");
    EXPECT_TRUE(host->ed().selection.is_none());
    EXPECT_TRUE(find(tl().masks, id));
}

TEST_F(SelectedPanels, AZoomSwitchedToManualAimsAtTheCentre) {
    uint64_t id = 0;
    select_new([&](model::Timeline& t) {
        model::Zoom z;
        z.id = id = t.take_id();
        z.start = 0, z.end = 1500;
        t.zooms.push_back(z);
        return Selection::zoom(z.id);
    });
    // The zoom was added with its default mode, which is Auto. The mode decides which rows are
    // drawn: edge snapping for Auto, X and Y for Manual.
    EXPECT_TRUE(host->seen.items.at("segment:Auto").selected);
    EXPECT_TRUE(host->seen.has("slider:Edge snapping"));
    EXPECT_FALSE(host->seen.has("slider:X"));
    host->click(kSelected, "segment:Manual");
    // Null unless the zoom is manual. The pointer leads into the committed project, so it is read
    // before the next pass is drawn.
    const auto* target = find(tl().zooms, id)->mode.target();
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, (util::geom::Vec2{0.5, 0.5}));
    EXPECT_TRUE(host->seen.has("slider:X"));
    EXPECT_TRUE(host->seen.has("slider:Y"));
    EXPECT_TRUE(host->seen.has("caption:Click the preview to choose where to zoom."));
    EXPECT_FALSE(host->seen.has("slider:Edge snapping"));
    host->drag_slider_to_end(kSelected, "Zoom level", true);
    EXPECT_EQ(find(tl().zooms, id)->scale, 5);
    host->next_step();
    host->click(kSelected, "button:Delete zoom");
    EXPECT_FALSE(find(tl().zooms, id));
    EXPECT_TRUE(host->ed().selection.is_none());
    // The undo restores the zoom under its old id. The clock was moved after the slider drag, so
    // the delete is a step of its own.
    host->ed().undo();
    EXPECT_TRUE(find(tl().zooms, id));
}

TEST_F(SelectedPanels, ALayoutRangeShowsTheCameraSizeOnlyForBoth) {
    uint64_t id = 0;
    select_new([&](model::Timeline& t) {
        model::LayoutRange l;
        l.id = id = t.take_id();
        l.end = 2000;
        t.layouts.push_back(l);
        return Selection::layout(l.id);
    });
    ASSERT_TRUE(host->seen.has("slider:Camera size"));
    host->drag_slider_to_end(kSelected, "Camera size", false);
    // The near end of the slider is a tenth, not zero.
    EXPECT_EQ(find(tl().layouts, id)->camera_size, 0.1);
    host->next_step();
    host->click(kSelected, "segment:Screen");
    EXPECT_EQ(find(tl().layouts, id)->kind, model::LayoutKind::ScreenOnly);
    EXPECT_FALSE(host->seen.has("slider:Camera size"));
    EXPECT_FALSE(host->seen.has("button:Done"));
    // The keys come back without their "segment:" prefix and in drawing order, so this fixes the
    // order of the three choices too.
    EXPECT_EQ(host->seen.of_kind("segment"), (std::vector<std::string>{"Both", "Screen", "Camera"}));
}

TEST_F(SelectedPanels, AClipsSpeedButtonsAndEaseCaption) {
    // The opened project already has a slice, so the test takes its id and does not add one.
    const uint64_t id = tl().slices.front().id;
    // A speed of 1.1 is not among the offered ones, so no button may appear selected, not even the
    // nearest.
    host->ed().edit([](model::Project& p) { p.timeline.slices.front().speed = 1.1; });
    host->ed().selection = Selection::slice(id);
    host->next_step();
    host->settle(kSelected);
    for (double s : ins::kSliceSpeeds) EXPECT_FALSE(host->seen.items.at("choice:" + ins::speed_label(s)).selected);
    const char* ease = "caption:Speed eases in and out instead of jumping; the clip gets shorter or longer.";
    EXPECT_FALSE(host->seen.has(ease));
    // The caption needs both easing and a speed other than 1. At 1.1 the switch alone brings it
    // up, and choosing 1× below takes it away again.
    host->click(kSelected, "switch:Ease speed");
    EXPECT_TRUE(host->seen.has(ease));
    host->next_step();
    host->click(kSelected, "choice:1×");
    EXPECT_EQ(tl().slices.front().speed, 1);
    EXPECT_TRUE(host->seen.items.at("choice:1×").selected);
    EXPECT_FALSE(host->seen.has(ease));  // easing stays on, but there is no speed change to ease
    EXPECT_TRUE(tl().slices.front().ease);
    host->next_step();
    host->click(kSelected, "choice:1.5×");
    EXPECT_TRUE(host->seen.items.at("choice:1.5×").selected);
    // Goes back from 1.5 to 1 and no further, because the clock was moved between the two speed
    // clicks.
    host->ed().undo();
    EXPECT_EQ(tl().slices.front().speed, 1);
}

TEST_F(SelectedPanels, ACalloutOffersANumberForStepsAndALabelOtherwise) {
    uint64_t id = 0;
    select_new([&](model::Timeline& t) {
        model::Callout c;
        c.id = id = t.take_id();
        c.end = 2000;
        t.callouts.push_back(c);
        return Selection::callout(c.id);
    });
    // The callout keeps its default kind, which offers a label and the arrow's caption. Switching
    // to Step swaps the label for a number and the caption for the one about shapes.
    EXPECT_TRUE(host->seen.has("field:callout-label"));
    EXPECT_FALSE(host->seen.has("drag:Number"));
    EXPECT_TRUE(host->seen.has("caption:Drag on the preview to draw the arrow; drag an end to aim it."));
    host->click(kSelected, "segment:Step");
    EXPECT_EQ(find(tl().callouts, id)->kind, model::CalloutKind::Step);
    EXPECT_TRUE(host->seen.has("drag:Number"));
    EXPECT_FALSE(host->seen.has("field:callout-label"));
    EXPECT_TRUE(host->seen.has("caption:Drag on the preview to place the shape; drag inside it to move."));
    host->drag_slider_to_end(kSelected, "Thickness", true);
    // The far end of the Thickness slider is 24, and the value is stored in the callout's width.
    EXPECT_EQ(find(tl().callouts, id)->width, 24);
    host->next_step();
    host->click(kSelected, "button:Delete callout");
    EXPECT_FALSE(find(tl().callouts, id));
    EXPECT_TRUE(host->ed().selection.is_none());
}

}  // namespace
