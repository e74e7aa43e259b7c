// The Cursor, Camera, Audio and Keys tabs driven through the kit's observer
// in the hosted inspector: each row clicks or drags one control, checks the
// field after the commit, whether the preview frame changed, and that one
// undo restores the project.
#include <gtest/gtest.h>

#include <functional>
#include <variant>

#include "app/inspector/inspector.h"
#include "inspector_host.h"

namespace {

using app::editor::InspectorTab;
using project::model::CameraAspect;
using project::model::ClickEffect;
using project::model::ClickSound;
using project::model::CursorSkin;
using project::model::KeySound;
using project::model::Project;
using test_support::InspectorHost;

enum class Input { Click, DragMax, DragMin };

struct Row {
    InspectorTab tab;
    std::string item;  // kind:label as the kit reports it
    Input input;
    // Called after the input and before the undo, so it sees the project with the control's change
    // in it.
    std::function<bool(const Project&)> holds;  // the field after the commit
    std::optional<bool> preview_changes;        // none: not checked
    std::function<void(Project&)> prepare = {};  // state the control needs, set beforehand
};

class InspectorPanels : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_GPU(); }
};

// Compares the pixel data alone, which is enough for two frames taken from the same host.
bool same_pixels(const render::Image& a, const render::Image& b) { return a.pixels == b.pixels; }

// Takes one control through preparing, drawing, input, checks and undo. The undo takes back the
// control's step only, so whatever `prepare` set stays in the project for the rows that follow.
void run(InspectorHost& h, const Row& row) {
    SCOPED_TRACE(row.item);
    if (row.prepare) {
        // Goes in as an edit of its own. The clock is then moved on, or the control's commit could
        // merge with this one, and the step count and the undo would both come out differently.
        h.ed->edit(row.prepare);
        h.next_step();
    }
    // The tab is chosen before the settling passes, because the item can only be looked up once
    // its tab has been drawn.
    h.ed->inspector_tab = row.tab;
    h.settle();
    ASSERT_TRUE(h.has(row.item));
    // Copied after the preparation, so this is the state that the undo has to bring back.
    const Project before = h.ed->project;
    const size_t steps = h.ed->history.undo.size();
    const auto frame_before = h.preview_frame();
    ASSERT_TRUE(frame_before);
    h.next_step();
    if (row.input == Input::Click) {
        h.click(row.item);
    } else {
        const auto& r = h.item(row.item);
        const float y = (r.min.y + r.max.y) / 2;
        // Presses 50 points inside the left edge, at mid-height, and runs far to one side, so the
        // value ends at its limit: the cursor size, for instance, has to arrive at 4. Both x
        // positions are worked out from `r` before the drag begins drawing new passes.
        h.drag(row.item, {r.min.x + 50, y}, row.input == Input::DragMax ? r.min.x + 400 : r.min.x - 300);
    }
    EXPECT_TRUE(row.holds(h.ed->project));
    EXPECT_EQ(h.ed->history.undo.size(), steps + 1);  // one step, also for a drag
    if (row.preview_changes) {
        const auto frame_after = h.preview_frame();
        ASSERT_TRUE(frame_after);
        // The comparison works both ways: true demands a different picture and false demands an
        // identical one. The audio rows use false to show that their settings leave the preview
        // alone.
        EXPECT_EQ(!same_pixels(*frame_before, *frame_after), *row.preview_changes);
    }
    h.ed->undo();
    // Style and timeline are compared on their own because the project as a whole also carries a
    // time stamp, which an undo may change.
    EXPECT_EQ(h.ed->project.style, before.style);
    EXPECT_EQ(h.ed->project.timeline, before.timeline);
    // Keeps the next row's first commit from merging with this row's.
    h.next_step();
}

TEST_F(InspectorPanels, ControlsEditTheProjectThroughTheCommit) {
    // One session serves all the rows, so they run in table order on the same project.
    InspectorHost h;
    ASSERT_TRUE(h.ed);
    const auto C = InspectorTab::Cursor;
    const auto M = InspectorTab::Camera;
    const auto A = InspectorTab::Audio;
    const auto K = InspectorTab::Keys;
    const std::vector<Row> rows = {
        {C, "switch:Hide cursor", Input::Click, [](const Project& p) { return p.style.cursor.hide; }, true},
        {C, "slider:Size", Input::DragMax, [](const Project& p) { return p.style.cursor.size == 4; }, true},
        {C, "segment:Vector", Input::Click,
         [](const Project& p) { return p.style.cursor.skin == CursorSkin::Vector; }, std::nullopt},
        {C, "choice:Off", Input::Click, [](const Project& p) { return !p.style.cursor.smoothing; }, std::nullopt},
        {C, "choice:Rapid", Input::Click,
         [](const Project& p) { return p.style.cursor.smoothing == util::spring::SpringConfig{530, 40, 1}; },
         std::nullopt},
        {C, "switch:Hide when idle", Input::Click,
         [](const Project& p) { return p.style.cursor.hide_idle_ms == 2000.0; }, std::nullopt},
        {C, "switch:Loop position at end", Input::Click,
         [](const Project& p) { return p.style.cursor.loop_ms == 1000.0; }, std::nullopt},
        {C, "switch:Freeze at end", Input::Click, [](const Project& p) { return p.style.cursor.freeze_ms == 1000; },
         std::nullopt},
        {C, "segment:Ripple", Input::Click,
         [](const Project& p) {
             // get_if is null for any other effect, so a wrong kind fails the row without
             // throwing. A newly chosen ripple has strength 2.
             auto* r = std::get_if<ClickEffect::Ripple>(&p.style.cursor.click_effect.v);
             return r && r->strength == 2.0;
         },
         std::nullopt},
        {C, "slider:Strength", Input::DragMin,
         [](const Project& p) {
             // The row starts from a ripple of strength 4, so the 0.5 can only come from the drag.
             auto* r = std::get_if<ClickEffect::Ripple>(&p.style.cursor.click_effect.v);
             return r && r->strength == 0.5;
         },
         std::nullopt, [](Project& p) { p.style.cursor.click_effect.v = ClickEffect::Ripple{4}; }},
        {C, "slider:Click volume", Input::DragMax, [](const Project& p) { return p.style.audio.click_volume == 1; },
         false, [](Project& p) { p.style.audio.click_sounds = true; }},
        {M, "switch:Hide camera", Input::Click, [](const Project& p) { return p.style.camera.hide; }, true},
        {M, "slider:Horizontal", Input::DragMin, [](const Project& p) { return p.style.camera.position.x == 0; },
         true},
        {M, "segment:9:16", Input::Click,
         [](const Project& p) { return p.style.camera.aspect == CameraAspect::Vertical; }, true},
        {M, "slider:Size while zoomed", Input::DragMax,
         [](const Project& p) { return p.style.camera.zoom_scale == 1; }, std::nullopt},
        {A, "slider:Volume", Input::DragMax, [](const Project& p) { return p.style.audio.volume == 2; }, false},
        {A, "switch:Mute microphone", Input::Click, [](const Project& p) { return p.style.audio.mute_mic; }, false},
        {A, "switch:Enhance voice", Input::Click, [](const Project& p) { return !p.style.audio.enhance_mic; },
         false},
        {A, "button:Mech keeb", Input::Click,
         [](const Project& p) {
             // The row starts with no click effect, and the preset has to add the circle along
             // with both sounds and their volumes.
             const auto& a = p.style.audio;
             return a.click_sounds && a.click_sound == ClickSound::Thock && a.click_volume == 0.3 && a.key_sounds &&
                    a.key_sound == KeySound::Tactile && a.key_volume == 0.32 &&
                    std::holds_alternative<ClickEffect::Circle>(p.style.cursor.click_effect.v);
         },
         std::nullopt, [](Project& p) { p.style.cursor.click_effect.v = ClickEffect::None{}; }},
        {A, "button:Mech keeb", Input::Click,
         [](const Project& p) {
             // The same button again, starting from a ripple of strength 3. A newly chosen ripple
             // has strength 2, so an effect that was replaced by a new one would show here.
             auto* r = std::get_if<ClickEffect::Ripple>(&p.style.cursor.click_effect.v);
             return r && r->strength == 3;  // a ripple stays as it was
         },
         std::nullopt, [](Project& p) { p.style.cursor.click_effect.v = ClickEffect::Ripple{3}; }},
        {A, "button:Minimal", Input::Click,
         [](const Project& p) {
             // Click sounds are switched on beforehand, so finding them off proves that the preset
             // wrote the field.
             const auto& a = p.style.audio;
             return !a.click_sounds && a.key_sounds && a.key_sound == KeySound::Office && a.key_volume == 0.15;
         },
         std::nullopt, [](Project& p) { p.style.audio.click_sounds = true; }},
        {A, "button:Office", Input::Click,
         [](const Project& p) {
             // Without a preparation this row starts from what earlier ones left, with click
             // sounds already on. The sound kind and the volume of 0.18 are what tell the preset's
             // work from that state.
             const auto& a = p.style.audio;
             return a.click_sounds && a.click_sound == ClickSound::Soft && a.click_volume == 0.18 && a.key_sounds &&
                    a.key_volume == 0.15;
         },
         std::nullopt},
        {K, "switch:Show shortcuts", Input::Click, [](const Project& p) { return p.style.shortcuts.show; },
         std::nullopt, [](Project& p) { p.style.shortcuts.show = false; }},
        {K, "slider:Size", Input::DragMin, [](const Project& p) { return p.style.shortcuts.size == 0.5; },
         std::nullopt},
        {K, "switch:Key sounds", Input::Click, [](const Project& p) { return p.style.audio.key_sounds; }, false,
         [](Project& p) { p.style.audio.key_sounds = false; }},
        {K, "switch:Typing only", Input::Click, [](const Project& p) { return p.style.audio.key_typing_only; },
         false, [](Project& p) { p.style.audio.key_sounds = true; }},
    };
    // The order matters, since prepared state carries over from one row to the next.
    for (const auto& row : rows) run(h, row);
}

}  // namespace
