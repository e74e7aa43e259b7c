// The kit's controls driven by scripted input between headless passes; each
// kit item reports its label and rectangle to the test's observer.
#include "app/kit/widgets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include "test_support/headless_gui.h"

namespace {

namespace w = app::widgets;

// What the kit drew in the last pass, by kind and label.
struct Seen {
    std::map<std::string, w::Report> items;
    void watch() {
        w::set_observer([this](const w::Report& r) { items[std::string(r.kind) + ":" + r.label] = r; });
    }
    ImVec2 centre(const std::string& key) const {
        const auto& r = items.at(key);
        return {(r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2};
    }
};

class Kit : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_GPU(); }
};

TEST_F(Kit, ASwitchTogglesOnlyInItsClickFrameAndItsKnobMovesOverTheAnimationTime) {
    test_support::HeadlessGui gui({320, 120}, true);
    Seen seen;
    bool value = false;
    std::vector<bool> returned;
    auto draw = [&] {
        seen.watch();
        returned.push_back(w::toggle_row("Hide cursor", value));
    };
    gui.pass(draw);
    ASSERT_TRUE(seen.items.count("switch:Hide cursor"));
    const auto sw = seen.items.at("switch:Hide cursor");
    EXPECT_FLOAT_EQ(sw.max.x - sw.min.x, 30);
    EXPECT_FLOAT_EQ(sw.max.y - sw.min.y, 18);
    // The row places it at the right edge of the window's content.
    EXPECT_NEAR(sw.max.x, 320 - ImGui::GetStyle().WindowPadding.x, 0.5);

    gui.point(seen.centre("switch:Hide cursor"));
    gui.pass(draw);  // hover
    gui.mouse_down = true;
    gui.pass(draw);  // press
    gui.mouse_down = false;
    gui.pass(draw, 1e-6);  // release: the click
    EXPECT_TRUE(value);
    gui.pass(draw);
    gui.pass(draw);
    ASSERT_EQ(returned.size(), 6u);
    EXPECT_EQ(returned, (std::vector<bool>{false, false, false, true, false, false}));
}

TEST_F(Kit, TheKnobIsHalfWayHalfAnAnimationAfterTheClick) {
    test_support::HeadlessGui gui({320, 120}, true);
    Seen seen;
    bool value = false;
    auto draw = [&] {
        seen.watch();
        w::toggle_row("Shadow", value);
    };
    gui.pass(draw);
    const auto sw = seen.items.at("switch:Shadow");
    const ImVec2 c = seen.centre("switch:Shadow");
    gui.point(c);
    gui.pass(draw);
    gui.mouse_down = true;
    gui.pass(draw);
    gui.mouse_down = false;
    gui.pass(draw, 1e-6);
    gui.point(-100, -100);
    gui.pass(draw, w::kAnimationSeconds / 2);
    auto pic = gui.picture();
    // The knob (white, radius 7) is centred half way between left + 9 and
    // right − 9, that is at the switch's centre.
    const float knob_x = (sw.min.x + 9 + sw.max.x - 9) / 2;
    auto at_knob = test_support::HeadlessGui::pixel(pic, {knob_x, c.y});
    EXPECT_GT(at_knob[0], 240);
    EXPECT_GT(at_knob[2], 240);
    // The track's ends: left end no longer covered by the knob, half-way colour.
    auto left = test_support::HeadlessGui::pixel(pic, {sw.min.x + 3, c.y});
    EXPECT_NEAR(left[0], 37, 3);   // between 74 and 0
    EXPECT_NEAR(left[1], 98, 3);   // between 74 and 122
    EXPECT_NEAR(left[2], 166, 3);  // between 77 and 255
    gui.pass(draw, w::kAnimationSeconds);
    pic = gui.picture();
    auto right_knob = test_support::HeadlessGui::pixel(pic, {sw.max.x - 9, c.y});
    EXPECT_GT(right_knob[0], 240);
    auto track = test_support::HeadlessGui::pixel(pic, {sw.min.x + 3, c.y});
    EXPECT_EQ(track[0], 0);
    EXPECT_EQ(track[1], 122);
    EXPECT_EQ(track[2], 255);
}

TEST_F(Kit, ADisabledIconButtonNeverClicksAndDrawsNoHover) {
    test_support::HeadlessGui gui({200, 80}, true);
    Seen seen;
    int enabled_clicks = 0, disabled_clicks = 0;
    auto draw = [&] {
        seen.watch();
        if (w::icon_button(5, true, "on")) ++enabled_clicks;
        if (w::icon_button(5, false, "off")) ++disabled_clicks;
    };
    gui.pass(draw);
    for (const char* key : {"icon:icon 5on", "icon:icon 5off"}) {
        gui.point(seen.centre(key));
        gui.pass(draw);
        gui.mouse_down = true;
        gui.pass(draw);
        gui.mouse_down = false;
        gui.pass(draw);
    }
    EXPECT_EQ(enabled_clicks, 1);
    EXPECT_EQ(disabled_clicks, 0);
    EXPECT_FALSE(seen.items.at("icon:icon 5off").enabled);
    // Hovering the disabled one: its corner shows the window, not a hover fill.
    gui.point(seen.centre("icon:icon 5off"));
    gui.pass(draw);
    const auto r = seen.items.at("icon:icon 5off");
    auto corner = test_support::HeadlessGui::pixel(gui.picture(), {r.min.x + 2, r.min.y + 2});
    EXPECT_EQ(corner[0], 37);
    // The play triangle is drawn in the disabled grey (99, 99, 102).
    auto ink = test_support::HeadlessGui::pixel(gui.picture(), {r.min.x + 13, r.min.y + 11});
    EXPECT_EQ(ink[0], 99);
    EXPECT_EQ(ink[2], 102);
}

TEST_F(Kit, ADraggedSliderStopsAtItsRange) {
    test_support::HeadlessGui gui({320, 80}, true);
    Seen seen;
    double value = 0.35;
    bool changed_any = false;
    auto draw = [&] {
        seen.watch();
        changed_any |= w::slider("Camera size", value, 0.1, 0.8);
    };
    gui.pass(draw);
    const auto r = seen.items.at("slider:Camera size");
    // The handle sits at (value − min) / range along the rail.
    const float x0 = r.min.x + 7, x1 = r.min.x + 100 - 7;
    const float hx = x0 + float((0.35 - 0.1) / 0.7) * (x1 - x0);
    const float cy = (r.min.y + r.max.y) / 2;
    gui.point(hx, cy);
    gui.pass(draw);
    gui.mouse_down = true;
    gui.pass(draw);
    EXPECT_NEAR(value, 0.35, 0.011);
    for (float x : {hx + 40, hx + 200, hx + 600}) {
        gui.point(x, cy);
        gui.pass(draw);
        EXPECT_LE(value, 0.8);
    }
    EXPECT_DOUBLE_EQ(value, 0.8);
    for (float x : {hx - 50, -400.0f}) {
        gui.point(x, cy);
        gui.pass(draw);
        EXPECT_GE(value, 0.1);
    }
    EXPECT_DOUBLE_EQ(value, 0.1);
    gui.mouse_down = false;
    gui.pass(draw);
    EXPECT_TRUE(changed_any);
}

// A press on the knob, anywhere on it, changes nothing, and a drag from
// there moves the value by the pointer's offset along the rail; a press
// beside the knob moves it to the pointer (and the drag goes on from there).
// The rail stays put while the number beside it changes width.
TEST_F(Kit, ASliderDraggedFromItsKnobMovesByThePointersOffset) {
    struct Case {
        const char* name;
        float press;  // points from the knob's centre
        float move;   // then points along the rail
        bool beside;  // the press is off the knob: the value jumps to the pointer first
    };
    // "Zoom level" 1..5 at 2: the rail's 86 points hold 4, 1 point is 4/86.
    constexpr double kPerPoint = 4.0 / 86;
    const Case cases[] = {
        {"centre, left", 0, -20, false},
        {"right edge of the knob, left", 5, -20, false},
        {"left edge of the knob, right", -6, 10, false},
        {"right edge of the knob, held", 6, 0, false},
        {"beside the knob, right", 30, 0, true},
        {"beside the knob, left then on", -12, -5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::HeadlessGui gui({320, 80}, true);
        Seen seen;
        double value = 2;
        auto draw = [&] {
            seen.watch();
            w::slider("Zoom level", value, 1, 5, "×");
        };
        gui.pass(draw);
        const auto r = seen.items.at("slider:Zoom level");
        const float hx = r.min.x + 7 + 0.25f * 86, cy = (r.min.y + r.max.y) / 2;
        gui.point(hx + c.press, cy);
        gui.pass(draw);
        gui.mouse_down = true;
        gui.pass(draw);
        // Slowly, a point a pass, then held still for a while.
        const float step = c.move < 0 ? -1.0f : 1.0f;
        for (float moved = 0; std::abs(moved) < std::abs(c.move);) {
            moved += step;
            gui.point(hx + c.press + moved, cy);
            gui.pass(draw);
        }
        for (int i = 0; i < 30; ++i) gui.pass(draw);
        gui.mouse_down = false;
        gui.pass(draw);
        // The toolkit takes whole points of the pointer; values have two decimals.
        const double at = c.beside ? 2 + (std::floor(hx + c.press) - hx) * kPerPoint : 2;
        EXPECT_NEAR(value, at + c.move * kPerPoint, 0.006);
    }
}

// The number beside a slider has the room of the widest number its range
// can show: the rail never moves as the value changes, held or not, and no
// number reaches past the row's right edge (it was cut there while a knob
// was dragged to a value with more digits).
TEST_F(Kit, ASlidersRailAndNumberKeepTheirPlaceForEveryValue) {
    struct Case {
        const char* label;
        double min, max;
        const char* suffix;
        std::vector<double> values;
    };
    const Case cases[] = {
        {"Padding", 0, 100, "%", {10, 28.14, 99.99, 100, 0}},
        {"Offset", -50, 50, " px", {0, -49.99, 49.99, -5.5}},
        {"Crop", 0, 0.45, "", {0, 0.44, 0.1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test_support::HeadlessGui gui({320, 60}, true);
        Seen seen;
        double value = c.values.front();
        auto draw = [&] {
            seen.watch();
            w::slider(c.label, value, c.min, c.max, c.suffix);
        };
        std::optional<w::Report> first;
        auto check = [&](double v, const char* when) {
            SCOPED_TRACE(testing::Message() << when << " at " << v);
            const auto r = seen.items.at(std::string("slider:") + c.label);
            if (!first) first = r;
            EXPECT_EQ(r.min.x, first->min.x);
            EXPECT_EQ(r.max.x, first->max.x);
            // No ink right of the row: the window's fill only.
            const auto pic = gui.picture();
            const auto fill = test_support::HeadlessGui::pixel(pic, ImVec2(318, 2));
            for (float x = std::ceil(r.max.x) + 1; x < 318; x += 0.5f)
                for (float y = r.min.y; y < r.max.y; y += 0.5f)
                    ASSERT_EQ(test_support::HeadlessGui::pixel(pic, ImVec2(x, y)), fill) << "ink at " << x << "," << y;
        };
        for (double v : c.values) {
            value = v;
            gui.pass(draw);
            gui.pass(draw);
            check(v, "shown");
        }
        // Held: pressed on the knob and dragged a little.
        const auto r = seen.items.at(std::string("slider:") + c.label);
        const float t = float((value - c.min) / (c.max - c.min));
        const float hx = r.min.x + 7 + t * 86, cy = (r.min.y + r.max.y) / 2;
        gui.point(hx, cy);
        gui.pass(draw);
        gui.mouse_down = true;
        gui.pass(draw);
        for (float dx = 1; dx <= 7; ++dx) {
            gui.point(hx + dx, cy);
            gui.pass(draw);
            check(value, "held");
        }
        gui.mouse_down = false;
        gui.pass(draw);
    }
}

TEST_F(Kit, CtrlClickTypesAValueThatIsClampedToTheRange) {
    test_support::HeadlessGui gui({320, 80}, true);
    Seen seen;
    double value = 10;
    auto draw = [&] {
        seen.watch();
        w::slider("Blur", value, 0, 60, " px");
    };
    gui.pass(draw);
    gui.point(seen.centre("slider:Blur"));
    gui.ctrl = true;
    gui.pass(draw);
    gui.mouse_down = true;
    gui.pass(draw);
    gui.mouse_down = false;
    gui.ctrl = false;
    gui.pass(draw);
    // Type 999 and Enter.
    ImGui::SetCurrentContext(gui.context());
    ImGuiIO& io = ImGui::GetIO();
    io.AddInputCharactersUTF8("999");
    // Select all first is implicit: the field opens with its text selected.
    gui.pass(draw);
    io.KeysDown[io.KeyMap[ImGuiKey_Enter]] = true;
    gui.pass(draw);
    io.KeysDown[io.KeyMap[ImGuiKey_Enter]] = false;
    gui.pass(draw);
    EXPECT_DOUBLE_EQ(value, 60);
}

TEST_F(Kit, SegmentedWritesOnlyAnotherValueAndShowsNoneWhenTheValueIsNotOffered) {
    test_support::HeadlessGui gui({320, 80}, true);
    Seen seen;
    int value = 1;
    std::vector<bool> returned;
    auto draw = [&] {
        seen.watch();
        returned.push_back(w::segmented(value, {{0, "None"}, {1, "Circle"}, {2, "Ripple"}}));
    };
    gui.pass(draw);
    EXPECT_TRUE(seen.items.at("segment:Circle").selected);
    EXPECT_FALSE(seen.items.at("segment:None").selected);
    auto click = [&](const std::string& key) {
        gui.point(seen.centre(key));
        gui.pass(draw);
        gui.mouse_down = true;
        gui.pass(draw);
        gui.mouse_down = false;
        gui.pass(draw);
    };
    returned.clear();
    click("segment:Circle");
    EXPECT_EQ(value, 1);
    EXPECT_EQ(std::count(returned.begin(), returned.end(), true), 0);
    click("segment:Ripple");
    EXPECT_EQ(value, 2);
    EXPECT_EQ(std::count(returned.begin(), returned.end(), true), 1);
    // Options read left to right.
    EXPECT_LT(seen.items.at("segment:None").min.x, seen.items.at("segment:Circle").min.x);
    EXPECT_LT(seen.items.at("segment:Circle").min.x, seen.items.at("segment:Ripple").min.x);
    value = 7;
    gui.pass(draw);
    for (const char* k : {"segment:None", "segment:Circle", "segment:Ripple"}) EXPECT_FALSE(seen.items.at(k).selected);
}

TEST_F(Kit, ARowPlacesItsControlsFromTheRightEdge) {
    test_support::HeadlessGui gui({320, 80}, true);
    Seen seen;
    int sound = 0;
    auto draw = [&] {
        seen.watch();
        w::row("Sound", [&] {
            w::icon_button(5);
            w::segmented(sound, {{0, "A"}, {1, "B"}});
        });
    };
    gui.pass(draw);
    const auto play = seen.items.at("icon:icon 5");
    const auto a = seen.items.at("segment:A");
    EXPECT_NEAR(play.max.x, 320 - ImGui::GetStyle().WindowPadding.x, 0.5);
    EXPECT_LT(a.max.x, play.min.x);
}

TEST_F(Kit, KeyPressesKeepTheirOrderAndATakenPressIsHiddenFromLaterReaders) {
    test_support::HeadlessGui gui({100, 60}, true);
    std::vector<w::KeyPress> first, second, next_frame;
    bool took_escape = false, took_again = false;
    gui.pass([] {});
    ImGui::SetCurrentContext(gui.context());
    // Pressed and released before the frame: still seen, in order.
    w::key_pressed(w::key::letter('r'), w::mods::Ctrl);
    w::key_pressed(w::key::Escape, 0);
    w::key_pressed(w::key::Space, w::mods::Shift);
    gui.pass([&] {
        first = w::key_presses();
        took_escape = w::take(w::key::Escape);
        took_again = w::take(w::key::Escape);
        second = w::key_presses();
    });
    gui.pass([&] { next_frame = w::key_presses(); });
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].key, w::key::letter('r'));
    EXPECT_EQ(first[0].mods, w::mods::Ctrl);
    EXPECT_EQ(first[1].key, w::key::Escape);
    EXPECT_EQ(first[2].mods, w::mods::Shift);
    EXPECT_TRUE(took_escape);
    EXPECT_FALSE(took_again);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[1].key, w::key::Space);
    // A press belongs to one frame only.
    EXPECT_TRUE(next_frame.empty());
    // Modifiers must match exactly.
    ImGui::SetCurrentContext(gui.context());
    w::key_pressed(w::key::letter('z'), w::mods::Ctrl | w::mods::Shift);
    bool plain = true, exact = false;
    gui.pass([&] {
        plain = w::take(w::key::letter('z'), w::mods::Ctrl);
        exact = w::take(w::key::letter('z'), w::mods::Ctrl | w::mods::Shift);
    });
    EXPECT_FALSE(plain);
    EXPECT_TRUE(exact);
}

TEST_F(Kit, SliderTextsAndFormats) {
    EXPECT_EQ(w::slider_text(0.35, 2, ""), "0.35");
    EXPECT_EQ(w::slider_text(1.5, 2, "×"), "1.5×");
    EXPECT_EQ(w::slider_text(2.0, 2, " ms"), "2 ms");
    EXPECT_EQ(w::slider_text(0.123456, 2, ""), "0.12");
    EXPECT_EQ(w::slider_text(35.0, 0, " %"), "35 %");
    EXPECT_EQ(w::slider_text(-0.001, 2, ""), "0");
    EXPECT_EQ(w::slider_text(1000, 2, " ms"), "1000 ms");
    EXPECT_EQ(w::printf_format(0, " %"), "%.0f %%");
    EXPECT_EQ(w::printf_format(2, "%"), "%.2f%%");
    EXPECT_EQ(w::printf_format(2, " px"), "%.2f px");
}

}  // namespace
