// The inspector's frame: the tab bar, the item selection, the one commit per
// pass and the action performed after it.
#include <gtest/gtest.h>

#include "app/inspector/inspector.h"
#include "inspector_host.h"

namespace {

using app::editor::InspectorAction;
using app::editor::InspectorTab;
using app::editor::Selection;
using test_support::InspectorHost;

class InspectorFrame : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_GPU(); }
};

TEST_F(InspectorFrame, TabsSwitchOutsideUndoAndWrapInThePanel) {
    InspectorHost h;
    ASSERT_TRUE(h.ed);
    h.settle();
    const char* labels[] = {"Background", "Cursor", "Camera", "Captions", "Audio", "Keys", "Motion"};
    float right = 0;
    for (const char* l : labels) {
        ASSERT_TRUE(h.has(std::string("tab:") + l)) << l;
        right = std::max(right, h.item(std::string("tab:") + l).max.x);
    }
    EXPECT_LE(right, 320);  // wrapped inside the side panel
    // The seven tabs need more than one line at 320 points.
    EXPECT_GT(h.item("tab:Motion").min.y, h.item("tab:Background").min.y);
    EXPECT_TRUE(h.item("tab:Background").selected);
    EXPECT_EQ(h.ed->inspector_tab, InspectorTab::Background);

    const auto before = h.ed->project;
    h.click("tab:Cursor");
    EXPECT_EQ(h.ed->inspector_tab, InspectorTab::Cursor);
    EXPECT_TRUE(h.item("tab:Cursor").selected);
    EXPECT_FALSE(h.item("tab:Background").selected);
    EXPECT_TRUE(h.has("switch:Hide cursor"));
    h.click("tab:Cursor");  // the selected one: nothing changes
    EXPECT_EQ(h.ed->inspector_tab, InspectorTab::Cursor);
    EXPECT_TRUE(h.ed->history.undo.empty());
    EXPECT_EQ(h.ed->project, before);
}

TEST_F(InspectorFrame, ASelectedItemHidesTheTabBarAndKeepsTheTab) {
    InspectorHost h;
    ASSERT_TRUE(h.ed);
    h.ed->inspector_tab = InspectorTab::Keys;
    h.ed->add_zoom();
    ASSERT_FALSE(h.ed->project.timeline.zooms.empty());
    h.ed->selection = Selection::zoom(h.ed->project.timeline.zooms.back().id);
    h.settle();
    EXPECT_FALSE(h.has("tab:Keys"));
    EXPECT_FALSE(h.has("switch:Show shortcuts"));
    EXPECT_EQ(h.ed->inspector_tab, InspectorTab::Keys);
    // An item that is gone: nothing is drawn, nothing is committed.
    const auto before = h.ed->project;
    h.ed->selection = Selection::mask(987654);
    h.pass();
    EXPECT_TRUE(h.items.empty());
    EXPECT_EQ(h.ed->project, before);
    h.ed->selection = Selection::none();
    h.pass();
    EXPECT_TRUE(h.has("tab:Keys"));
    EXPECT_TRUE(h.has("switch:Show shortcuts"));
}

TEST_F(InspectorFrame, AnActionRunsAfterThePassCommittedItsEdits) {
    InspectorHost h;
    ASSERT_TRUE(h.ed);
    h.ed->inspector_tab = InspectorTab::Audio;
    h.settle();
    // Wait for the waveform, so "Cut silences" is enabled.
    {
        std::unique_lock lock(h.ed->peaks->mutex);
        ASSERT_TRUE(h.ed->peaks->ready.wait_for(lock, std::chrono::seconds(60),
                                                [&] { return h.ed->peaks->value.has_value(); }));
    }
    h.settle();
    ASSERT_TRUE(h.item("button:Cut silences").enabled);
    const double volume = h.ed->project.style.audio.volume;
    const auto slices = h.ed->project.timeline.slices;

    // Drag the Volume slider; in the pass that moves it, the cut is also asked for.
    const auto r = h.item("slider:Volume");  // a copy: every pass rebuilds the items
    const float y = (r.min.y + r.max.y) / 2;
    h.gui.point(r.min.x + 50, y);
    h.pass();
    h.gui.mouse_down = true;
    h.pass();
    h.gui.point(r.min.x + 400, y);
    h.ed->inspector_action = InspectorAction::CutSilences;
    h.pass();
    h.gui.mouse_down = false;
    h.pass();
    EXPECT_FALSE(h.ed->inspector_action.has_value());
    EXPECT_EQ(h.ed->project.style.audio.volume, 2.0);
    ASSERT_TRUE(h.ed->status);
    EXPECT_TRUE(h.ed->status->starts_with("Cut ")) << *h.ed->status;
    EXPECT_NE(h.ed->project.timeline.slices, slices);
    // The cut is a step of its own after the drag: one undo keeps the volume.
    h.ed->undo();
    EXPECT_EQ(h.ed->project.timeline.slices, slices);
    EXPECT_EQ(h.ed->project.style.audio.volume, 2.0);
    h.ed->undo();
    EXPECT_EQ(h.ed->project.style.audio.volume, volume);
}

TEST(InspectorTimes, MinutesAndSecondsRoundToTenthsFirst) {
    struct Case {
        double ms;
        const char* text;
    };
    const Case cases[] = {{0, "0:00.0"},         {5000, "0:05.0"},    {750500, "12:30.5"},
                          {59960, "1:00.0"},     {59940, "0:59.9"},   {-300, "0:00.0"},
                          {3600000, "60:00.0"},  {61049, "1:01.0"},   {61051, "1:01.1"}};
    for (const auto& c : cases) EXPECT_EQ(app::inspector::minutes_seconds(c.ms), c.text) << c.ms;
}

}  // namespace
