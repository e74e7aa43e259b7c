// Moving and resizing other applications' windows: the rules over a fake
// window system, then the real thing on a private X server under openbox.
#include "capture/winsize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <sstream>
#include <thread>

#include "test_support/xserver.h"

namespace {

using namespace capture::winsize;
using platform::windows::Entry;
using platform::windows::Point;

// A window system held in memory: a window list, applications with their
// windows, frames, displays; every change is logged.
struct FakeSystem final : System {
    bool trust = true;
    // Counts only the calls that asked for a prompt while the permission was lacking.
    int prompts = 0;
    std::vector<Entry> list;  // front to back
    // Affects on_screen() alone; window() still searches `list`.
    bool list_fails = false;
    // A pid without an entry means its windows cannot be read, which differs from an entry with no
    // windows.
    std::map<int32_t, std::vector<uint32_t>> apps;
    // The frames as the applications report them, apart from the bounds in `list`. Tests can make
    // the two disagree or leave a window out here to make its frame unreadable; set_frame changes
    // only this map.
    std::map<uint32_t, Rect> frames;
    std::optional<std::vector<Rect>> shown = std::vector<Rect>{Rect{0, 0, 1728, 1117}};
    // The error code set_frame returns; 0 accepts the change.
    int refuse = 0;
    std::map<uint32_t, Size> minimum;
    std::vector<std::string> log;

    bool trusted(bool prompt) override {
        if (prompt && !trust) ++prompts;
        return trust;
    }
    // Yields one entry or none; an empty vector stands for a window that is gone.
    std::vector<Entry> window(uint32_t id) override {
        for (const auto& e : list)
            if (e.id == id) return {e};
        return {};
    }
    std::optional<std::vector<Entry>> on_screen() override {
        if (list_fails) return std::nullopt;
        return list;
    }
    std::optional<std::vector<uint32_t>> app_windows(int32_t pid) override {
        auto it = apps.find(pid);
        if (it == apps.end()) return std::nullopt;
        return it->second;
    }
    std::optional<Rect> frame(uint32_t w) override {
        auto it = frames.find(w);
        if (it == frames.end()) return std::nullopt;
        return it->second;
    }
    int set_frame(uint32_t w, std::optional<Point> origin, double width, double height) override {
        std::ostringstream s;
        s << "frame " << w;
        if (origin) s << " at " << origin->x << "," << origin->y;
        s << " size " << width << "x" << height;
        // Logged before the refusal, so the log shows attempts and not only changes. The "at" part
        // appears only when the caller passed an origin.
        log.push_back(s.str());
        // A refused call leaves the frame as it was.
        if (refuse) return refuse;
        Rect& r = frames[w];
        if (origin) r.x = origin->x, r.y = origin->y;
        // Stands in for an application that enforces a minimum: with 640 × 480 set, a request for
        // 320 × 200 ends as 640 × 480.
        const Size min = minimum.count(w) ? minimum[w] : Size{1, 1};
        r.width = std::max(width, min.width);
        r.height = std::max(height, min.height);
        return 0;
    }
    void raise(uint32_t w) override { log.push_back("raise " + std::to_string(w)); }
    void activate(int32_t pid, uint32_t w) override {
        log.push_back("activate " + std::to_string(pid) + " " + std::to_string(w));
    }
    std::optional<std::vector<Rect>> displays() override { return shown; }

    // One application (pid 100) with window 7 at that frame.
    void one_window(Rect r) {
        // The list and the application agree on the frame here; tests that need them to differ
        // fill the maps themselves.
        list = {Entry{7, 100, r, 0}};
        apps[100] = {7};
        frames[7] = r;
    }
};

TEST(WinsizeResize, KeepsTheWindowInsideItsDisplay) {
    const Rect second{1728, 0, 1920, 1080};
    struct Case {
        const char* what;
        Rect window;
        Size want;
        std::vector<Rect> displays;
        std::string logged;  // the set_frame call
        Rect after;
    };
    const std::vector<Rect> one{Rect{0, 0, 1728, 1117}};
    // The position is clamped to the display after the new size is known. With x = 1500, 1728 -
    // 800 = 928; at the bottom 1117 - 600 = 517; the top never goes above 25. For 2000 × 1500 the
    // limits turn negative (-272 and -383), and the left and top bounds win, giving 0 and 25.
    const std::vector<Case> cases = {
        {"x 1500 moves to 928", {1500, 100, 800, 600}, {800, 600}, one, "frame 7 at 928,100 size 800x600",
         {928, 100, 800, 600}},
        {"too high comes 25 down", {100, 10, 800, 600}, {800, 600}, one, "frame 7 at 100,25 size 800x600",
         {100, 25, 800, 600}},
        {"bottom kept inside", {100, 700, 800, 600}, {800, 600}, one, "frame 7 at 100,517 size 800x600",
         {100, 517, 800, 600}},
        {"larger than the display", {300, 300, 800, 600}, {2000, 1500}, one, "frame 7 at 0,25 size 2000x1500",
         {0, 25, 2000, 1500}},
        {"centre on no display: the first", {5000, 100, 800, 600}, {800, 600}, one, "frame 7 at 928,100 size 800x600",
         {928, 100, 800, 600}},
        {"fits: no move", {100, 100, 800, 600}, {1024, 768}, one, "frame 7 size 1024x768", {100, 100, 1024, 768}},
        {"on the second display", {2000, 100, 800, 600}, {800, 600}, {one[0], second}, "frame 7 size 800x600",
         {2000, 100, 800, 600}},
        {"kept inside the second display", {3300, 900, 300, 200}, {800, 600}, {one[0], second},
         "frame 7 at 2848,480 size 800x600", {2848, 480, 800, 600}},
        {"no displays: position left alone", {5000, 100, 800, 600}, {800, 600}, {}, "frame 7 size 800x600",
         {5000, 100, 800, 600}},
        {"a bound that is not a number keeps that step",
         {1500, 100, 800, 600}, {800, 600}, {Rect{0, 0, std::numeric_limits<double>::quiet_NaN(), 1117}},
         "frame 7 size 800x600", {1500, 100, 800, 600}},
    };
    for (const auto& c : cases) {
        FakeSystem s;
        s.one_window(c.window);
        // The display is chosen by the frame before resizing. In the case at x = 3300 the centre
        // 3300 + 150 = 3450 lies on the second display, whose right edge is 3648; with the new
        // width it would be 3700, on no display. The clamp then gives 3648 - 800 = 2848 and 1080 -
        // 600 = 480.
        s.shown = c.displays;
        auto r = resize_with(s, 7, c.want.width, c.want.height);
        ASSERT_TRUE(r) << c.what << ": " << r.error().joined();
        // The returned size is the one the window ended up with, which equals the request in these
        // cases because no minimum is set.
        EXPECT_EQ(*r, (Size{c.after.width, c.after.height})) << c.what;
        ASSERT_FALSE(s.log.empty()) << c.what;
        EXPECT_EQ(s.log.front(), c.logged) << c.what;
        // Raising comes last, after the frame was set.
        EXPECT_EQ(s.log.back(), "raise 7") << c.what;
        EXPECT_EQ(s.frames[7], c.after) << c.what;
    }
}

TEST(WinsizeResize, AMinimumSizeComesBack) {
    FakeSystem s;
    s.one_window({100, 100, 800, 600});
    s.minimum[7] = {640, 480};
    auto r = resize_with(s, 7, 320, 200);
    ASSERT_TRUE(r) << r.error().joined();
    // The caller learns the size that took effect, not the 320 × 200 it asked for.
    EXPECT_EQ(*r, (Size{640, 480}));
}

TEST(WinsizeResize, TheWindowListsFrameStandsInForAnUnreadableOne) {
    FakeSystem s;
    // No entry goes into `frames`, so only the list knows the window is at x = 1500. The id still
    // matches, and 1728 - 800 = 928 follows from the list's bounds.
    s.list = {Entry{7, 100, Rect{1500, 100, 800, 600}, 0}};
    s.apps[100] = {7};  // its own frame cannot be read
    auto r = resize_with(s, 7, 800, 600);
    ASSERT_TRUE(r) << r.error().joined();
    EXPECT_EQ(s.log.front(), "frame 7 at 928,100 size 800x600");
}

TEST(WinsizeResize, FailuresTouchNothingAndSayWhy) {
    struct Case {
        const char* what;
        // Breaks one thing in a system that would otherwise succeed, so the message can only come
        // from that.
        std::function<void(FakeSystem&)> setup;
        std::string message;
        // Whether set_frame was reached: true only for the refusal, which is logged before it is
        // returned.
        bool frame_set;
    };
    // In the case without a frame the application's own frame of window 7 is still readable, yet
    // the call fails: the bounds from the list are required.
    const std::vector<Case> cases = {
        {"no permission", [](FakeSystem& s) { s.trust = false; }, std::string(kNoAccessResize), false},
        {"gone", [](FakeSystem& s) { s.list.clear(); }, "that window is no longer on screen", false},
        {"no owner", [](FakeSystem& s) { s.list[0].pid.reset(); }, "window has no owning app", false},
        {"no frame", [](FakeSystem& s) { s.list[0].bounds.reset(); }, "couldn't read the window's frame", false},
        {"no window of the app", [](FakeSystem& s) { s.apps[100] = {8}; }, std::string(kNotFound), false},
        {"no window list of the app", [](FakeSystem& s) { s.apps.clear(); }, std::string(kNotFound), false},
        {"refused", [](FakeSystem& s) { s.refuse = 3; }, "the app refused the new size (X error 3)", true},
    };
    for (const auto& c : cases) {
        FakeSystem s;
        s.one_window({1500, 100, 800, 600});
        // Window 8 is far from window 7 in place and size, so the search by frame cannot accept it
        // in its stead.
        s.frames[8] = {0, 0, 10, 10};
        c.setup(s);
        auto r = resize_with(s, 7, 800, 600);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().joined(), c.message) << c.what;
        const bool set = std::any_of(s.log.begin(), s.log.end(), [](auto& l) { return l.starts_with("frame"); });
        EXPECT_EQ(set, c.frame_set) << c.what;
        // A failed resize must not bring the window to the front either.
        EXPECT_TRUE(std::none_of(s.log.begin(), s.log.end(), [](auto& l) { return l.starts_with("raise"); }))
            << c.what;
    }
    FakeSystem s;
    s.one_window({1500, 100, 800, 600});
    s.trust = false;
    (void)resize_with(s, 7, 800, 600);
    // One refused resize asks exactly once.
    EXPECT_EQ(s.prompts, 1);  // the permission was asked for
}

TEST(WinsizeFindWindow, IdFirstElseAFrameWithinTwoPoints) {
    const Rect frame{100, 100, 800, 600};
    struct Case {
        const char* what;
        std::vector<uint32_t> windows;
        std::map<uint32_t, Rect> frames;
        std::optional<uint32_t> found;
    };
    // Each of the four values has to differ by less than 2: 101.9 and 98.1 are 1.9 away from 100,
    // 801.5 and 598.5 are 1.5 off, so window 5 matches, while x = 102 is exactly 2 off and fails.
    // The search can't stop at a frame that fits, since an exact id may follow; that id wins even
    // if its own frame is unreadable or quite different.
    const std::vector<Case> cases = {
        {"exact id", {5, 7}, {{5, frame}}, 7},
        {"exact id later wins over an earlier fallback", {5, 7}, {{5, frame}, {7, {0, 0, 1, 1}}}, 7},
        {"fallback within 2 points", {5, 6}, {{5, {101.9, 98.1, 801.5, 598.5}}, {6, frame}}, 5},
        {"first fallback kept", {5, 6}, {{5, frame}, {6, frame}}, 5},
        {"2 points off is too far", {5}, {{5, {102, 100, 800, 600}}}, std::nullopt},
        {"unreadable frame skipped", {5, 6}, {{6, frame}}, 6},
        {"nothing", {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        FakeSystem s;
        s.apps[100] = c.windows;
        // `list` stays empty: the search works only from the pid, the id and the frame passed in.
        s.frames = c.frames;
        auto ax = find_ax_window_with(s, 100, 7, frame);
        if (c.found) {
            ASSERT_TRUE(ax) << c.what;
            EXPECT_EQ(*ax, (AxWindow{100, *c.found})) << c.what;
        } else {
            EXPECT_FALSE(ax) << c.what;
        }
    }
}

TEST(WinsizeResize, ThroughTheFallbackElement) {
    FakeSystem s;
    s.list = {Entry{7, 100, Rect{1500, 100, 800, 600}, 0}};
    s.apps[100] = {9};
    // One point off in x and y, near enough to stand in for window 7, which the application does
    // not report.
    s.frames[9] = {1501, 99, 800, 600};
    auto r = resize_with(s, 7, 800, 600);
    ASSERT_TRUE(r) << r.error().joined();
    // The move starts from the frame of window 9, not from the list's: y stays 99, and x becomes
    // 1728 - 800 = 928.
    EXPECT_EQ(s.log.front(), "frame 9 at 928,99 size 800x600");
}

TEST(WinsizeRaise, RaisesAndActivatesOrSaysWhy) {
    FakeSystem s;
    s.one_window({0, 0, 400, 300});
    ASSERT_TRUE(raise_with(s, 7));
    // Both steps are needed and their order is fixed: first the window is raised, then its
    // application is activated.
    EXPECT_EQ(s.log, (std::vector<std::string>{"raise 7", "activate 100 7"}));
    FakeSystem refused;
    refused.one_window({0, 0, 400, 300});
    refused.trust = false;
    auto r = raise_with(refused, 7);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().joined(), kNoAccessRaise);
    // Without permission neither step is tried.
    EXPECT_TRUE(refused.log.empty());
    FakeSystem gone;
    auto g = raise_with(gone, 7);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().joined(), "that window is no longer on screen");
}

TEST(WinsizeLists, WindowOfPidAndFrontToBack) {
    FakeSystem s;
    // Window 1 is in front but on level 3, and window 2 has no owner, so pid 5 resolves to window
    // 3, ahead of window 4.
    s.list = {Entry{1, 5, Rect{}, 3}, Entry{2, std::nullopt, Rect{}, 0}, Entry{3, 5, Rect{}, 0}, Entry{4, 5, Rect{}, 0}};
    EXPECT_EQ(window_of_pid_with(s, 5), 3u);  // the first of the normal level
    EXPECT_EQ(window_of_pid_with(s, 6), std::nullopt);
    // No filter by level or owner here, unlike the search by pid.
    EXPECT_EQ(front_to_back_with(s), (std::vector<uint32_t>{1, 2, 3, 4}));
    // A list that cannot be read looks like "nothing found" to both callers, not like an error.
    s.list_fails = true;
    EXPECT_EQ(window_of_pid_with(s, 5), std::nullopt);
    EXPECT_TRUE(front_to_back_with(s).empty());
}

TEST(WinsizeLists, DisplaySizesByTheWindowsCentre) {
    // The size is stored twice, in the frame and in the info's own fields, and both are filled
    // alike.
    auto at = [](double x, double y, double w, double h) {
        capture::screen::WindowInfo info;
        info.window.frame = Rect{x, y, w, h};
        info.width = w;
        info.height = h;
        return info;
    };
    const std::vector<Rect> displays{Rect{0, 0, 1728, 1117}, Rect{1728, 0, 1920, 1080}};
    // The centres are at x = 400, 1728, 1728 and 9005. 1728 is the shared edge and belongs to the
    // second display; 9005 is on none and gets the first display's size.
    const auto sizes = display_sizes_of(displays, {at(0, 0, 800, 600), at(1628, 0, 200, 100), at(1528, 0, 400, 100),
                                                   at(9000, 0, 10, 10)});
    EXPECT_EQ(sizes, (std::vector<Size>{{1728, 1117}, {1920, 1080}, {1920, 1080}, {1728, 1117}}));
    const double big = std::numeric_limits<double>::max();
    // With no display the largest double serves as a size that limits nothing.
    EXPECT_EQ(display_sizes_of({}, {at(0, 0, 10, 10)}), (std::vector<Size>{{big, big}}));
}

// ---- On a private X server ----

struct TestWindow {
    test_support::Child child;
    // Stays 0 when the window did not appear, so callers check it before use.
    unsigned long id = 0;
};

TestWindow open_window(test_support::XServer& x, const std::string& title, const std::vector<std::string>& extra) {
    std::vector<std::string> args{VELLAMOR_TEST_WINDOW, "--title", title};
    args.insert(args.end(), extra.begin(), extra.end());
    TestWindow w{x.spawn(args), 0};
    // The title is anchored at both ends, so a window whose title merely contains it does not
    // match.
    w.id = x.wait_for_window("^" + title + "$").value_or(0);
    return w;
}

// Waits (generously) until the window list's frame of `id` satisfies `ok`.
template <typename Ok>
std::optional<Rect> frame_when(uint32_t id, Ok ok) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::optional<Rect> last;
    // The check comes before the clock, so the frame is read at least once.
    do {
        if (auto of = owner_and_frame(id)) {
            last = of->frame;
            if (ok(*last)) return last;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    // On timeout this is the last frame seen, whether or not it satisfied `ok`; it is empty only
    // if no frame could be read.
    return last;
}

TEST(WinsizeX11, UnderOpenboxTheWindowAt1500MovesTo928) {
    auto x = test_support::XServer::shared(test_support::XServerOptions(1728, 1117).with_window_manager());
    ASSERT_TRUE(x) << x.error().joined();
    test_support::ScopedDisplay on(**x);
    auto w = open_window(**x, "Mover", {"--geometry", "800x600+1500+100"});
    ASSERT_NE(w.id, 0u);
    const uint32_t id = uint32_t(w.id);
    // Waits for the window manager to place the window, so that `before` is not a passing state.
    auto before = frame_when(id, [](const Rect& r) { return r.x >= 1500 && r.width == 800; });
    ASSERT_TRUE(before);
    auto of = owner_and_frame(id);
    ASSERT_TRUE(of) << of.error().joined();
    EXPECT_EQ(of->pid, w.child.pid());

    // The size stays the same, so only the position has to change: 1500 + 800 = 2300 is past the
    // right edge at 1728.
    auto size = resize(id, 800, 600);
    ASSERT_TRUE(size) << size.error().joined();
    EXPECT_EQ(*size, (Size{800, 600}));
    auto after = owner_and_frame(id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->frame.x, 928);  // the client itself: decorations never shift it
    // Compared with the measured y and not with 100, as the window manager may have placed the
    // client lower to fit its decorations.
    EXPECT_EQ(after->frame.y, before->y);

    EXPECT_EQ(window_of_pid(w.child.pid()), id);
    const auto order = front_to_back();
    EXPECT_NE(std::find(order.begin(), order.end(), id), order.end());
}

TEST(WinsizeX11, AMinimumSizeComesBackAndTooLargeFitsTheDisplay) {
    auto x = test_support::XServer::shared(test_support::XServerOptions(1728, 1117).with_window_manager());
    ASSERT_TRUE(x) << x.error().joined();
    test_support::ScopedDisplay on(**x);
    auto w = open_window(**x, "Limited", {"--geometry", "600x500+200+200", "--min", "500x400"});
    ASSERT_NE(w.id, 0u);
    const uint32_t id = uint32_t(w.id);
    ASSERT_TRUE(frame_when(id, [](const Rect& r) { return r.width == 600; }));

    auto small = resize(id, 200, 150);
    ASSERT_TRUE(small) << small.error().joined();
    // The window's own minimum comes back, read from the real window.
    EXPECT_EQ(*small, (Size{500, 400}));

    auto big = resize(id, 1000, 700);
    ASSERT_TRUE(big) << big.error().joined();
    EXPECT_EQ(*big, (Size{1000, 700}));
    auto of = owner_and_frame(id);
    ASSERT_TRUE(of);
    // Bounds and not exact values: the window has to lie between the top margin of 25 and the
    // display's bottom edge.
    EXPECT_LE(of->frame.y + of->frame.height, 1117);
    EXPECT_GE(of->frame.y, 25);
}

TEST(WinsizeX11, RaisingPutsTheWindowInFront) {
    auto x = test_support::XServer::shared(test_support::XServerOptions(1728, 1117).with_window_manager());
    ASSERT_TRUE(x) << x.error().joined();
    test_support::ScopedDisplay on(**x);
    auto a = open_window(**x, "Lower", {"--geometry", "300x200+100+100"});
    ASSERT_NE(a.id, 0u);
    auto b = open_window(**x, "Upper", {"--geometry", "300x200+150+150"});
    ASSERT_NE(b.id, 0u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto front_is = [&](unsigned long id) {
        auto order = front_to_back();
        auto ia = std::find(order.begin(), order.end(), uint32_t(a.id));
        auto ib = std::find(order.begin(), order.end(), uint32_t(b.id));
        // A smaller index is nearer the front. Both windows must be in the list, or the answer is
        // no for either id.
        return ia != order.end() && ib != order.end() && (id == a.id ? ia < ib : ib < ia);
    };
    // Upper has to be in front first; otherwise Lower could already be there and raising it would
    // prove nothing. Both waits share one deadline of 20 seconds.
    while (!front_is(b.id) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(front_is(b.id));
    ASSERT_TRUE(raise(uint32_t(a.id)));
    while (!front_is(a.id) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(front_is(a.id));
}

TEST(WinsizeX11, WindowsWithoutOwnerOrGoneSayWhy) {
    auto x = test_support::XServer::shared(test_support::XServerOptions(1728, 1117).with_window_manager());
    ASSERT_TRUE(x) << x.error().joined();
    test_support::ScopedDisplay on(**x);
    // The window exists and is listed, but it names no process, which is a different failure from
    // being gone.
    auto w = open_window(**x, "Nameless", {"--geometry", "300x200+100+100", "--no-pid"});
    ASSERT_NE(w.id, 0u);
    auto r = resize(uint32_t(w.id), 400, 300);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().joined(), "window has no owning app");
    // X ids use at most 29 bits, and this number has higher bits set, so no window can carry it.
    auto gone = resize(0x7ffffff0u, 400, 300);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().joined(), "that window is no longer on screen");
}

TEST(WinsizeX11, WithoutAWindowManagerTheWindowIsConfiguredDirectly) {
    auto x = test_support::XServer::shared(test_support::XServerOptions(1280, 800));
    ASSERT_TRUE(x) << x.error().joined();
    test_support::ScopedDisplay on(**x);
    auto w = open_window(**x, "Bare", {"--geometry", "600x400+1000+10"});
    ASSERT_NE(w.id, 0u);
    auto r = resize(uint32_t(w.id), 640, 480);
    ASSERT_TRUE(r) << r.error().joined();
    EXPECT_EQ(*r, (Size{640, 480}));
    auto of = owner_and_frame(uint32_t(w.id));
    ASSERT_TRUE(of);
    // 1280 - 640 = 640 for x, and y = 10 is lowered to 25. Without a window manager there are no
    // decorations, so the frame can be compared exactly.
    EXPECT_EQ(of->frame, (Rect{640, 25, 640, 480}));
}

TEST(WinsizeX11, WithoutADisplay) {
    auto none = test_support::ScopedDisplay::none();
    auto r = resize(1234, 800, 600);
    ASSERT_FALSE(r);
    // A missing display is reported as missing access when resizing, while owner_and_frame names
    // the display itself.
    EXPECT_EQ(r.error().joined(), kNoAccessResize);
    auto of = owner_and_frame(1234);
    ASSERT_FALSE(of);
    EXPECT_NE(of.error().joined().find("no X11 display"), std::string::npos) << of.error().joined();
    // The lookups that return no error come back empty.
    EXPECT_EQ(window_of_pid(1), std::nullopt);
    EXPECT_TRUE(front_to_back().empty());
}

}  // namespace
