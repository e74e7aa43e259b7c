// The timeline strip drawn headless over a real editing session, driven
// with scripted pointer input: trims, moves and edge drags, scrubbing,
// clicks on the ruler and blocks, double-click adds, the exposure chip's
// hover text and cut, and goldens of the strip.
#include "app/editor/timeline_view.h"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <map>

#include "app/kit/context.h"
#include "editor_fixture.h"
#include "test_support/golden.h"
#include "test_support/headless_gui.h"
#include "synth/synth.h"

namespace {

namespace model = project::model;
namespace tl = app::timeline;
using app::editor::Selection;

// A 10 s recording, one slice, playback time = source time; at 80 points
// per second a second is 80 points.
model::Project project_with_items() {
    auto p = test_support::plain_project(10000);
    model::Zoom z;
    z.id = p.timeline.take_id();
    z.start = 2000;
    z.end = 5000;
    p.timeline.zooms.push_back(z);
    model::Mask m;
    m.id = p.timeline.take_id();
    m.start = 1000;
    m.end = 3000;
    p.timeline.masks.push_back(m);
    model::Callout c;
    c.id = p.timeline.take_id();
    c.start = 6000;
    c.end = 8000;
    p.timeline.callouts.push_back(c);
    return p;
}

class Strip : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_GPU(); }

    void open(model::Project p, bool dark = true,
              std::optional<project::recording::Recording> recording = std::nullopt) {
        s.open(10000, std::move(p), std::move(recording));
        gui = std::make_unique<test_support::HeadlessGui>(ImVec2{880, 250}, dark);
        pass();
        pass();  // fonts asked for in the first pass are baked for the second
    }

    // One pass of the strip (or of `body` with the given warnings).
    void pass(double dt = 1.0 / 60.0) {
        gui->pass(
            [&] {
                seen.clear();
                app::widgets::set_observer(
                    [&](const app::widgets::Report& r) { seen[std::string(r.kind) + ":" + r.label] = r; });
                if (warnings.empty()) {
                    tl::ui(*s.ed);
                } else {
                    // The body alone, with warnings as the mask watcher would give them.
                    tl::Frame f;
                    f.width = 860;
                    f.length = s.ed->playback_length();
                    f.scale = s.ed->timeline_zoom;
                    f.warnings = warnings;
                    f.drag_id = ImGui::GetID("timeline-drag");
                    tl::content(*s.ed, f);
                }
            },
            dt);
    }

    ImVec2 origin() const { return seen.at("timeline:").min; }
    // A point of the strip: x at playback time `ms`, y `dy` below the strip's top.
    ImVec2 at(double ms, float dy) const { return {origin().x + float(ms * 80 / 1000), origin().y + dy}; }
    app::widgets::Report block(const std::string& key) const { return seen.at("timeline-block:" + key); }

    void move(ImVec2 p) {
        gui->point(p);
        pass();
    }
    void press(ImVec2 p) {
        gui->point(p);
        pass();
        gui->mouse_down = true;
        pass();
    }
    void release() {
        gui->mouse_down = false;
        pass();
    }
    void click(ImVec2 p) {
        press(p);
        release();
    }
    // Press at `from`, move to `to` in `steps` even steps, release.
    void drag(ImVec2 from, ImVec2 to, int steps = 8) {
        press(from);
        for (int i = 1; i <= steps; ++i)
            move({from.x + (to.x - from.x) * float(i) / float(steps), from.y + (to.y - from.y) * float(i) / float(steps)});
        release();
    }

    // Rows, as offsets from the strip's top: clips 20..60, zoom 66..106, masks 112..152, callouts 158..198.
    static constexpr float kRuler = 8, kClips = 40, kZoom = 86, kMasks = 132, kCallouts = 178, kBelow = 203;

    test_support::Session s;
    std::unique_ptr<test_support::HeadlessGui> gui;
    std::map<std::string, app::widgets::Report> seen;
    std::vector<tl::Warning> warnings;
};

TEST_F(Strip, DraggingAClipsEndEdgeEightyPointsLeftShortensItByASecondAsOneUndoStep) {
    open(test_support::plain_project(10000));
    const auto clip = block("clip 1");
    const ImVec2 edge{clip.max.x - 3, origin().y + kClips};
    drag(edge, {edge.x - 80, edge.y});
    ASSERT_EQ(s.ed->project.timeline.slices.size(), 1u);
    EXPECT_NEAR(s.ed->project.timeline.slices[0].end, 9000, 60);
    EXPECT_TRUE(s.ed->selection.is_none());  // a trim leaves the selection alone
    s.ed->undo();
    EXPECT_DOUBLE_EQ(s.ed->project.timeline.slices[0].end, 10000);
    EXPECT_TRUE(s.ed->history.undo.empty());
}

TEST_F(Strip, AnEdgeIsGrabbedWhereTheButtonWentDownNotWhereTheDragIsNoticed) {
    open(test_support::plain_project(10000));
    const auto clip = block("clip 1");
    // Pressed 2 points inside the end edge, then moved 30 points left in
    // one frame: past the threshold the pointer is far from the edge zone.
    // The edge moves by the pointer's offset from the press (40 points at
    // 80 points a second), not to where the pointer ends.
    const ImVec2 edge{clip.max.x - 2, origin().y + kClips};
    press(edge);
    move({edge.x - 30, edge.y});
    move({edge.x - 40, edge.y});
    release();
    EXPECT_NEAR(s.ed->project.timeline.slices[0].end, 10000 - 40 * 1000 / 80, 15);
}

TEST_F(Strip, PressingOnAClipsBodyAndDraggingNeitherTrimsNorScrubsButAClickSelects) {
    open(test_support::plain_project(10000));
    const double playhead = s.ed->playhead;
    drag(at(5000, kClips), at(6000, kClips));
    EXPECT_EQ(s.ed->project.timeline.slices[0].start, 0);
    EXPECT_EQ(s.ed->project.timeline.slices[0].end, 10000);
    EXPECT_EQ(s.ed->playhead, playhead);
    click(at(5000, kClips));
    EXPECT_EQ(s.ed->selection, Selection::slice(1));
    EXPECT_EQ(s.ed->playhead, playhead);  // a click in the clips row never moves the playhead
}

TEST_F(Strip, MovesAndEdgeDragsOfZoomsMasksAndCallouts) {
    struct Case {
        const char* name;
        float row;
        double grab_ms;  // where the drag starts
        double delta_ms;
        double start, end;  // expected
        Selection selected;
    };
    const Case cases[] = {
        {"mask body", kMasks, 2000, 1000, 2000, 4000, Selection::mask(3)},
        {"mask past the end", kMasks, 2000, 20000, 8000, 10000, Selection::mask(3)},
        {"zoom start edge", kZoom, 2000 + 12.5, 500, 2500, 5000, Selection::zoom(2)},
        {"zoom end edge", kZoom, 5000 - 12.5, -1000, 2000, 4000, Selection::zoom(2)},
        {"callout end edge", kCallouts, 8000 - 12.5, 1000, 6000, 9000, Selection::callout(4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(project_with_items());
        drag(at(c.grab_ms, c.row), at(c.grab_ms + c.delta_ms, c.row));
        const auto& t = s.ed->project.timeline;
        double start = 0, end = 0;
        if (c.selected.kind == app::editor::SelectionKind::Mask) start = t.masks[0].start, end = t.masks[0].end;
        if (c.selected.kind == app::editor::SelectionKind::Zoom) start = t.zooms[0].start, end = t.zooms[0].end;
        if (c.selected.kind == app::editor::SelectionKind::Callout)
            start = t.callouts[0].start, end = t.callouts[0].end;
        EXPECT_NEAR(start, c.start, 20);
        EXPECT_NEAR(end, c.end, 20);
        EXPECT_EQ(s.ed->selection, c.selected);
        // One continuous drag is one undo step.
        s.ed->undo();
        EXPECT_EQ(s.ed->project.timeline, project_with_items().timeline);
        EXPECT_TRUE(s.ed->history.undo.empty());
    }
}

TEST_F(Strip, TheEdgesShowTheResizeCursor) {
    open(project_with_items());
    move(at(2000 + 2, kZoom));
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_ResizeEW);
    move(at(3500, kZoom));
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Arrow);
}

TEST_F(Strip, ARulerClickMovesThePlayheadAndKeepsTheSelection) {
    open(project_with_items());
    click(at(2000, kMasks));
    ASSERT_EQ(s.ed->selection, Selection::mask(3));
    click(at(5000, kRuler));
    EXPECT_NEAR(s.ed->playhead, 5000, 15);
    EXPECT_EQ(s.ed->selection, Selection::mask(3));
    // Below the rows a click moves the playhead and clears the selection.
    click(at(7000, kBelow));
    EXPECT_NEAR(s.ed->playhead, 7000, 15);
    EXPECT_TRUE(s.ed->selection.is_none());
}

TEST_F(Strip, PressingOnTheRulerAndDraggingScrubs) {
    open(project_with_items());
    press(at(1000, kRuler));
    std::vector<double> heads;
    for (double ms : {2000.0, 4000.0, 6000.0}) {
        move(at(ms, kRuler));
        heads.push_back(s.ed->playhead);
    }
    move(at(6000, kBelow + 40));  // off the strip, still held
    heads.push_back(s.ed->playhead);
    release();
    ASSERT_EQ(heads.size(), 4u);
    EXPECT_NEAR(heads[0], 2000, 15);
    EXPECT_NEAR(heads[1], 4000, 15);
    EXPECT_NEAR(heads[2], 6000, 15);
    EXPECT_NEAR(heads[3], 6000, 15);
    EXPECT_EQ(s.ed->project.timeline, project_with_items().timeline);
}

TEST_F(Strip, DoubleClickingAnEmptySpotAddsAnItemThere) {
    struct Case {
        const char* name;
        float row;
        double at_ms;
        std::size_t zooms, masks, callouts;
        bool selects_new;
    };
    const Case cases[] = {
        {"zoom row", kZoom, 7000, 2, 1, 1, false},
        {"masks row", kMasks, 5000, 1, 2, 1, true},
        {"callouts row", kCallouts, 3000, 1, 1, 2, true},
        {"inside a mask's span", kMasks, 2000, 1, 1, 1, false},
        {"clips row", kClips, 5000, 1, 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(project_with_items());
        const auto p = at(c.at_ms, c.row);
        click(p);
        press(p);
        release();
        const auto& t = s.ed->project.timeline;
        EXPECT_EQ(t.zooms.size(), c.zooms);
        EXPECT_EQ(t.masks.size(), c.masks);
        EXPECT_EQ(t.callouts.size(), c.callouts);
        if (c.selects_new) {
            EXPECT_EQ(s.ed->selection.id, t.next_id);
        }
        if (c.zooms == 2) {
            EXPECT_NEAR(t.zooms[1].start, c.at_ms, 15);
            EXPECT_NEAR(t.zooms[1].end - t.zooms[1].start, 2500, 1e-6);
            EXPECT_NE(s.ed->selection, Selection::zoom(t.zooms[1].id));
        }
        if (c.masks == 2) {
            EXPECT_NEAR(t.masks[1].start, c.at_ms, 15);
        }
        if (c.callouts == 2) {
            EXPECT_EQ(t.callouts[1].step, 1u);
        }
    }
}

TEST_F(Strip, TheExposureChipShowsItsHoverTextAndAClickCutsItsSpan) {
    open(project_with_items());
    warnings = {tl::Warning{exposure::Exposure{3, 2000, 2500}, 2000, 2500}};
    pass();
    const auto chip = seen.at("exposure-chip:0");
    EXPECT_NEAR(chip.min.x, at(2000, 0).x + 1, 0.01);
    EXPECT_NEAR(chip.max.x, at(2500, 0).x - 1, 0.01);
    const ImVec2 mid{(chip.min.x + chip.max.x) / 2, (chip.min.y + chip.max.y) / 2};
    move(mid);
    pass();  // a tooltip is measured in its first frame and shown in the next
    {
        ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        ASSERT_TRUE(tip && tip->Active) << "no tooltip";
    }
    const std::string hover =
        "The content under this mask moved here, so what it was hiding may show. Click to cut this part.";
    EXPECT_TRUE(seen.count("tooltip:" + hover));
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
    move(at(8000, kBelow));
    EXPECT_FALSE(seen.count("tooltip:" + hover));

    click(mid);
    const auto& slices = s.ed->project.timeline.slices;
    ASSERT_EQ(slices.size(), 2u);
    EXPECT_DOUBLE_EQ(slices[0].end, 1900);
    EXPECT_DOUBLE_EQ(slices[1].start, 2600);
    EXPECT_EQ(s.ed->status, "Cut 0.7 s where masked content was visible");
    EXPECT_EQ(s.ed->selection, Selection::mask(3));
}

TEST_F(Strip, WithACameraTheLayoutRowSelectsOnAClickAndLeavesThePlayhead) {
    auto rec = test_support::bare_recording(10000);
    rec.meta.camera = rec.meta.screen;
    rec.meta.camera->file = "camera.mov";
    auto p = project_with_items();
    model::LayoutRange r;
    r.id = p.timeline.take_id();
    r.start = 2000;
    r.end = 5000;
    r.kind = model::LayoutKind::CameraOnly;
    p.timeline.layouts.push_back(r);
    open(p, true, rec);
    // The camera row: 46 points taller.
    EXPECT_FLOAT_EQ(seen.at("timeline:").max.y - seen.at("timeline:").min.y, 252);
    s.ed->seek(1000);
    click(at(3500, 224));
    EXPECT_EQ(s.ed->selection, Selection::layout(5));
    EXPECT_DOUBLE_EQ(s.ed->playhead, 1000);
}

TEST_F(Strip, LayoutRangesMoveAndTheirEdgesDragAsOneUndoStepEach) {
    auto rec = test_support::bare_recording(10000);
    rec.meta.camera = rec.meta.screen;
    rec.meta.camera->file = "camera.mov";
    auto p = project_with_items();
    model::LayoutRange r;
    r.id = p.timeline.take_id();
    r.start = 2000;
    r.end = 5000;
    r.kind = model::LayoutKind::CameraOnly;
    p.timeline.layouts.push_back(r);
    constexpr float kCamera = 224;
    const struct {
        const char* name;
        double grab_ms, delta_ms, start, end;
    } cases[] = {
        {"body", 3500, 1000, 3000, 6000},
        {"start edge", 2000 + 12.5, -1000, 1000, 5000},
        {"end edge", 5000 - 12.5, 2000, 2000, 7000},
        {"body past the end", 3500, 20000, 7000, 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(p, true, rec);
        drag(at(c.grab_ms, kCamera), at(c.grab_ms + c.delta_ms, kCamera));
        ASSERT_EQ(s.ed->project.timeline.layouts.size(), 1u);
        EXPECT_NEAR(s.ed->project.timeline.layouts[0].start, c.start, 20);
        EXPECT_NEAR(s.ed->project.timeline.layouts[0].end, c.end, 20);
        EXPECT_EQ(s.ed->selection, Selection::layout(5));
        s.ed->undo();
        EXPECT_EQ(s.ed->project.timeline, p.timeline);
        EXPECT_TRUE(s.ed->history.undo.empty());
    }
}

// The recording's sound is drawn along the clip's lower edge: a 0.1 tone
// rises about 5.7 points (the square root of the peak, 18 points at full
// scale) in translucent white over the clip; silence leaves a 1-point line.
TEST_F(Strip, TheWaveformRisesWithTheRecordingsSound) {
    for (const bool tone : {false, true}) {
        SCOPED_TRACE(tone ? "tone" : "silence");
        open(test_support::plain_project(10000));
        if (tone) {
            ASSERT_TRUE(synth::add_tone(s.pkg, 440));
            s.reopen();
        }
        s.wait_peaks();
        pass();
        pass();
        const auto pic = gui->picture();
        // The clip row spans 20..60 below the strip's top; the wave stands on 57.
        for (const double ms : {1000.0, 5000.0, 9000.0}) {
            const auto clip = test_support::HeadlessGui::pixel(pic, at(ms, 45));
            const auto wave = test_support::HeadlessGui::pixel(pic, at(ms, 54));
            if (!tone) {
                EXPECT_EQ(wave, clip) << ms;
                continue;
            }
            // White at alpha 190 over the clip; the lines' soft edges let a little less through.
            for (int k = 0; k < 3; ++k) {
                EXPECT_GE(wave[k], clip[k] + 0.5 * (255 - clip[k])) << ms << " channel " << k;
                EXPECT_LE(wave[k], clip[k] + 0.8 * (255 - clip[k]) + 1) << ms << " channel " << k;
            }
            // Above the wave's top the clip shows again.
            EXPECT_EQ(test_support::HeadlessGui::pixel(pic, at(ms, 50)), clip) << ms;
        }
    }
}

// A voice-over take is a bar 4 points high along the clip row's lower edge
// over its span of playback, 2 points in from each end.
TEST_F(Strip, VoiceOverTakesAreBarsOverTheirSpan) {
    auto p = test_support::plain_project(10000);
    model::VoiceOver vo;
    vo.id = p.timeline.take_id();
    vo.file = "voiceover-1.wav";
    vo.start = 2000;
    vo.duration = 3000;
    p.timeline.voiceovers.push_back(vo);
    open(p);
    const auto pic = gui->picture();
    const auto voice = [&](double ms) {
        const auto px = test_support::HeadlessGui::pixel(pic, at(ms, 55));
        return std::abs(px[0] - tl::kVoiceColour[0]) <= 4 && std::abs(px[1] - tl::kVoiceColour[1]) <= 4 &&
               std::abs(px[2] - tl::kVoiceColour[2]) <= 4;
    };
    EXPECT_TRUE(voice(2100));
    EXPECT_TRUE(voice(3500));
    EXPECT_TRUE(voice(4900));
    EXPECT_FALSE(voice(1900));
    EXPECT_FALSE(voice(5100));
    // Not above its 4 points.
    EXPECT_NE(test_support::HeadlessGui::pixel(pic, at(3500, 51)), test_support::HeadlessGui::pixel(pic, at(3500, 55)));
}

// While playing, the strip scrolls so the playhead stays at least 100
// points inside its view; a seek while paused leaves the view alone.
TEST_F(Strip, WhilePlayingTheStripScrollsToKeepThePlayheadInView) {
    open(test_support::plain_project(30000), true, test_support::bare_recording(30000));
    const float left = origin().x;
    s.ed->seek(20000);
    pass();
    pass();
    EXPECT_FLOAT_EQ(origin().x, left);
    EXPECT_GT(origin().x + 1600, 880) << "the playhead is out of view to the right";
    s.ed->toggle_play();
    for (int i = 0; i < 4; ++i) {
        s.clock->advance_ms(16);
        s.ed->tick();
        pass();
    }
    ASSERT_TRUE(s.ed->playing());
    const float x = origin().x + float(s.ed->playhead * 80 / 1000);
    EXPECT_LT(origin().x, left);
    EXPECT_GE(x, left + 100);
    EXPECT_LE(x, 880 - 100);
}

// The strip with every row in use; dark and light.
model::Project busy_project() {
    auto p = project_with_items();
    p.timeline.slices[0].end = 4000;
    model::Slice fast = p.timeline.slices[0];
    fast.id = p.timeline.take_id();
    fast.start = 4500;
    fast.end = 10000;
    fast.speed = 1.5;
    fast.hide_cursor = true;
    p.timeline.slices.push_back(fast);
    model::Mask m2;
    m2.id = p.timeline.take_id();
    m2.start = 2000;
    m2.end = 6000;
    m2.kind = model::MaskKind::Pixelate;
    p.timeline.masks.push_back(m2);
    p.timeline.zooms[0].mode = model::ZoomMode::manual({0.3, 0.6});
    return p;
}

TEST_F(Strip, GoldenPicturesOfABusyStrip) {
    for (bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        open(busy_project(), dark);
        s.ed->selection = Selection::mask(3);
        s.ed->seek(3000);
        pass();
        pass();
        const auto pic = gui->picture();
        test_support::Rgba shot{pic.width, pic.height, pic.px};
        EXPECT_TRUE(test_support::matches_golden(dark ? "editor/timeline-dark" : "editor/timeline-light", shot));
        // Two mask lanes of 20 points each; the selected block is more opaque.
        const auto lane0 = block("mask 3"), lane1 = block("mask 6");
        EXPECT_FLOAT_EQ(lane0.max.y - lane0.min.y, 19);
        EXPECT_FLOAT_EQ(lane1.min.y - lane0.min.y, 20);
        EXPECT_TRUE(lane0.selected);
    }
}

}  // namespace
