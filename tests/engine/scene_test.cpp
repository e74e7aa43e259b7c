/*
 * Checks whole frames: a project and a recording go into a Scene, and frame(time, height) returns
 * the layers to draw at that output time. The path runs from the output time through the time map
 * to a source time, and from there to the window, cursor, camera, masks, callouts, texts and
 * cards. A Scene keeps animation state between calls, so tests of badges, layout changes or motion
 * blur first play the frames before the one they examine. The tests rely on the exact times in
 * recording(), full_project() and plain_project().
 */
#include "engine/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/scene_debug.h"
#include "util/json.h"
#include "../test_support/events.h"

namespace {

using engine::scene::Frame;
using engine::scene::Scene;
namespace pm = project::model;
namespace rec = project::recording;

using test_support::mouse;

rec::KeyEvent key(double t, std::string k, uint8_t mods, bool down) {
    rec::KeyEvent e;
    e.t = t;
    e.key = std::move(k);
    e.mods = mods;
    e.down = down;
    return e;
}

// A 10 s recording with a camera, clicks and a drag, three presses of
// command-Z and a short transcript.
rec::Recording recording(bool camera = true) {
    rec::Recording r;
    r.meta.duration_ms = 10000;
    r.meta.screen.width = 1280;
    r.meta.screen.height = 720;
    if (camera) {
        rec::VideoTrack cam;
        cam.width = 640;
        cam.height = 480;
        r.meta.camera = cam;
    }
    // One move every 100 ms, each with cursor image 1. The clicks below are appended after all of
    // them, so the list is not in order of time.
    for (int i = 0; i <= 100; ++i) r.mouse.push_back(mouse(i * 100.0, 100 + 10.0 * i, 120 + 4.0 * i, rec::MouseKind::Move, 1));
    r.mouse.push_back(mouse(1500, 300, 200, rec::MouseKind::Down));
    r.mouse.push_back(mouse(1520, 300, 200, rec::MouseKind::Up));
    r.mouse.push_back(mouse(5000, 600, 400, rec::MouseKind::Down));
    r.mouse.push_back(mouse(5100, 650, 420, rec::MouseKind::Drag));
    r.mouse.push_back(mouse(5300, 700, 450, rec::MouseKind::Up));
    // The presses are 300 ms apart, close enough to merge into one badge with a count of 3.
    for (double t : {2000.0, 2300.0, 2600.0}) {
        r.keys.push_back(key(t, "Z", rec::kModCommand, true));
        r.keys.push_back(key(t + 80, "Z", rec::kModCommand, false));
    }
    r.keys.push_back(key(7000, "S", rec::kModCommand | rec::kModShift, true));
    const char* words[] = {"Hello", "there,", "this", "is", "a", "straße", "demo"};
    // Each word lasts 250 ms with 50 ms to the next: the starts are 500, 800, 1100 and so on, and
    // the last word ends at 2550. The caption tests count on these times.
    double t = 500;
    for (const char* w : words) {
        r.words.push_back(rec::Word{t, t + 250, w});
        t += 300;
    }
    return r;
}

// The rectangle is in fractions of the picture, so values above 1 lie outside it.
pm::Mask mask(uint64_t id, double start, double end, pm::MaskKind kind) {
    pm::Mask m;
    m.id = id;
    m.start = start;
    m.end = end;
    m.kind = kind;
    m.rect = {0.1, 0.1, 0.3, 0.2};
    return m;
}

// The step number 4 is what the number's text layer has to show later.
pm::Callout callout(uint64_t id, double start, double end, pm::CalloutKind kind, std::string text = {}) {
    pm::Callout c;
    c.id = id;
    c.start = start;
    c.end = end;
    c.kind = kind;
    c.text = std::move(text);
    c.step = 4;
    return c;
}

// Two slices, every kind of zoom, camera layouts, every mask and callout
// kind, badges, captions, intro and outro cards and the end credit.
pm::Project full_project() {
    pm::Project p;
    auto& st = p.style;
    st.shortcuts.show = true;
    st.captions.show = true;
    st.cursor.click_effect.v = pm::ClickEffect::Circle{};
    st.device = pm::DeviceFrame::Laptop;
    st.aspect.v = pm::Aspect::Ratio{1, 1};
    st.inset.padding = 6;
    st.intro = pm::Card{"Welcome", "A tour", 2000};
    st.outro = pm::Card{"Thanks", "", 1500};
    st.credit = true;
    st.credit_ms = 4000;
    auto& tl = p.timeline;
    // The source between 4000 and 4500 is cut out. The second slice begins at output 2000 + 4000 =
    // 6000, after the intro and the first slice, and its easing can make the time map split it
    // into several links.
    tl.slices = {pm::Slice{.id = 1, .start = 0, .end = 4000}, pm::Slice{.id = 2, .start = 4500, .end = 10000, .speed = 2, .ease = true}};
    pm::Zoom z1;
    z1.id = 3, z1.start = 1000, z1.end = 2500, z1.mode = pm::ZoomMode::automatic();
    pm::Zoom z2;
    z2.id = 4, z2.start = 5000, z2.end = 6000, z2.mode = pm::ZoomMode::manual({0.3, 0.7}), z2.instant = true;
    pm::Zoom z3;
    z3.id = 5, z3.start = 7000, z3.end = 8000, z3.mode = pm::ZoomMode::follow_mouse(), z3.scale = 1.5;
    tl.zooms = {z1, z2, z3};
    tl.layouts = {pm::LayoutRange{.id = 6, .start = 6000, .end = 7000, .kind = pm::LayoutKind::CameraOnly},
                  pm::LayoutRange{.id = 7, .start = 8000, .end = 9000, .kind = pm::LayoutKind::ScreenOnly}};
    pm::Mask brush = mask(11, 0, 10000, pm::MaskKind::Brush);
    // Three cases: an ordinary dab, one of radius 0 and one far outside the picture.
    brush.dabs = {{0.5f, 0.5f, 0.02f}, {0.52f, 0.5f, 0.0f}, {5.0f, 5.0f, 0.1f}};
    tl.masks = {mask(8, 1000, 2000, pm::MaskKind::Blur), mask(9, 2000, 6000, pm::MaskKind::Pixelate),
                mask(10, 3000, 9000, pm::MaskKind::Highlight), brush};
    // The arrow's text is blank and must give no text layer.
    tl.callouts = {callout(12, 500, 3500, pm::CalloutKind::Arrow, "  "), callout(13, 1000, 9000, pm::CalloutKind::Box, "Look"),
                   callout(14, 3000, 7000, pm::CalloutKind::Step)};
    tl.next_id = 14;
    return p;
}

// A single slice at speed 1 and no cards: output time = source time.
pm::Project plain_project() {
    pm::Project p;
    // Without the credit the 10 s of the slice are the whole output.
    p.style.credit = false;
    p.timeline.slices = {pm::Slice{.id = 1, .start = 0, .end = 10000}};
    return p;
}

TEST(SceneTime, FrameIndexRoundsToTheGrid) {
    Scene scene(plain_project(), recording(), 60);
    // 16.6 x 60 / 1000 = 0.996 rounds to 1, while 8.3 gives 0.498 and so 0. The frame then carries
    // the time of the grid and not the time that was asked for.
    EXPECT_EQ(scene.frame_index(16.6), 1);
    EXPECT_EQ(scene.frame(16.6, 360).time_ms, 16.666666666666668);
    EXPECT_EQ(scene.frame_index(8.3), 0);
    EXPECT_EQ(scene.frame(8.3, 360).time_ms, 0);
    // NaN still has to give an index, and huge values stop at the ends of int64_t, because
    // converting them directly would be undefined.
    EXPECT_EQ(scene.frame_index(std::nan("")), 0);
    EXPECT_EQ(scene.frame_index(1e300), INT64_MAX);
    EXPECT_EQ(scene.frame_index(-1e300), INT64_MIN);
    // Absurd times still give a frame.
    const Frame f = scene.frame(-1e300, 360);
    EXPECT_EQ(f.height, 360);
}

TEST(SceneTime, FrameZeroHasNoBlur) {
    Scene scene(full_project(), recording(), 30);
    const Frame f = scene.frame(0, 720);
    // Motion blur compares a frame with the one before it, and frame 0 has none.
    EXPECT_EQ(f.screen.blur_x, 0);
    EXPECT_EQ(f.screen.blur_y, 0);
    EXPECT_EQ(f.screen.zoom_blur, 0);
}

TEST(SceneTime, MarkSpin) {
    EXPECT_EQ(engine::scene::mark_spin(0), 0);
    EXPECT_NEAR(engine::scene::mark_spin(600), std::numbers::pi, 1e-12);
    // The motion repeats after 4000 ms: 600 + 4000 and 600 - 4000 give the same angle as 600, so
    // negative times work too.
    EXPECT_NEAR(engine::scene::mark_spin(4600), std::numbers::pi, 1e-12);
    EXPECT_NEAR(engine::scene::mark_spin(-3400), std::numbers::pi, 1e-12);
    // The turn is over by 1300, and the angle is then exactly 0 and not 2 pi.
    EXPECT_EQ(engine::scene::mark_spin(1300), 0);
    EXPECT_EQ(engine::scene::mark_spin(std::nan("")), 0);
}

// False for NaN as well, since both comparisons fail.
bool unit(double v) { return v >= 0 && v <= 1; }

// The invariants every frame keeps, checked over the whole output.
void check_every_frame(pm::Project project, const rec::Recording& r, double fps) {
    // These flags have to be read before the project is moved into the Scene, as its contents may
    // be gone afterwards.
    const bool circle = std::holds_alternative<pm::ClickEffect::Circle>(project.style.cursor.click_effect.v);
    const bool ripple = std::holds_alternative<pm::ClickEffect::Ripple>(project.style.cursor.click_effect.v);
    const bool cursor_drawn = !r.mouse.empty() && !project.style.cursor.hide;
    const bool camera = r.meta.camera && !project.style.camera.hide;
    Scene scene(std::move(project), r, fps);
    // The credit follows the last slice and the outro.
    const double credit_at = scene.time_map.links.back().out_end + scene.time_map.outro_ms;
    // Goes three frames past the end, where a frame still has to be well formed.
    const int64_t last = scene.frame_index(scene.time_map.playback_len()) + 3;
    int hidden = 0, credit = 0, with_cursor = 0;
    for (int64_t n = 0; n <= last; ++n) {
        SCOPED_TRACE(n);
        const Frame f = scene.frame(static_cast<double>(n) * 1000 / fps, 720);
        // Compared without tolerance: another order of the multiplication and the division could
        // round differently.
        ASSERT_EQ(f.time_ms, static_cast<double>(n) * 1000 / fps);
        EXPECT_NEAR(f.width, scene.sizes.canvas_w * 720 / scene.sizes.canvas_h, 1e-9);
        // While a card hides the screen, nothing that sits on the recording may remain.
        if (f.screen_hidden) {
            ++hidden;
            EXPECT_FALSE(f.cursor || f.bubble || f.camera || f.device_body);
            EXPECT_TRUE(f.circles.empty() && f.ripples.empty() && f.masks.empty() && f.callouts.empty() &&
                        f.device_parts.empty());
        }
        const bool credit_runs = scene.time_map.credit_ms > 0 && f.time_ms >= credit_at;
        // There is no upper limit, so the mark also stays in the frames after the end.
        EXPECT_EQ(f.credit_mark.has_value(), credit_runs);
        if (f.credit_mark) {
            ++credit;
            EXPECT_TRUE(f.card_background && f.screen_hidden);
            EXPECT_LE(f.texts.size(), 1u);
        } else {
            // Intro and outro hide the screen too, but without this background.
            EXPECT_FALSE(f.card_background);
        }
        if (!circle) {
            EXPECT_TRUE(f.circles.empty());
        }
        if (!ripple) {
            EXPECT_TRUE(f.ripples.empty());
        }
        if (!camera) {
            EXPECT_FALSE(f.bubble || f.camera);
        }
        // The cursor layer is there even when it has faded out; only its opacity says whether it
        // can be seen.
        EXPECT_EQ(f.cursor.has_value(), cursor_drawn && !f.screen_hidden);
        if (f.cursor) {
            ++with_cursor;
            EXPECT_TRUE(unit(f.cursor->opacity));
        }
        EXPECT_TRUE(unit(f.cut_fade));
        for (const auto& t : f.texts) EXPECT_TRUE(unit(t.opacity)) << t.text;
        for (const auto& m : f.masks) EXPECT_TRUE(unit(m.opacity) && m.kind <= 2);
        for (const auto& c : f.callouts) EXPECT_TRUE(unit(c.opacity));
        if (f.bubble) {
            EXPECT_TRUE(unit(f.bubble->opacity));
        }
        if (f.camera) {
            EXPECT_TRUE(unit(f.camera->opacity));
        }
        EXPECT_TRUE(std::isfinite(f.screen.x) && std::isfinite(f.screen.w) && f.screen.w > 0);
    }
    // Without these counts the checks above could pass without having met a card or the credit.
    EXPECT_GT(hidden, 0);
    EXPECT_GT(credit, 0);
    if (cursor_drawn) {
            EXPECT_GT(with_cursor, 0);
        }
}

TEST(SceneFrame, InvariantsHoldOverTheWholeProject) {
    check_every_frame(full_project(), recording(), 30);
}

TEST(SceneFrame, InvariantsHoldWithRipplesNoCameraAndNoMouse) {
    pm::Project p = full_project();
    p.style.cursor.click_effect.v = pm::ClickEffect::Ripple{0.7};
    p.style.device = pm::DeviceFrame::Phone;
    p.style.aspect.v = pm::Aspect::Auto{};
    // The helper takes its project by value, so p stays usable for the second run.
    check_every_frame(p, recording(false), 30);
    rec::Recording r = recording();
    // With no mouse events there must be no cursor layer in any frame.
    r.mouse.clear();
    p.style.camera.hide = true;
    check_every_frame(p, r, 30);
}

TEST(SceneFrame, EveryLayerKindAppears) {
    Scene scene(full_project(), recording(), 30);
    const double intro = scene.time_map.intro_ms;
    // Source 1600 ms: zoom, click circle, blur mask, callouts, caption, brush dabs.
    Frame f = scene.frame(intro + 1600, 720);
    // The first slice starts at 0 and plays at speed 1, so intro + 1600 is source 1600.
    EXPECT_EQ(f.source_ms, 1600);
    // The press at 1500 is 100 ms old here, well inside the circle's 450 ms.
    EXPECT_FALSE(f.circles.empty());
    ASSERT_TRUE(f.cursor);
    EXPECT_EQ(f.cursor->image, 1u);  // the move at 1600 carries image 1
    EXPECT_TRUE(f.bubble);
    EXPECT_FALSE(f.device_parts.empty());
    ASSERT_TRUE(f.device_body);
    // Blur mask + two brush dabs inside the crop (the third dab lies outside).
    ASSERT_EQ(f.masks.size(), 3u);
    EXPECT_EQ(f.masks[0].kind, 0);
    EXPECT_EQ(f.masks[1].kind, 0);
    EXPECT_NEAR(f.masks[1].w, f.masks[1].h, 1e-9);
    EXPECT_NEAR(f.masks[1].radius, f.masks[1].w / 2, 1e-9);
    // The radius-0 dab is drawn with 0.004 of the width on each side.
    EXPECT_NEAR(f.masks[2].uw, 0.008, 1e-6);
    // The arrow and the box; the step does not start before 3000.
    EXPECT_EQ(f.callouts.size(), 2u);
    // Texts: caption, then the box's text; the blank arrow text gives none.
    ASSERT_EQ(f.texts.size(), 2u);
    EXPECT_EQ(f.texts[0].text, "Hello there, this is a straße demo");
    EXPECT_FALSE(f.texts[0].keycap);
    EXPECT_EQ(f.texts[1].text, "Look");
    EXPECT_TRUE(f.texts[1].backdrop);
    EXPECT_EQ(f.texts[1].size, std::max(2.2 * f.callouts[1].width, 12.0));

    // Source 3500: pixelate and highlight masks, the step number at its start point.
    f = scene.frame(intro + 3500, 720);
    ASSERT_GE(f.masks.size(), 2u);
    // The blur mask ended at 2000, so the pixelate mask now comes first.
    EXPECT_EQ(f.masks[0].kind, 1);
    EXPECT_EQ(f.masks[1].kind, 2);
    EXPECT_EQ(f.masks[1].amount, 16);  // highlight amount unscaled
    // This reference and num below point into f, so they end with the next assignment to f.
    const auto& step = f.callouts.back();
    EXPECT_EQ(step.kind, 2);
    const auto& num = f.texts.back();
    EXPECT_EQ(num.text, "4");
    EXPECT_EQ(num.x, step.x0);
    EXPECT_EQ(num.y, step.y0);
    EXPECT_NEAR(num.size, 2.4 * step.width, 1e-12);
    EXPECT_FALSE(num.backdrop);

    // A camera-only stretch: the full-canvas camera, and blur behind it.
    const double out = scene.time_map.to_playback_nearest(6900);
    // Plays the second before the examined frame, so that the change to the camera-only layout has
    // had time to finish.
    for (double t = out - 1000; t < out; t += 1000.0 / 30) scene.frame(t, 720);
    f = scene.frame(out, 720);
    ASSERT_TRUE(f.camera);
    EXPECT_GT(f.camera->opacity, 0.9);
    // The full blur is 15 pixels of the canvas, scaled to an output 720 high. The factor 0.9
    // allows for an animation that is not quite at its end.
    EXPECT_GT(f.screen_blur, 0.9 * 15 * 720 / scene.sizes.canvas_h);
    EXPECT_FALSE(f.camera->shadow);
}

TEST(SceneFrame, CutFadeIsZeroAtASliceBoundary) {
    Scene scene(full_project(), recording(), 30);
    // The first link of the second slice.
    double boundary = 0;
    // A link names its slice by index from 0 and not by id, so 1 is the slice with id 2.
    for (const auto& l : scene.time_map.links)
        if (l.slice == 1) {
            boundary = l.out_start;
            break;
        }
    ASSERT_EQ(boundary, 6000);  // 2000 intro + 4000 of the first slice
    for (double t = boundary - 500; t < boundary; t += 1000.0 / 30) scene.frame(t, 720);
    const Frame f = scene.frame(boundary, 720);
    // The picture jumps at a cut, so the cursor, the bubble and the callouts start from 0 together
    // with the fade.
    EXPECT_EQ(f.cut_fade, 0);
    ASSERT_TRUE(f.cursor);
    EXPECT_EQ(f.cursor->opacity, 0);
    ASSERT_TRUE(f.bubble);
    EXPECT_EQ(f.bubble->opacity, 0);
    for (const auto& c : f.callouts) EXPECT_EQ(c.opacity, 0);
    const Frame g = scene.frame(boundary + 100, 720);
    // 100 ms into a transition of 180 ms.
    EXPECT_NEAR(g.cut_fade, 100.0 / 180, 1e-9);

    // Links of one eased slice do not count as cuts; one slice never fades.
    Scene one(plain_project(), recording(), 30);
    EXPECT_EQ(one.frame(3000, 720).cut_fade, 1);
    pm::Project p = full_project();
    // So short a transition counts as none, and the first frame after the cut is shown in full.
    p.style.transition_ms = 0.5;
    Scene none(p, recording(), 30);
    EXPECT_EQ(none.frame(boundary, 720).cut_fade, 1);
}

TEST(SceneText, RepeatedShortcutBadge) {
    pm::Project p = plain_project();
    p.style.shortcuts.show = true;
    Scene scene(p, recording(), 30);
    // Exactly 600 ms before the badge it is considered, starting hidden.
    Frame f = scene.frame(1400, 720);
    // The badge starts with the first press at 2000, and 2000 - 600 = 1400. Its animation is kept
    // under its index, 0.
    EXPECT_TRUE(scene.anim.badge_anims.contains(0));
    for (const auto& t : f.texts) EXPECT_FALSE(t.keycap);
    // Plays on in steps of 100 ms until after the third press at 2600, so the badge can appear and
    // reach its full count.
    for (double t = 1400; t <= 2900; t += 100) f = scene.frame(t, 720);
    // Points into f.texts, so it must not be used after f is assigned again.
    const engine::scene::TextLayer* badge = nullptr;
    for (const auto& t : f.texts)
        if (t.keycap) badge = &t;
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->text, "Super+Z  ×3");
    EXPECT_EQ(badge->x, 0.5 * f.width);
    EXPECT_TRUE(badge->backdrop);
    // A single press shows the bare label.
    for (double t = 6500; t <= 7300; t += 100) f = scene.frame(t, 720);
    bool found = false;
    for (const auto& t : f.texts) found |= t.keycap && t.text == "Super+Shift+S";
    EXPECT_TRUE(found);
}

TEST(SceneText, UppercaseCaptionsAndShrinking) {
    // Some characters become longer in upper case: "ß" turns into "SS" and the ligature "ﬁ" into
    // "FI". Mapping one character to one character would not be enough.
    EXPECT_EQ(engine::scene::upper("straße ﬁx Ωmega ǆ"), "STRASSE FIX ΩMEGA Ǆ");
    pm::Project p = plain_project();
    p.style.captions.uppercase = true;
    Scene scene(p, recording(), 30);
    const Frame f = scene.frame(2100, 720);
    ASSERT_FALSE(f.texts.empty());
    EXPECT_EQ(f.texts[0].text, "HELLO THERE, THIS IS A STRASSE DEMO");

    // A caption of 200 characters on a narrow output is shrunk to 0.92 of the width.
    rec::Recording r = recording();
    r.words = {rec::Word{0, 5000, std::string(200, 'w')}};
    Scene narrow(plain_project(), r, 30);
    const Frame g = narrow.frame(1000, 100);
    ASSERT_EQ(g.texts.size(), 1u);
    // The estimate is 0.56 of the font size for each character plus one font size, here 113 sizes
    // in all, so the font size has to come out as 0.92 x width / 113.
    const double est = 200 * g.texts[0].size * 0.56 + g.texts[0].size;
    EXPECT_NEAR(est, 0.92 * g.width, 1e-9);
}

// A caption shows only its words that are on the timeline: after a trim of
// the start, the first frame shows no line whose words were all cut away
// (though the line's end reached past the cut to close a short gap), and a
// line cut in half shows its kept half.
TEST(SceneText, CaptionsShowOnlyTheirWordsOnTheTimeline) {
    rec::Recording r = recording();
    // A second line 150 ms after the first (too long to join it): the first
    // line's end is moved on to 2700 to close the gap.
    r.words.push_back(rec::Word{2700, 2950, "Everything"});
    r.words.push_back(rec::Word{3000, 3250, "continues"});
    // Builds a new Scene for each call, so no animation carries over from one case to the next. A
    // frame without text gives "".
    auto caption_at = [&](double slice_start, double t) -> std::string {
        pm::Project p = plain_project();
        p.timeline.slices[0].start = slice_start;
        Scene scene(p, r, 30);
        const Frame f = scene.frame(t, 720);
        return f.texts.empty() ? std::string() : f.texts[0].text;
    };
    struct Case {
        double slice_start, t;  // playback ms
        const char* shown;
    };
    // The source time is slice_start + t. In the second case that is 2600, still before the line's
    // moved end at 2700, so a check of the line's times alone would show it.
    const Case cases[] = {
        {0, 600, "Hello there, this is a straße demo"},
        {2600, 0, ""},  // every word of the first line is cut away
        {2600, 200, "Everything continues"},
        {1500, 0, "is a straße demo"},  // "this" ends at 1350, "is" lies mostly after 1500
        {1500, 1000, "is a straße demo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.slice_start) + " " + std::to_string(c.t));
        EXPECT_EQ(caption_at(c.slice_start, c.t), c.shown);
    }
}

TEST(SceneMasks, FadeInAndOut) {
    pm::Project p = plain_project();
    p.timeline.masks = {mask(1, 1000, 2000, pm::MaskKind::Blur), mask(2, 0, 10000, pm::MaskKind::Pixelate)};
    // 40 frames a second put a frame on every 25 ms. All times below are multiples of 25, so each
    // source time is met exactly.
    Scene scene(p, recording(), 40);
    struct Case {
        double t;
        std::optional<double> fade;  // none: the mask is dropped
    };
    // The fade takes 150 ms at each end: 1075 is 75 ms in and 1925 is 75 ms before the end, so
    // both give 0.5. At 1000 and 2000 the fade is 0 and the layer is dropped.
    for (const Case& c : {Case{975, std::nullopt}, Case{1000, std::nullopt}, Case{1075, 0.5}, Case{1150, 1.0},
                          Case{1500, 1.0}, Case{1925, 0.5}, Case{2000, std::nullopt}}) {
        SCOPED_TRACE(c.t);
        const Frame f = scene.frame(c.t, 720);
        ASSERT_EQ(f.source_ms, c.t);
        // The whole-recording mask never fades.
        ASSERT_FALSE(f.masks.empty());
        EXPECT_EQ(f.masks.back().opacity, 1);
        EXPECT_EQ(f.masks.back().kind, 1);
        if (c.fade) {
            ASSERT_EQ(f.masks.size(), 2u);
            EXPECT_NEAR(f.masks[0].opacity, *c.fade, 1e-12);
        } else {
            EXPECT_EQ(f.masks.size(), 1u);
        }
    }
    // A rectangle outside the crop gives no layer.
    p.timeline.masks[0].rect = {1.2, 0.1, 0.2, 0.2};
    Scene outside(p, recording(), 40);
    // Only the mask over the whole recording is left.
    EXPECT_EQ(outside.frame(1500, 720).masks.size(), 1u);
}

TEST(SceneCredit, PhasesOfAFourSecondCredit) {
    pm::Project p = plain_project();
    p.style.credit = true;
    p.style.credit_ms = 4000;
    Scene scene(p, recording(), 1000);  // one frame per millisecond
    const double start = 10000;
    // There are no cards, so the credit starts right after the slice, at 10000. The calls below go
    // back and forth in time, so the credit's layers must depend on the time alone and not on the
    // frames asked for before.
    const auto at = [&](double local) { return scene.frame(start + local, 720); };
    Frame f = at(-1);
    EXPECT_FALSE(f.credit_mark);
    f = at(0);
    ASSERT_TRUE(f.credit_mark);
    EXPECT_EQ(f.credit_mark->opacity, 0);
    EXPECT_TRUE(f.screen_hidden && f.card_background);
    EXPECT_TRUE(f.texts.empty());
    const double mid = f.width / 2;

    // Two turns between 140 and 1672 ms.
    EXPECT_EQ(at(140).credit_mark->angle, 0);
    EXPECT_GT(at(141).credit_mark->angle, 0);
    EXPECT_NEAR(at(1672).credit_mark->angle, 4 * std::numbers::pi, 1e-9);
    // One millisecond early the angle is already within a millionth of its final value: the turn
    // slows to a stop and does not end abruptly.
    EXPECT_NEAR(at(1671).credit_mark->angle, 4 * std::numbers::pi, 1e-6);
    EXPECT_LT(at(1600).credit_mark->angle, 4 * std::numbers::pi);
    // Full opacity once faded in.
    EXPECT_EQ(at(220).credit_mark->opacity, 1);
    // Slide between 1764 and 2412 ms.
    EXPECT_EQ(at(1764).credit_mark->x, mid);
    EXPECT_LT(at(1765).credit_mark->x, mid);
    const Frame slid = at(2412);
    const double g = mid - slid.credit_mark->x;
    EXPECT_GT(g, 0);
    // The slide is over, so the mark keeps its place and has no more motion blur.
    EXPECT_NEAR(at(2500).credit_mark->x, slid.credit_mark->x, 1e-9);
    EXPECT_EQ(at(2500).credit_mark->blur_x, 0);
    EXPECT_LT(at(2000).credit_mark->blur_x, 0);  // moving left
    // Text wipes in between 2060 and 3000 ms.
    EXPECT_TRUE(at(2060).texts.empty());
    f = at(2061);
    ASSERT_EQ(f.texts.size(), 1u);
    EXPECT_EQ(f.texts[0].text, "Made in Vellamor");
    EXPECT_TRUE(f.texts[0].left);
    EXPECT_GT(*f.texts[0].reveal, 0);
    f = at(3000);
    EXPECT_EQ(*f.texts[0].reveal, 1);
    EXPECT_EQ(f.texts[0].blur, 0);
    // The text's x is its left edge, placed 0.85 of the mark's size to the right of the mark's
    // centre.
    EXPECT_NEAR(f.texts[0].x, f.credit_mark->x + 0.85 * f.credit_mark->size, 1e-9);
    // Fade out over the last 320 ms.
    EXPECT_EQ(at(3680).credit_mark->opacity, 1);
    // 4000 - 3840 = 160 of the 320 ms are left, hence one half.
    EXPECT_NEAR(at(3840).credit_mark->opacity, 0.5, 1e-12);
    EXPECT_EQ(at(4000).credit_mark->opacity, 0);
    // At the very end the mark is still there with opacity 0, while the text is dropped.
    EXPECT_TRUE(at(4000).texts.empty());
}

TEST(SceneCards, IntroOutroAndCredit) {
    Scene scene(full_project(), recording(), 30);
    Frame f = scene.frame(1000, 720);
    EXPECT_TRUE(f.screen_hidden);
    EXPECT_FALSE(f.card_background);
    ASSERT_EQ(f.texts.size(), 2u);
    EXPECT_EQ(f.texts[0].text, "Welcome");
    EXPECT_EQ(f.texts[1].text, "A tour");
    EXPECT_EQ(f.texts[0].opacity, 1);
    EXPECT_NEAR(f.texts[1].opacity, 0.85, 1e-12);
    // With a subtitle below it, the title moves up from the middle at 360.
    EXPECT_LT(f.texts[0].y, 360);

    const double E = scene.time_map.links.back().out_end;
    f = scene.frame(E + 600, 720);
    EXPECT_TRUE(f.screen_hidden);
    EXPECT_FALSE(f.credit_mark);
    ASSERT_EQ(f.texts.size(), 1u);
    EXPECT_EQ(f.texts[0].text, "Thanks");
    EXPECT_EQ(f.texts[0].y, 360);  // no subtitle: centred
    // 3000 ms into the credit, the moment at which its text is fully shown.
    f = scene.frame(E + 1500 + 3000, 720);
    ASSERT_TRUE(f.credit_mark);
    ASSERT_EQ(f.texts.size(), 1u);
    EXPECT_EQ(f.texts[0].text, "Made in Vellamor");

    // A blank title leaves only the subtitle, 0.85 units below the middle.
    pm::Project p = plain_project();
    p.style.intro = pm::Card{" ", "Only this", 2000};
    Scene sub(p, recording(), 30);
    f = sub.frame(1000, 720);
    ASSERT_EQ(f.texts.size(), 1u);
    EXPECT_EQ(f.texts[0].text, "Only this");
    const double uc = std::max(std::min(0.085 * 720, 0.11 * f.width), 8.0);
    // A title alone moves to the middle, but a subtitle alone keeps its place below it.
    EXPECT_NEAR(f.texts[0].y, 360 + 0.85 * uc, 1e-9);
}

TEST(SceneGeometry, ReframeOnlyWithAFixedAspect) {
    pm::Project p = plain_project();
    p.style.auto_reframe = true;
    Scene scene(p, recording(), 30);
    const util::geom::Rect r{10, 20, 300, 200};
    // The aspect is still the style's default here, so auto_reframe alone must change nothing.
    EXPECT_EQ(scene.reframed_rect(1000, r, 400, 300), r);
    p.style.aspect.v = pm::Aspect::Ratio{9, 16};
    Scene fixed(p, recording(), 30);
    const util::geom::Rect big{-100, 0, 1000, 300};
    EXPECT_NE(fixed.reframed_rect(1000, big, 300, 300), big);
}

TEST(SceneGeometry, ReframeLeavesAWindowTheOutputShowsWhole) {
    // A padded window smaller than the output stays put on both axes, so it
    // never slides over the background; a wider one pans horizontally only.
    pm::Project p = plain_project();
    p.style.auto_reframe = true;
    p.style.aspect.v = pm::Aspect::Ratio{16, 10};
    Scene scene(p, recording(), 30);
    const util::geom::Rect small{40, 25, 320, 200};
    EXPECT_EQ(scene.reframed_rect(1000, small, 400, 250), small);
    const util::geom::Rect wide{-200, 25, 800, 200};
    const auto moved = scene.reframed_rect(1000, wide, 400, 250);
    EXPECT_EQ(moved.y, wide.y);
    // Between 400 - 800 = -400 and 0 the window covers the full width; beyond either end the
    // background would show at one side.
    EXPECT_GE(moved.x, 400 - wide.w);
    EXPECT_LE(moved.x, 0);
}

TEST(SceneGeometry, Huge_and_non_finite_style_values_still_give_frames) {
    pm::Project p = full_project();
    p.style.padding = std::nan("");
    p.style.corner_radius = INFINITY;
    p.style.cursor.size = 1e308;
    p.style.camera.border = 1e308;
    p.timeline.masks[0].amount = std::nan("");
    p.timeline.callouts[0].width = -INFINITY;
    Scene scene(p, recording(), 30);
    // Only the height is checked: what counts is that frame() returns a frame for such values at
    // all.
    for (double t : {0.0, 2500.0, 5000.0, 9000.0, 20000.0}) {
        const Frame f = scene.frame(t, 720);
        EXPECT_EQ(f.height, 720);
    }
}

TEST(SceneDebug, DumpsAFrameAsJson) {
    pm::Project p = plain_project();
    p.style.shortcuts.show = true;
    Scene scene(p, recording(), 30);
    Frame f;
    // Plays through all three presses, the last at 2600, so the badge's count is 3.
    for (double t = 1400; t <= 2900; t += 100) f = scene.frame(t, 720);
    const std::string text = engine::scene::debug_json(f);
    auto v = util::json::parse(text);
    ASSERT_TRUE(v) << text;
    const auto& o = v->as_object();
    // A layer that is absent is written as null and not left out, so find() gives an entry in both
    // cases.
    ASSERT_TRUE(o.find("cursor") && !o.find("cursor")->is_null());
    EXPECT_TRUE(o.find("credit_mark")->is_null());
    // Compared without tolerance: the JSON has to keep every digit a double needs.
    EXPECT_EQ(o.find("time_ms")->as_number().as_f64(), f.time_ms);
    const auto& texts = o.find("texts")->as_array();
    ASSERT_EQ(texts.size(), f.texts.size());
    EXPECT_EQ(texts.back().as_object().find("text")->as_string(), "Super+Z  ×3");
    EXPECT_EQ(o.find("screen")->as_object().find("w")->as_number().as_f64(), f.screen.w);
}

}  // namespace

namespace {

TEST(SceneGeometry, MoveGivesAMotionVectorAndZoomAZoomBlur) {
    // A manual zoom: the window grows more than its centre moves.
    pm::Project p = plain_project();
    pm::Zoom z;
    z.id = 2, z.start = 2000, z.end = 6000, z.mode = pm::ZoomMode::manual({0.5, 0.5});
    p.timeline.zooms = {z};
    Scene zoom(p, recording(), 30);
    Frame f;
    // The zoom starts at 2000, and stopping at 2200 catches the window while it still grows. The
    // frames are played in sequence because the blur needs the one before.
    for (double t = 1500; t <= 2200; t += 1000.0 / 30) f = zoom.frame(t, 720);
    EXPECT_GT(f.screen.zoom_blur, 0);
    // The zoom aims at the middle of the picture, so there is no sideways motion.
    EXPECT_EQ(f.screen.blur_x, 0);
    EXPECT_EQ(f.screen.blur_y, 0);

    // Following the mouse at a settled zoom: the window only moves.
    p.timeline.zooms[0].start = 0;
    p.timeline.zooms[0].end = 10000;
    p.timeline.zooms[0].mode = pm::ZoomMode::follow_mouse();
    p.timeline.zooms[0].snap_edges = 0;
    Scene follow(p, recording(), 30);
    for (double t = 2000; t <= 3000; t += 1000.0 / 30) f = follow.frame(t, 720);
    EXPECT_EQ(f.screen.zoom_blur, 0);
    EXPECT_NE(f.screen.blur_x, 0);
}

TEST(SceneGeometry, CursorOutsideTheContentFadesOut) {
    pm::Project p = plain_project();
    p.style.cursor.smoothing.reset();
    Scene probe(p, recording(false), 30);
    const Frame base = probe.frame(1000, 720);
    // Output pixels for each pixel of the recording, measured on a first frame. Dividing by it
    // below puts the mouse a chosen number of output pixels outside, which holds only at the same
    // output height of 720.
    const double px_per_rec = base.screen.w / probe.sizes.window_w;
    struct Case {
        double outside_px;
        double opacity;
    };
    // One pixel outside still shows the cursor in full, and at three it is gone.
    for (const Case c : {Case{3, 0}, Case{1, 1}}) {
        SCOPED_TRACE(c.outside_px);
        rec::Recording r = recording(false);
        r.mouse = {mouse(0, -c.outside_px / px_per_rec, 300)};
        Scene scene(p, r, 30);
        const Frame f = scene.frame(1000, 720);
        ASSERT_TRUE(f.cursor);
        EXPECT_NEAR(f.cursor->x, f.screen.x - c.outside_px, 1e-9);
        EXPECT_EQ(f.cursor->opacity, c.opacity);
    }
}

TEST(SceneGeometry, CameraCrops) {
    struct Case {
        uint32_t w, h;
        pm::CameraShape shape;
        double u, uw, v, vh;
    };
    // For the square shapes 480 / 640 = 0.75 of the longer side fits, and the rest is split
    // evenly, 0.125 on each side.
    for (const Case c : {Case{640, 0, pm::CameraShape::Rounded, 0, 1, 0, 1},       // no height: 16:9
                         Case{640, 480, pm::CameraShape::Circle, 0.125, 0.75, 0, 1},  // 4:3 into a square
                         Case{480, 640, pm::CameraShape::Square, 0, 1, 0.125, 0.75}}) {
        rec::Recording r = recording(false);
        rec::VideoTrack cam;
        cam.width = c.w;
        cam.height = c.h;
        r.meta.camera = cam;
        pm::Project p = plain_project();
        p.style.camera.shape = c.shape;
        Scene scene(p, r, 30);
        const Frame f = scene.frame(1000, 720);
        ASSERT_TRUE(f.bubble);
        EXPECT_NEAR(f.bubble->u, c.u, 1e-12);
        EXPECT_NEAR(f.bubble->uw, c.uw, 1e-12);
        EXPECT_NEAR(f.bubble->v, c.v, 1e-12);
        EXPECT_NEAR(f.bubble->vh, c.vh, 1e-12);
        const bool round = c.shape == pm::CameraShape::Circle;
        // Half of the shorter side rounds a square into a circle; the other shapes here use a
        // quarter.
        EXPECT_NEAR(f.bubble->radius, (round ? 0.5 : 0.25) * std::min(f.bubble->w, f.bubble->h), 1e-9);
        EXPECT_FALSE(f.camera);  // no camera-only layout
    }
}

TEST(SceneTime, DegenerateFrameRatesStillGiveFrames) {
    struct Case {
        double fps, used;
    };
    // Rates are held between 1 and 1000, which also covers zero, negative and infinite ones. NaN
    // fits no limit and becomes 60.
    for (const Case c : {Case{0, 1}, Case{-30, 1}, Case{std::nan(""), 60}, Case{INFINITY, 1000}, Case{4e9, 1000}}) {
        Scene scene(full_project(), recording(), c.fps);
        EXPECT_EQ(scene.fps, c.used);
        const Frame f = scene.frame(1000, 720);
        EXPECT_EQ(f.height, 720);
        EXPECT_TRUE(std::isfinite(f.time_ms));
    }
}

}  // namespace
