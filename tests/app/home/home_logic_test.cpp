// The home window's rules that need no window: length and age texts, the
// device snapshot, window sizes, shortcut capture, the thumbnail's time,
// the source summary, the meter and the camera bubble's geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "app/desktop/hotkey.h"
#include "app/home/device_lists.h"
#include "app/home/recent.h"
#include "app/home/settings_panel.h"
#include "app/home/shortcut_rows.h"
#include "app/home/size_controls.h"
#include "app/home/slots.h"
#include "app/home/start_view.h"
#include "app/home/thumbs.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace home = app::home;
using home::FileTime;

// Input is in milliseconds, rounded to a tenth of a second before it is split into minutes and
// seconds. That order lets 59960 carry over to "1:00.0" instead of showing "0:60.0", while 59940
// stays at "0:59.9". Minutes run on past 60 without an hours field, and negative or NaN input
// reads as zero.
TEST(HomeTexts, Lengths) {
    const std::pair<double, const char*> cases[] = {
        {5000, "0:05.0"},   {75300, "1:15.3"},     {4'500'000, "75:00.0"}, {-20, "0:00.0"},
        {0, "0:00.0"},      {59960, "1:00.0"},     {59940, "0:59.9"},      {NAN, "0:00.0"},
        {119999, "2:00.0"}, {600, "0:00.6"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(home::length_text(ms), text) << ms;
}

// Units are cut down, not rounded: 86399 s is one second short of a day and still reads 23 h. A
// file time later than now, as after a clock change, counts as "just now".
TEST(HomeTexts, Ages) {
    const FileTime now{1'000'000, 500};
    const std::pair<int64_t, const char*> cases[] = {
        {59, "just now"},       {60, "1 min ago"},   {3599, "59 min ago"}, {3600, "1 h ago"},
        {86399, "23 h ago"},    {86400, "1 days ago"}, {3 * 86400 + 5, "3 days ago"}, {-100, "just now"},
    };
    for (const auto& [ago, text] : cases)
        EXPECT_EQ(home::age_text({now.sec - ago, now.nsec}, now), text) << ago;
    // Nanoseconds count: 60 s less one nanosecond is still "just now".
    EXPECT_EQ(home::age_text({now.sec - 60, now.nsec + 1}, now), "just now");
}

capture::screen::WindowInfo window(std::string app, std::string title, int32_t pid, double w, double h,
                                   std::optional<platform::screen::Monitor> display, uint32_t id) {
    capture::screen::WindowInfo info;
    info.app = app;
    info.title = title;
    // A name or a process id is enough to give the window an owner; an empty name with pid 0 gives
    // none, which the snapshot test needs for its last window.
    if (!app.empty() || pid) info.window.app = platform::screen::App{pid, app};
    info.width = w;
    info.height = h;
    info.display = display;
    info.id = id;
    return info;
}

// Five windows go in and three come out. One is dropped for its application name although its pid
// is 200, another because its pid equals the 4242 passed as this process's own. The rest keep
// their order, so the indexes checked below are positions after filtering.
TEST(DeviceLists, SnapshotOfTheCaptureSources) {
    platform::screen::Monitor m1{77, "DP-1", {0, 0, 1512, 982}, true}, m2{12, "HDMI-1", {1512, 0, 2560, 1440}, false};
    std::vector<capture::screen::DisplayInfo> displays(2);
    displays[0] = {m1, 77, 1512, 982, 1512, 982};
    displays[1] = {m2, 12, 2560, 1440, 2560, 1440};
    std::vector<capture::screen::WindowInfo> windows = {
        window("Firefox", "Docs", 100, 800, 600, m2, 5),
        window("Vellamor", "Vellamor", 200, 1320, 840, m1, 6),
        window("vellamor", "Main", 4242, 100, 100, m1, 7),  // this process, whatever its name
        window("Terminal", "", 300, 640, 400, m1, 8),
        window("", "", 0, 300, 300, std::nullopt, 9),  // no owner: kept
    };
    windows[4].window.app.reset();
    const std::vector<home::Device> cams = {{"cam0", "Webcam"}}, mics = {{"m0", "Mic"}};
    auto d = home::devices_from(displays, windows, 4242, cams, mics, {});
    ASSERT_EQ(d.displays.size(), 2u);
    // The number in the label is the place in the list, while the stored id is the monitor's own;
    // 77 and 12 show that the two are independent.
    EXPECT_EQ(d.displays[0], (std::pair<uint32_t, std::string>{77, "Display 1 \u2014 1512\u00d7982"}));
    EXPECT_EQ(d.displays[1], (std::pair<uint32_t, std::string>{12, "Display 2 \u2014 2560\u00d71440"}));
    ASSERT_EQ(d.windows.size(), 3u);
    EXPECT_EQ(d.windows[0].label, "Firefox \u2014 Docs");
    // The display size comes from the monitor the window is on, here the second one. The size
    // controls compare against it to decide which sizes fit.
    EXPECT_EQ(d.windows[0].display_width, 2560);
    EXPECT_EQ(d.windows[0].id, 5u);
    // An empty title leaves out the dash as well, so the label is the bare application name.
    EXPECT_EQ(d.windows[1].label, "Terminal");
    EXPECT_EQ(d.windows[1].display_height, 982);
    EXPECT_EQ(d.windows[2].id, 9u);
    EXPECT_EQ(d.windows[2].display_width, 1512);  // off every display: the first one's size
    EXPECT_EQ(d.cameras, cams);
    EXPECT_EQ(d.mics, mics);
    EXPECT_TRUE(d.ios.empty());

    // Without screen access the display and window lists are empty; cameras stay.
    auto denied = home::devices_from(util::fail("no X11 display"), util::fail("no X11 display"), 1, cams, mics, {});
    EXPECT_TRUE(denied.displays.empty());
    EXPECT_TRUE(denied.windows.empty());
    EXPECT_EQ(denied.cameras, cams);
}

// The panel's lid note asks the capture layer at most every 2 seconds per
// microphone; an empty id is the default microphone.
TEST(DeviceLists, TheBuiltInMicrophoneAnswerIsKeptForTwoSeconds) {
    using Clock = home::MicOffCache::Clock;
    // One cache serves all the steps, so their order matters: what a row expects depends on what
    // earlier rows asked and when.
    home::MicOffCache cache;
    std::vector<std::optional<std::string>> asked;
    bool lid_closed = true;
    // Logs the id it was given, so the test can tell a kept answer from a fresh one even where
    // both have the same value.
    auto query = [&](const std::optional<std::string>& id) {
        asked.push_back(id);
        return lid_closed && (!id || *id == "alsa_input.pci-0000_00_1f.3.analog-stereo");
    };
    const Clock::time_point t0{std::chrono::seconds(100)};
    struct Step {
        double at;  // seconds after t0
        std::optional<std::string> id;
        bool lid_closed;
        bool want;
        // Running total of queries after this step, not the number made by the step itself.
        size_t asked_total;
    };
    const std::string builtin = "alsa_input.pci-0000_00_1f.3.analog-stereo";
    const Step steps[] = {
        {0.0, std::nullopt, true, true, 1},          // first question
        {1.9, std::nullopt, false, true, 1},         // kept: the lid opened, not asked yet
        {2.0, std::nullopt, false, false, 2},        // 2 s old: asked again
        {2.5, std::string(""), false, false, 2},     // an empty id is the default: kept
        {2.6, builtin, true, true, 3},               // another microphone: asked
        {2.7, std::string("alsa_input.usb-Mic"), true, false, 4},
        {2.8, std::string("alsa_input.usb-Mic"), true, false, 4},
        {1.0, std::string("alsa_input.usb-Mic"), true, false, 5},  // a clock that went back: asked
    };
    for (const Step& s : steps) {
        // Set before the call because the query reads this variable by reference; a kept answer
        // must not notice the change.
        lid_closed = s.lid_closed;
        // The steps give fractions of a second as doubles, which the clock's integer ticks take
        // only through an explicit cast.
        const auto now = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.at));
        EXPECT_EQ(cache.answer(s.id, now, query), s.want) << s.at;
        EXPECT_EQ(asked.size(), s.asked_total) << s.at;
    }
    EXPECT_EQ(asked[1], std::nullopt);  // the empty id went out as the default
}

// Window size first, then the size of the display it is on; the label and the id 42 play no part
// in the size rules.
app::home::WindowEntry entry(double w, double h, double dw, double dh) {
    return {"App \u2014 Win", w, h, dw, dh, 42};
}

// A size is offered when it fits the display in both directions and differs from the current one.
// 1440 × 900 fills the display exactly and is allowed; 1080 × 1080 fails on height alone; 1280 ×
// 800 fits but is what the window already has after rounding 1280.4 × 799.6.
TEST(SizeControls, WhatA1440By900DisplayOffers) {
    const auto win = entry(1280.4, 799.6, 1440, 900);
    EXPECT_EQ(home::current_size(win), (home::Size{1280, 800}));
    const home::Size disabled[] = {{1920, 1080}, {2560, 1440}, {1680, 1050}, {1920, 1200}, {1600, 1200},
                                   {900, 1600},  {1080, 1920}, {1080, 1080}, {1280, 1280}, {1280, 800}};
    const home::Size enabled[] = {{1280, 720}, {1440, 900}, {800, 600}, {1024, 768}, {800, 800}};
    for (auto s : disabled) EXPECT_FALSE(home::size_enabled(win, s)) << home::size_label(s);
    for (auto s : enabled) EXPECT_TRUE(home::size_enabled(win, s)) << home::size_label(s);
    // Counts over all groups, so adding or removing a built-in size means changing this total too.
    size_t n = 0;
    for (const auto& g : home::builtin_sizes()) n += g.sizes.size();
    EXPECT_EQ(n, 17u);
    EXPECT_EQ(home::size_label({1440, 900}), "1440 \u00d7 900");
    // Halves round away from zero; nonsense sizes give 0.
    EXPECT_EQ(home::current_size(entry(640.5, -3, 1, 1)), (home::Size{641, 0}));
    // Too large a value is held at the largest 32-bit unsigned number instead of wrapping round;
    // NaN has no order and becomes 0.
    EXPECT_EQ(home::current_size(entry(NAN, 1e12, 1, 1)), (home::Size{0, 4294967295u}));
}

// A size can be saved only if it is neither built in nor in the saved list already.
TEST(SizeControls, SavingAndDeleting) {
    std::vector<home::Size> saved;
    EXPECT_FALSE(home::can_save(entry(1280, 720, 1440, 900), saved));  // a built-in size
    const auto win = entry(1000, 700, 1440, 900);
    EXPECT_TRUE(home::can_save(win, saved));
    saved.push_back({1000, 700});
    EXPECT_FALSE(home::can_save(win, saved));
    // The list may hold duplicates, for example from a settings file edited by hand; deleting
    // removes all equal entries and leaves the others.
    saved = {{1000, 700}, {900, 500}, {1000, 700}};
    home::delete_saved(saved, {1000, 700});
    EXPECT_EQ(saved, (std::vector<home::Size>{{900, 500}}));
    home::delete_saved(saved, {900, 500});
    EXPECT_TRUE(saved.empty());
}

// The range runs from 200 to the display's extent, capped at 10000. At exactly 200 it holds a
// single value and so is not empty.
TEST(SizeControls, CustomRanges) {
    EXPECT_EQ(home::custom_range(1440).max, 1440u);
    EXPECT_EQ(home::custom_range(20000).max, 10000u);
    EXPECT_FALSE(home::custom_range(200).empty());
    // A display under 200 points has no valid size: the range is empty.
    EXPECT_TRUE(home::custom_range(150).empty());
    // A negative extent must give an empty range too, not wrap to a huge unsigned maximum.
    EXPECT_TRUE(home::custom_range(-5).empty());
}

// The note lives outside any object and outlasts the test, so clearing it at the end also keeps it
// from reaching other tests in the same process.
TEST(SizeControls, TheNoteIsReplacedAsAWhole) {
    home::set_resize_note("The app limited the window to 800 × 600");
    EXPECT_EQ(home::resize_note(), "The app limited the window to 800 × 600");
    home::set_resize_note(std::nullopt);
    EXPECT_FALSE(home::resize_note());
}

TEST(ShortcutCapture, KeyPresses) {
    namespace k = app::widgets::key;
    namespace m = app::widgets::mods;
    using app::hotkey::Combo;
    struct Case {
        int key;
        uint8_t mods;
        // The first flag ends the capture, the second tells the caller to store the combo. Escape
        // stops without a change and keeps the old shortcut; Backspace and Delete report a change
        // with no combo, which clears it. With both false the capture goes on waiting.
        bool stop, changed;
        std::optional<Combo> combo;
    };
    const Case cases[] = {
        {k::digit(5), m::Super | m::Shift, true, true, Combo{23, 0x300}},  // Super+Shift+5
        {k::Escape, 0, true, false, std::nullopt},
        {k::Backspace, 0, true, true, std::nullopt},
        {k::Delete, 0, true, true, std::nullopt},
        {k::letter('r'), 0, false, false, std::nullopt},         // a plain letter is ignored
        {k::letter('r'), m::Shift, false, false, std::nullopt},  // Shift alone is not enough
        {k::letter('r'), m::Alt | m::Shift | m::Super, true, true, Combo{15, 0xB00}},
        {k::f(6), 0, true, true, Combo{97, 0}},  // F6 alone
        {k::Space, m::Ctrl, true, true, Combo{49, 0x1000}},
        {k::Return, m::Super, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // The function keeps no state between presses, so the rows are independent and can be
        // reordered.
        const auto out = home::capture_key({c.key, c.mods, 0});
        EXPECT_EQ(out.stop, c.stop) << c.key;
        EXPECT_EQ(out.changed, c.changed) << c.key;
        EXPECT_EQ(out.combo, c.combo) << c.key;
    }
    // Turns the stored form of the first row back into text, which ties the key code and modifier
    // bits to what the user pressed.
    EXPECT_EQ(app::hotkey::label(Combo{23, 0x300}), "Super+Shift+5");
}

// Start and end are milliseconds of recording time, not of output time; the thumbnail search has
// to convert before it compares.
project::model::Zoom zoom(double start, double end, bool disabled = false) {
    project::model::Zoom z;
    z.start = start;
    z.end = end;
    z.disabled = disabled;
    return z;
}

// Output 0 to len plays recording 0 to len × speed, so a 10 s link at 2× covers 20 s of the
// recording.
engine::timemap::TimeMap one_link(double len, double speed = 1) {
    engine::timemap::TimeMap m;
    m.links.push_back({0, len, 0, len * speed, speed, 0});
    return m;
}

TEST(ThumbnailTime, Candidates) {
    // Ten seconds whose first 2.5 s are zoomed: 1.5 s and 1 s lie in the zoom, 5 s not.
    EXPECT_EQ(home::thumbnail_time(one_link(10000), {zoom(0, 2500)}), 5000);
    // A disabled zoom does not block a candidate, so the first choice of 1.5 s stands.
    EXPECT_EQ(home::thumbnail_time(one_link(10000), {zoom(0, 2500, true)}), 1500);
    EXPECT_EQ(home::thumbnail_time(one_link(6000), {}), 1500);
    // A quarter of this 4 s output is 1 s. The 6 s output above gives 1.5 s, also a quarter, but
    // 10 s still gives 1.5 s: the first choice stops growing there.
    EXPECT_EQ(home::thumbnail_time(one_link(4000), {}), 1000);
    // Everything zoomed: 0.
    EXPECT_EQ(home::thumbnail_time(one_link(10000), {zoom(0, 10000)}), 0);
    // The recording time goes through the link's speed: at 2× the output's
    // 1.5 s shows the recording's 3 s.
    EXPECT_EQ(home::thumbnail_time(one_link(10000, 2), {zoom(2900, 3100)}), 1000);
    // Without links the candidate is its own recording time.
    engine::timemap::TimeMap none;
    // With no links the outro alone gives the output its length. The first choice of 1.5 s lies in
    // the zoom, and a tenth of 8 s, 0.8 s, comes before it.
    none.outro_ms = 8000;
    EXPECT_EQ(home::thumbnail_time(none, {zoom(1000, 3000)}), 800);
}

TEST(SourceSummary, EverySource) {
    home::Settings s;
    home::Devices d;
    d.displays = {{77, "Display 1 \u2014 1512\u00d7982"}, {12, "Display 2 \u2014 2560\u00d71440"}};
    d.windows = {{"Firefox \u2014 Docs", 800, 600, 2560, 1440, 5}};
    d.ios = {{"dev1", "Anna's iPhone"}};
    s.system_audio = true;
    s.mic = false;
    s.camera = true;
    s.display = 12;
    // The display is looked up by id, and its label is cut before the dash so that the resolution
    // stays out of the summary.
    EXPECT_EQ(home::source_summary(s, d), "Display 2  \u00b7  system audio on  \u00b7  mic off  \u00b7  camera on");
    s.display = 0;
    EXPECT_EQ(home::source_summary(s, d).substr(0, 12), "Main display");
    // An id that is not in the list, such as a monitor since unplugged, falls back in the same way
    // as the unset 0.
    s.display = 99;
    EXPECT_EQ(home::source_summary(s, d).substr(0, 12), "Main display");
    s.source = home::SourceKind::Window;
    s.window = 5;
    // The lengths given to substr count bytes, not characters: the dash takes three in UTF-8,
    // which makes this label 16 long. The × in the area text takes two.
    EXPECT_EQ(home::source_summary(s, d).substr(0, 16), "Firefox \u2014 Docs");
    // A remembered window that has since closed is treated as not chosen, and the text asks for a
    // new pick.
    s.window = 6;
    EXPECT_EQ(home::source_summary(s, d).substr(0, 23), "A window (pick it next)");
    s.source = home::SourceKind::Area;
    // The area is x, y, width, height; only the size is shown, rounded to whole points.
    s.area = {10, 20, 1280.4, 719.6};
    EXPECT_EQ(home::source_summary(s, d).substr(0, 16), "Area 1280 \u00d7 720");
    s.source = home::SourceKind::Device;
    EXPECT_EQ(home::source_summary(s, d).substr(0, 15), "Phone or tablet");
    s.ios_device = "dev1";
    EXPECT_EQ(home::source_summary(s, d).substr(0, 13), "Anna's iPhone");
}

// The parts are the action, the countdown if it is on, and the shortcut. Without a shortcut its
// separator still ends the text, which is why the later expectations close with a dot and spaces.
TEST(StartViewTexts, WhatHappensNext) {
    home::Settings s;
    s.hotkeys.record = app::hotkey::Combo{15, 0xB00};
    s.countdown = true;
    EXPECT_EQ(home::next_step_text(s), "Record display  \u00b7  3 s countdown  \u00b7  Super+Alt+Shift+R");
    s.countdown = false;
    s.hotkeys.record.reset();
    EXPECT_EQ(home::next_step_text(s), "Record display  \u00b7  ");
    s.source = home::SourceKind::Window;
    EXPECT_EQ(home::next_step_text(s), "You'll pick the window on screen next  \u00b7  ");
    // Any stored window id counts as chosen here, because the function gets no device list to
    // check it against.
    s.window = 3;
    EXPECT_EQ(home::next_step_text(s), "Record window  \u00b7  ");
    s.source = home::SourceKind::Area;
    EXPECT_EQ(home::next_step_text(s), "You'll drag to select the area next  \u00b7  ");
}

// The position is 1 + 20·log10(level) / 60, held within 0 and 1. A level of 0.1 is -20 dB, hence
// 2/3, and 4.0 is about +12 dB and stops at 1. Zero and negative levels have no usable logarithm
// and give 0.
TEST(StartViewMeter, PositionsSpanMinus60To0Decibels) {
    EXPECT_FLOAT_EQ(home::meter_position(1.0f), 1.0f);
    EXPECT_NEAR(home::meter_position(0.1f), 2.0f / 3.0f, 1e-5);
    EXPECT_NEAR(home::meter_position(0.001f), 0.0f, 1e-5);
    EXPECT_FLOAT_EQ(home::meter_position(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(home::meter_position(-1.0f), 0.0f);
    EXPECT_FLOAT_EQ(home::meter_position(4.0f), 1.0f);
}

// A shown level falls off, a new peak lifts it, and at the meter's empty end
// it is 0: a silent meter stops changing (and stops asking for frames).
TEST(StartViewMeter, ShownLevelFallsAndRestsAtSilence) {
    struct Case {
        float shown, peak;
        double seconds;
        float expected;
    };
    // The fall is 60 dB a second: a third of a second takes 20 dB, from 1.0 to 0.1. In the second
    // case 0.5 would drop to about 0.25, but the peak of 0.9 wins. A full second brings 1.0 down
    // to 0.001, the -60 dB end, which is returned as exactly 0, as is a peak below it.
    for (const Case& c : {Case{0.5f, 0.0f, 0.0, 0.5f}, Case{0.5f, 0.9f, 0.1, 0.9f}, Case{1.0f, 0.0f, 1.0 / 3, 0.1f},
                          Case{1.0f, 0.0f, 1.0, 0.0f}, Case{0.1f, 0.0f, 5.0, 0.0f}, Case{0.0f, 0.0005f, 0.03, 0.0f},
                          Case{0.0f, 0.0f, 0.0, 0.0f}, Case{0.0f, 0.002f, 0.03, 0.002f}}) {
        EXPECT_NEAR(home::fall(c.shown, c.peak, c.seconds), c.expected, 1e-5)
            << c.shown << " " << c.peak << " " << c.seconds;
    }
    // The limit itself counts as silent, matching the level at which the fall comes to rest.
    EXPECT_FALSE(home::audible(0.001f));
    EXPECT_TRUE(home::audible(0.0011f));
}

TEST(CameraBubble, AspectSizeAndPosition) {
    project::model::CameraStyle st;
    st.shape = project::model::CameraShape::Circle;
    // A circle is square whatever the camera's picture or the aspect setting.
    EXPECT_EQ(home::bubble_aspect(st, 1280, 720), 1);
    st.shape = project::model::CameraShape::Rounded;
    st.aspect = project::model::CameraAspect::Original;
    EXPECT_DOUBLE_EQ(home::bubble_aspect(st, 1280, 720), 16.0 / 9.0);
    // A height of 0, as before the first camera frame, would divide by zero; 16:9 stands in for
    // it.
    EXPECT_DOUBLE_EQ(home::bubble_aspect(st, 640, 0), 16.0 / 9.0);
    st.aspect = project::model::CameraAspect::Vertical;
    EXPECT_DOUBLE_EQ(home::bubble_aspect(st, 1280, 720), 0.5625);

    // A 1000 × 500 preview: margin 25, free 950 × 450; a square bubble of size
    // 0.5 is 225 × 225 and at (1, 1) sits in the bottom-right corner.
    st.size = 0.5;
    st.position = {1, 1};
    auto l = home::bubble_layout({100, 50}, {1000, 500}, 1.0, st);
    EXPECT_FLOAT_EQ(l.margin, 25);
    EXPECT_FLOAT_EQ(l.size.x, 225);
    EXPECT_FLOAT_EQ(l.size.y, 225);
    // The position scales the room left after the bubble's own size, then the margin and the
    // preview's origin are added: x = 100 + 25 + (950 - 225) = 900, and y = 50 + 25 + (450 - 225)
    // = 300.
    EXPECT_FLOAT_EQ(l.min.x, 100 + 25 + 950 - 225);
    EXPECT_FLOAT_EQ(l.min.y, 50 + 25 + 450 - 225);
    // A size of 0 counts as 0.02; positions outside 0..1 are clamped.
    st.size = 0;
    st.position = {-3, 7};
    l = home::bubble_layout({0, 0}, {1000, 500}, 1.0, st);
    // The smallest size keeps the bubble visible and easy to grab: 0.02 × 450 = 9.
    EXPECT_FLOAT_EQ(l.size.x, 9);
    EXPECT_FLOAT_EQ(l.min.x, 25);
    EXPECT_FLOAT_EQ(l.min.y, 25 + 450 - 9);
    // Back from a corner to a position.
    st.size = 0.5;
    l = home::bubble_layout({0, 0}, {1000, 500}, 1.0, st);
    // The inverse of the layout, used when a corner is known and the stored position is wanted:
    // (387.5 - 25) / (950 - 225) = 0.5. Only the margin, size and free room matter, so the
    // out-of-range position still held in the style does no harm.
    const auto p = home::bubble_position(l, {0, 0}, {25 + 0.5f * (950 - 225), 25});
    EXPECT_NEAR(p.x, 0.5, 1e-6);
    EXPECT_NEAR(p.y, 0.0, 1e-6);
    // Both coordinates have to be near an end; 0.05 across with 0.5 down is close to an edge but
    // to no corner. Snapping then takes each coordinate to its nearer end, 0.05 to 0 and 0.95 to
    // 1.
    EXPECT_TRUE(home::in_snap_zone({0.05, 0.95}));
    EXPECT_FALSE(home::in_snap_zone({0.05, 0.5}));
    EXPECT_EQ(home::snap_corner({0.05, 0.95}).x, 0);
    EXPECT_EQ(home::snap_corner({0.05, 0.95}).y, 1);
}

}  // namespace
