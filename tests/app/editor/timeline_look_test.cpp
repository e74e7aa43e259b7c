// How the timeline strip reads: labels stay inside their blocks in an ink
// that reads on them, and time scrolls with a bar in a row of its own under
// the lanes and with the wheel while Shift is held.
#include "app/editor/timeline_view.h"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <map>
#include <ostream>

#include "app/kit/context.h"
#include "editor_fixture.h"
#include "test_support/headless_gui.h"

namespace {

namespace model = project::model;
namespace tl = app::timeline;

struct InkCase {
    const char* name;
    tl::Rgba base;  // the block's colour before the opacity rule
    bool dark;
    tl::Rgba expected;
};
void PrintTo(const InkCase& c, std::ostream* os) { *os << c.name; }

class LabelInk : public ::testing::TestWithParam<InkCase> {};

// On the dark panel every block keeps white labels; on the light one the
// light blocks (a disabled zoom's grey, the clip's orange) take near-black.
// Selecting a block does not change the ink.
TEST_P(LabelInk, ReadsOnTheBlock) {
    const InkCase& c = GetParam();
    const tl::Rgba row = c.dark ? tl::Rgba{8, 8, 8, 8} : tl::Rgba{0, 0, 0, 8};
    const tl::Rgba panel = c.dark ? tl::Rgba{0x26, 0x26, 0x28, 255} : tl::Rgba{0xee, 0xee, 0xf0, 255};
    EXPECT_EQ(tl::label_ink(tl::faded(c.base, 0.7), false, row, panel), c.expected);
    EXPECT_EQ(tl::label_ink(tl::faded(c.base, 0.95), true, row, panel), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LabelInk,
    ::testing::Values(InkCase{"ClipDark", tl::kClipColour, true, tl::kLabelWhite},
                      InkCase{"ZoomDark", tl::kZoomColour, true, tl::kLabelWhite},
                      InkCase{"DisabledZoomDark", tl::kDisabledZoomDark, true, tl::kLabelWhite},
                      InkCase{"MaskDark", tl::kMaskColour, true, tl::kLabelWhite},
                      InkCase{"ClipLight", tl::kClipColour, false, tl::kLabelDark},
                      InkCase{"DisabledZoomLight", tl::kDisabledZoomLight, false, tl::kLabelDark},
                      InkCase{"ZoomLight", tl::kZoomColour, false, tl::kLabelDark},
                      InkCase{"CalloutLight", tl::kCalloutColour, false, tl::kLabelDark}),
    [](const ::testing::TestParamInfo<InkCase>& info) { return std::string(info.param.name); });

class StripLook : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_GPU(); }

    // A strip of `size` points over a 20 s recording, at 80 points a second
    // (1600 points of time).
    void open(model::Project p, ImVec2 size, bool dark) {
        s.open(20000, std::move(p));
        gui = std::make_unique<test_support::HeadlessGui>(size, dark);
        pass();
        pass();
    }
    void pass() {
        gui->pass([&] {
            seen.clear();
            app::widgets::set_observer(
                [&](const app::widgets::Report& r) { seen[std::string(r.kind) + ":" + r.label] = r; });
            tl::ui(*s.ed);
            app::widgets::set_observer(nullptr);
        });
    }
    ImGuiWindow* strip() const {
        for (ImGuiWindow* w : gui->context()->Windows)
            if (std::string_view(w->Name).find("timeline-scroll") != std::string_view::npos) return w;
        return nullptr;
    }

    test_support::Session s;
    std::unique_ptr<test_support::HeadlessGui> gui;
    std::map<std::string, app::widgets::Report> seen;
};

// A short disabled zoom in the light scheme: its label ("2.0× Manual") is
// cut at the block's edge instead of running over the row, and it is dark.
TEST_F(StripLook, AShortBlocksLabelStaysInsideIt) {
    auto p = test_support::plain_project(20000);
    model::Zoom z;
    z.id = p.timeline.take_id();
    z.start = 2000;
    z.end = 2700;  // 56 points: the label is wider
    z.scale = 2;
    z.disabled = true;
    z.mode = model::ZoomMode::manual({0.5, 0.5});
    p.timeline.zooms.push_back(z);
    open(p, {900, 300}, false);
    const auto b = seen.at("timeline-block:zoom " + std::to_string(z.id));
    const auto pic = gui->picture();
    // Right of the block, in the zoom row: only the row's fill, no ink.
    const float mid = (b.min.y + b.max.y) / 2;
    const auto row = test_support::HeadlessGui::pixel(pic, {b.max.x + 60, mid});
    int ink_outside = 0, dark_inside = 0;
    for (float x = b.max.x + 1; x < b.max.x + 50; x += 0.5f)
        for (float y = b.min.y + 2; y < b.max.y - 2; y += 0.5f) {
            const auto px = test_support::HeadlessGui::pixel(pic, {x, y});
            if (std::abs(px[0] - row[0]) > 20) ++ink_outside;
        }
    for (float x = b.min.x + 6; x < b.max.x - 4; x += 0.5f)
        for (float y = b.min.y + 2; y < b.max.y - 2; y += 0.5f)
            if (test_support::HeadlessGui::pixel(pic, {x, y})[0] < 90) ++dark_inside;
    EXPECT_EQ(ink_outside, 0);
    EXPECT_GT(dark_inside, 20) << "the label shows, in dark ink";
}

// On a panel too short for the lanes, the time bar is in its own row under
// the lanes and inside the panel, with no need to scroll up or down to reach
// it; dragging it scrolls time, and so does the wheel with Shift.
TEST_F(StripLook, TimeScrollsFromItsOwnRowAndWithShiftAndTheWheel) {
    open(test_support::plain_project(20000), {900, 180}, true);
    ASSERT_TRUE(seen.count("scrollbar:time"));
    const auto bar = seen.at("scrollbar:time");
    const auto strip_rect = seen.at("timeline:");
    ImGuiWindow* w = strip();
    ASSERT_TRUE(w);
    EXPECT_LE(bar.max.y, 180) << "inside the panel";
    EXPECT_GE(bar.min.y, w->ParentWindow->Rect().Max.y - 0.5f) << "under the lanes' area";
    EXPECT_EQ(w->Scroll.x, 0);
    EXPECT_GT(w->ScrollMax.x, 0);
    (void)strip_rect;

    // Shift and the wheel over the lanes: later in time.
    gui->point({400, 80});
    pass();
    ImGui::SetCurrentContext(gui->context());
    ImGui::GetIO().KeyShift = true;
    ImGui::GetIO().MouseWheel = -3;
    pass();
    ImGui::GetIO().KeyShift = false;
    pass();
    EXPECT_GT(w->Scroll.x, 0);
    const float after_wheel = w->Scroll.x;

    // A press near the bar's right end brings the end of time into view.
    gui->point({bar.max.x - 8, (bar.min.y + bar.max.y) / 2});
    pass();
    gui->mouse_down = true;
    pass();
    pass();
    gui->mouse_down = false;
    pass();
    EXPECT_GT(w->Scroll.x, after_wheel);
}

}  // namespace
