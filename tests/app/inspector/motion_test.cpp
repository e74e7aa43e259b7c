// The Motion tab: its list-rebuilding rules without a window, then the panel
// in a 320-point side panel over an editing session.
#include "app/inspector/motion.h"

#include <gtest/gtest.h>

#include "app/inspector/panel_fixture.h"
#include "engine/typing.h"

namespace {

namespace fs = std::filesystem;
namespace model = project::model;
namespace ins = app::inspector;
using test_support::PanelHost;

// Slices take their ids from the timeline's own take_id, so items a test adds later through the
// same call, such as the manual zoom below, get ids of their own. Fields other than the id and the
// two times keep their defaults.
model::Timeline slices(std::initializer_list<std::pair<double, double>> spans) {
    model::Timeline t;
    for (auto [a, b] : spans) {
        model::Slice s;
        s.id = t.take_id();
        s.start = a, s.end = b;
        t.slices.push_back(s);
    }
    return t;
}

// Reduces each slice to start, end and speed in list order. Ids are left out, so a test can state
// the expected split without knowing which ids the new slices were given.
std::vector<std::tuple<double, double, double>> spans_and_speeds(const model::Timeline& t) {
    std::vector<std::tuple<double, double, double>> out;
    for (const auto& s : t.slices) out.emplace_back(s.start, s.end, s.speed);
    return out;
}

TEST(MotionRules, TypingSpeedUpSplitsSetsAndCounts) {
    auto t = slices({{0, 10000}});
    const std::vector<std::pair<double, double>> one{{2000, 4000}};
    // The section cuts the one slice at 2000 and 4000, which makes three, and only the middle one
    // gets speed 3. The result counts slices that were set, so it is 1 and not the new list
    // length.
    EXPECT_EQ(ins::speed_up_typing(t, one, 3), 1u);
    using S = std::vector<std::tuple<double, double, double>>;
    EXPECT_EQ(spans_and_speeds(t), (S{{0, 2000, 1}, {2000, 4000, 3}, {4000, 10000, 1}}));
    // Again: already split and at 3, so the same list (and the same count).
    const auto once = t;
    EXPECT_EQ(ins::speed_up_typing(t, one, 3), 1u);
    EXPECT_EQ(t, once);
    // A different speed replaces the 3 on the slice that is already cut out. It is neither
    // multiplied with it nor the cause of a further split.
    EXPECT_EQ(ins::speed_up_typing(t, one, 2), 1u);
    EXPECT_EQ(spans_and_speeds(t), (S{{0, 2000, 1}, {2000, 4000, 2}, {4000, 10000, 1}}));

    // A section across a cut sets both of its slices.
    auto two = slices({{0, 3000}, {3000, 10000}});
    // The section runs from 2000 to 4000 over the cut at 3000. New cuts at 2000 and 4000 give four
    // slices, the old cut stays, and the two middle slices are both set and counted.
    EXPECT_EQ(ins::speed_up_typing(two, one, 4), 2u);
    EXPECT_EQ(spans_and_speeds(two), (S{{0, 2000, 1}, {2000, 3000, 4}, {3000, 4000, 4}, {4000, 10000, 1}}));
}

TEST(MotionRules, Texts) {
    EXPECT_EQ(ins::zoom_count(0), "0 zooms");
    EXPECT_EQ(ins::zoom_count(1), "1 zoom");
    EXPECT_EQ(ins::zoom_count(12), "12 zooms");
    EXPECT_EQ(ins::typing_caption({{1000, 3500}}), "1 typing section (2.5 s). Speed them up:");
    // The lengths are summed over the sections: 2500 ms plus 2540 ms is 5040 ms, shown with one
    // decimal as 5.0 s.
    EXPECT_EQ(ins::typing_caption({{1000, 3500}, {5000, 7540}}), "2 typing sections (5.0 s). Speed them up:");
    EXPECT_EQ(ins::sped_up_status(1, 3), "Sped up 1 typing section to 3×");
    EXPECT_EQ(ins::sped_up_status(2, 2), "Sped up 2 typing sections to 2×");
    // Zero takes the plural, as it does for zooms above; only exactly one is singular.
    EXPECT_EQ(ins::sped_up_status(0, 4), "Sped up 0 typing sections to 4×");
}

TEST(MotionRules, RegeneratingZoomsReplacesManualOnesAndDrawsIdsFromTheCounter) {
    model::Project p;
    p.timeline = slices({{0, 10000}});
    model::Zoom manual;
    manual.id = p.timeline.take_id();
    manual.mode = model::ZoomMode::manual({0.2, 0.2});
    p.timeline.zooms.push_back(manual);
    // The generated zooms are checked for this scale further down, which ties them to the
    // project's style.
    p.style.default_zoom = 3.5;

    project::recording::Recording none;
    none.meta.duration_ms = 10000;
    // A recording without mouse events still clears the list: the manual zoom goes although
    // nothing takes its place.
    ins::regenerate_zooms(p, none);
    EXPECT_TRUE(p.timeline.zooms.empty());

    project::recording::Recording clicks = none;
    // The clicks are listed out of time order, 4000 before 1000, so the last check also covers
    // input that is not sorted.
    for (double t : {4000.0, 1000.0}) clicks.mouse.push_back({t, 100, 100, project::recording::MouseKind::Down, 0, 0});
    // Read just before the second run. Each new id has to be greater than this value, so an id
    // handed out earlier cannot come back on another item.
    const uint64_t before = p.timeline.next_id;
    ins::regenerate_zooms(p, clicks);
    ASSERT_FALSE(p.timeline.zooms.empty());
    for (const auto& z : p.timeline.zooms) {
        EXPECT_GT(z.id, before);
        EXPECT_EQ(z.scale, 3.5);
    }
    // The first zoom in the list has to begin ahead of the click at 1000, although that click came
    // second in the input.
    EXPECT_LT(p.timeline.zooms.front().start, 1000);
}

// Ten letters, 300 ms apart from `from`: one typing section.
std::vector<project::recording::KeyEvent> typing(double from) {
    // Each letter is a pair of events 80 ms apart, the last field true and then false. With `from`
    // at 1000 the pairs begin at 1000, 1300 and so on up to 3700, and the last one ends at 3780.
    std::vector<project::recording::KeyEvent> keys;
    for (int i = 0; i < 10; ++i) {
        keys.push_back({from + i * 300, 4, "a", 0, true});
        keys.push_back({from + i * 300 + 80, 4, "a", 0, false});
    }
    return keys;
}

// Fits the tab to the host's panel signature. Project edits go into `work`, which PanelHost::pass
// commits after drawing, while `ed` gives the tab the session itself.
const PanelHost::Panel kPanel = [](app::editor::Editor& ed, model::Project& work) { ins::animation(ed, work); };

class MotionPanel : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_GPU(); }
    // A synthetic package whose key log is replaced by `keys`.
    void open(const std::vector<project::recording::KeyEvent>& keys) {
        host.session.pkg = host.session.home.path() / "M.vellamor";
        // Six seconds leave room for typing(1000), whose last event is at 3780 ms.
        ASSERT_TRUE(synth::write_package(host.session.pkg, 320, 180, 6.0));
        ASSERT_TRUE(project::write_json(host.session.pkg / "recording" / "keys.json", keys));
        // The session is reopened only after keys.json has been overwritten, so it loads the
        // replacement. The settling passes then fill host.seen, which clicks and checks read.
        host.session.reopen();
        host.settle(kPanel);
    }
    // Reads the committed project afresh on each call, so a check after a click sees what that
    // click's passes committed.
    model::Style& style() { return host.ed().project.style; }
    PanelHost host;
};

TEST_F(MotionPanel, TypingSectionsAreSpedUpAsOneStep) {
    open(typing(1000));
    // The expected caption is built from the sections the engine finds in the loaded keys, so the
    // test does not repeat their exact bounds.
    const auto sections = engine::typing::ranges(host.ed().recording.keys);
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_TRUE(host.seen.has("caption:" + ins::typing_caption(sections)));
    const auto before = host.ed().project;
    host.click(kPanel, "button:3×");
    EXPECT_EQ(host.ed().status, "Sped up 1 typing section to 3×");
    size_t fast = 0;
    for (const auto& s : host.ed().project.timeline.slices) fast += s.speed == 3;
    EXPECT_EQ(fast, 1u);
    // One undo has to take back both the splitting and the new speed, which shows that the button
    // made a single step.
    host.ed().undo();
    EXPECT_TRUE(test_support::same_edits(host.ed().project, before));
}

TEST_F(MotionPanel, KeyCaptionsWithoutTyping) {
    open({});
    EXPECT_TRUE(host.seen.has("caption:No key presses were recorded."));
    EXPECT_FALSE(host.seen.has("button:2×"));
    // One press with the command modifier is a recorded key but no typing, so the caption differs
    // from the one for an empty log. The same host is opened a second time for it.
    open({{100, 4, "a", project::recording::kModCommand, true}});
    EXPECT_TRUE(host.seen.has("caption:No typing sections found."));
}

TEST_F(MotionPanel, DipAtCutsComesBackAt180AndRegeneratingCountsZooms) {
    open({});
    EXPECT_TRUE(host.seen.items.at("switch:Dip at cuts").selected);
    host.drag_slider_to_end(kPanel, "Length", true);
    EXPECT_EQ(style().transition_ms, 600);
    host.next_step();
    host.click(kPanel, "switch:Dip at cuts");
    // Off is stored as a length of 0, and the Length slider is not drawn for it.
    EXPECT_EQ(style().transition_ms, 0);
    EXPECT_FALSE(host.seen.has("slider:Length"));
    host.next_step();
    host.click(kPanel, "switch:Dip at cuts");
    // The switch comes back at 180 and not at the 600 set earlier: the former length is not
    // remembered.
    EXPECT_EQ(style().transition_ms, 180);

    EXPECT_FALSE(host.seen.has("slider:Whoosh volume"));
    host.click(kPanel, "switch:Whoosh");
    EXPECT_TRUE(style().audio.zoom_whoosh);
    EXPECT_TRUE(host.seen.has("slider:Whoosh volume"));

    host.next_step();
    host.click(kPanel, "button:Regenerate from clicks");
    // Counted in the committed project, then compared with the caption from the last pass, so the
    // tab has to have redrawn after the commit.
    const size_t n = host.ed().project.timeline.zooms.size();
    EXPECT_GT(n, 0u);  // the synthetic recording clicks
    EXPECT_TRUE(host.seen.has("caption:" + ins::zoom_count(n)));
}

TEST_F(MotionPanel, ZoomAnimationPresetsWriteTheScreenSpring) {
    open({});
    ASSERT_TRUE(host.seen.has("choice:Smooth"));
    host.click(kPanel, "choice:Smooth");
    // A preset replaces the whole spring, so all three numbers are compared together.
    EXPECT_EQ(style().screen_spring, (util::spring::SpringConfig{170, 50, 3}));
    host.next_step();
    host.click(kPanel, "choice:Focused");
    EXPECT_EQ(style().screen_spring, (util::spring::SpringConfig{200, 40, 2.25}));
}

}  // namespace
