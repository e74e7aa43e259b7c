// The listing and matching rules of displays and windows, on made-up content,
// and the real lists of a private X server.
#include "capture/screen.h"

#include <gtest/gtest.h>

#include "test_support/xserver.h"

namespace {

using capture::screen::WindowInfo;
using platform::screen::App;
using platform::screen::Content;
using platform::screen::Monitor;
using platform::screen::Rect;

// An empty `app` leaves the owner unset instead of giving it an empty name, which is what sets "no
// app" apart in the listing cases. Every owner gets pid 100, so the pid tells no two windows
// apart.
platform::screen::Window win(uint32_t id, std::string app, std::string title, Rect frame, bool on_screen = true,
                             int32_t level = 0) {
    platform::screen::Window w;
    w.id = id;
    if (!app.empty()) w.app = App{100, std::move(app)};
    w.title = std::move(title);
    w.frame = frame;
    w.on_screen = on_screen;
    w.level = level;
    return w;
}

// The displays stand side by side: left covers x 0 to 1000 and y 0 to 800, right covers x 1000 to
// 1800 and y 0 to 600. The shared edge at x = 1000 and the empty area below y = 600 on the right
// serve the edge cases, and left comes first, so it is the fallback.
Content two_displays() {
    Content c;
    c.monitors = {Monitor{11, "left", Rect{0, 0, 1000, 800}, true}, Monitor{22, "right", Rect{1000, 0, 800, 600}, false}};
    return c;
}

TEST(ScreenLists, WindowsAreListedByTheRules) {
    Content c = two_displays();
    c.windows = {
        win(1, "Term", "shell", Rect{0, 0, 40, 40}),                 // exactly 40 × 40: listed
        win(2, "Term", "thin", Rect{0, 0, 39.5, 300}),               // too narrow
        win(3, "Editor", "", Rect{10, 10, 300, 200}),                // app without title: listed
        win(4, "", "", Rect{10, 10, 300, 200}),                      // neither: not
        win(5, "", "Untitled", Rect{1100, 100, 100, 100}),           // title only: listed, right display
        win(6, "Hidden", "x", Rect{0, 0, 300, 200}, false),          // not on screen
        win(7, "Dock", "x", Rect{0, 0, 300, 200}, true, platform::screen::kLevelDock),
        win(8, "Far", "away", Rect{5000, 5000, 100, 100}),           // centre on no display: the first
        win(9, "Edge", "x", Rect{900, 0, 200, 100}),                 // centre x = 1000: the right display's edge
        win(10, "Edge", "y", Rect{1000, 550, 100, 100}),             // centre y = 600 = right's bottom: the first
    };
    const auto list = capture::screen::windows_of(c);
    std::vector<uint32_t> ids;
    for (const auto& w : list) ids.push_back(w.id);
    // Order counts in this comparison: the windows that pass keep the order they were given in.
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 3, 5, 8, 9, 10}));
    // Gives 0 both for a window that was not listed and for one without a display, so a match with
    // 11 or 22 proves both at once.
    auto display_of = [&](uint32_t id) {
        for (const auto& w : list)
            if (w.id == id) return w.display ? w.display->id : 0u;
        return 0u;
    };
    EXPECT_EQ(display_of(1), 11u);
    // The centre is (1100 + 50, 100 + 50) = (1150, 150), inside the right display.
    EXPECT_EQ(display_of(5), 22u);
    EXPECT_EQ(display_of(8), 11u);
    // 900 + 200 / 2 = 1000: a display owns its left edge but not its right one, so exactly one of
    // two neighbours claims the point.
    EXPECT_EQ(display_of(9), 22u);
    // 550 + 100 / 2 = 600 is just past the right display, and x = 1050 is outside the left one, so
    // the fallback to the first display applies.
    EXPECT_EQ(display_of(10), 11u);
    // Window 2 was dropped, so index 1 holds window 3.
    EXPECT_EQ(list[1].app, "Editor");
    EXPECT_EQ(list[1].title, "");
    EXPECT_EQ(list[1].width, 300);

    // Without displays there is no first one to fall back to: the windows stay listed, each with
    // an empty display.
    c.monitors.clear();
    const auto none = capture::screen::windows_of(c);
    ASSERT_FALSE(none.empty());
    EXPECT_FALSE(none[0].display.has_value());
}

TEST(ScreenLists, DisplaysCarryTheirSizesInPointsAndPixels) {
    const auto d = capture::screen::displays_of(two_displays());
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[1].id, 22u);
    EXPECT_EQ(d[1].width, 800);
    // The monitor was given only its rectangle, and the pixel height equals the height in points.
    EXPECT_EQ(d[1].pixel_height, 600u);
}

// The ids and texts overlap on purpose: 7 is an id and also part of "-7 unread", and 123 is both
// the id and the title of one window. FOO covers 480000 against 960000 for foo, while both Tool
// windows cover 120000. The list passes through windows_of, so these windows must also satisfy the
// listing rules.
std::vector<WindowInfo> sample_windows() {
    Content c = two_displays();
    c.windows = {win(123, "Browser", "Release notes 123", Rect{0, 0, 800, 600}),
                 win(7, "FOO", "main", Rect{0, 0, 800, 600}),
                 win(8, "foo", "big", Rect{0, 0, 1200, 800}),
                 win(9, "Tool", "a", Rect{0, 0, 400, 300}),
                 win(10, "Tool", "b", Rect{0, 0, 300, 400}),
                 win(11, "Mail", "-7 unread", Rect{0, 0, 300, 400})};
    return capture::screen::windows_of(c);
}

TEST(FindWindow, MatchesIdsAndTextByTheRules) {
    const auto list = sample_windows();
    struct Case {
        std::string query;
        uint32_t id;  // 0: an error
        std::string error;
    };
    // A query that reads as an id never falls back to text: 124 fails with the id message.
    // 99999999999 is above the 32-bit maximum of 4294967295 and is therefore treated as text, as
    // is " 7" with its leading blank. Text ignores case, and the message shows quotes and line
    // breaks escaped.
    const Case cases[] = {
        {"+7", 7, ""},
        {"7", 7, ""},
        {"123", 123, ""},
        {"124", 0, "no on-screen window with id 124 (see `vellamor devices`)"},
        {"99999999999", 0, "no on-screen window matches \"99999999999\" (see `vellamor devices`)"},
        {"foo", 8, ""},           // FOO and foo match; the larger wins
        {"tool", 10, ""},         // equal areas: the later one
        {"-7", 11, ""},           // not an id: text
        {" 7", 0, "no on-screen window matches \" 7\" (see `vellamor devices`)"},
        {"RELEASE notes", 123, ""},
        {"say \"hi\"\n", 0, "no on-screen window matches \"say \\\"hi\\\"\\n\" (see `vellamor devices`)"},
    };
    for (const auto& c : cases) {
        auto r = capture::screen::find_window_in(c.query, list);
        if (c.id) {
            ASSERT_TRUE(r) << c.query << ": " << r.error().joined();
            EXPECT_EQ(r->id, c.id) << c.query;
        } else {
            ASSERT_FALSE(r) << c.query;
            EXPECT_EQ(r.error().message(), c.error);
        }
    }
}

TEST(FindWindow, ABlankQueryFailsWithoutListing) {
    bool listed = false;
    auto r = capture::screen::find_window_with("  \t", [&]() -> util::Result<std::vector<WindowInfo>> {
        // Records the call, so the test can tell a refusal before listing from one after it.
        listed = true;
        return std::vector<WindowInfo>{};
    });
    ASSERT_FALSE(r);
    EXPECT_FALSE(listed);
    // The blank query is refused first, so a listing error cannot hide this message.
    EXPECT_EQ(r.error().message(), "no window given (use an id from `vellamor devices` or part of its name)");
    // A listing error passes through unchanged.
    auto e = capture::screen::find_window_with("x", []() -> util::Result<std::vector<WindowInfo>> {
        return util::fail("refused");
    });
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "refused");
}

TEST(FindWindow, LookupByIdKeepsTheFirstMatch) {
    auto list = sample_windows();
    // The text "tool" picks window 10 of this equal pair; the id alone decides here.
    EXPECT_EQ(capture::screen::window_with_id(list, 9)->title, "a");
    EXPECT_FALSE(capture::screen::window_with_id(list, 4242));
    EXPECT_FALSE(capture::screen::captures_microphone());
}

TEST(ScreenListsX11, ListsTheServersMonitorsAndClientWindows) {
    auto x = test_support::XServer::shared(test_support::XServerOptions(1280, 800).with_window_manager());
    ASSERT_TRUE(x) << x.error().joined();
    // The capture calls below take no display argument, so this scope has to cover them all.
    test_support::ScopedDisplay on(**x);
    // The color source has no end and -re paces it in real time, so the window stays up during the
    // checks. The sdl2 output uses the last argument as the window title.
    auto app = (*x)->spawn({"ffmpeg", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "color=c=gray:s=320x240:r=5",
                            "-f", "sdl2", "-window_x", "100", "-window_y", "80", "Listed Window"});
    // The process opens its window some time after spawn returns; listing at once could miss it.
    ASSERT_TRUE((*x)->wait_for_window("Listed Window"));

    auto displays = capture::screen::displays();
    ASSERT_TRUE(displays) << displays.error().joined();
    ASSERT_EQ(displays->size(), 1u);
    EXPECT_EQ((*displays)[0].width, 1280);
    EXPECT_NE((*displays)[0].id, 0u);

    auto found = capture::screen::find_window("listed");
    ASSERT_TRUE(found) << found.error().joined();
    EXPECT_EQ(found->app, "ffmpeg");
    EXPECT_EQ(found->title, "Listed Window");
    // The client rectangle, without the window manager's frame.
    EXPECT_EQ(found->width, 320);
    EXPECT_EQ(found->height, 240);
    EXPECT_EQ(found->window.app->pid, app.pid());
    ASSERT_TRUE(found->display);
    EXPECT_EQ(found->display->id, (*displays)[0].id);

    // Two layers: the outer result says whether the lookup worked, the inner optional whether an
    // app was found.
    auto own = capture::screen::own_app();
    ASSERT_TRUE(own);
    EXPECT_FALSE(own->has_value());  // the test process shows no window
}

TEST(ScreenListsX11, WithoutADisplayTheRefusalNamesTheRemedy) {
    // Has to stay in scope while displays() runs, since the expected message depends on DISPLAY
    // being unset.
    auto none = test_support::ScopedDisplay::none();
    auto r = capture::screen::displays();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "X11 screen capture refused: no X11 display (DISPLAY is not set)\n  -> run Vellamor in an X11 session "
              "with DISPLAY set (see `vellamor permissions`)");
}

}  // namespace
