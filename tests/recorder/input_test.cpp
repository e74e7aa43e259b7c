// The input logger: key labels, pointer samples per tick, and the whole
// logger against a private X server driven by xdotool.
#include "recorder/input.h"

#include <gtest/gtest.h>

#include "capture/tcc.h"
#include "platform/clock.h"
#include "test_support/temp_dir.h"
#include "test_support/xserver.h"

#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#undef Status

namespace {

using platform::input::ButtonEvent;
using platform::input::Pointer;
using recorder::input::MouseKind;
using recorder::input::PollState;
using recorder::input::RawMouse;

TEST(KeyLabels, FixedLabelsAndTypedText) {
    struct Case {
        uint16_t code;
        std::string text, label;
    };
    // The first rows take their label from the key code where one is fixed, as with 96 and no text
    // giving F5. Code 0xFFFF has no fixed label, so the text decides: it is upper-cased, which can
    // lengthen it (ß becomes SS), and control characters are removed, both DEL and the two-byte
    // U+0085.
    const Case cases[] = {
        {0, "a", "A"},          {36, "\r", "⏎"},       {76, "\r", "⏎"},      {96, "", "F5"},
        {111, "", "F12"},       {49, " ", "Space"},    {51, "\b", "⌫"},      {123, "", "←"},
        {8, "\x03", ""},        // control characters only: empty
        {0xFFFF, "ß", "SS"},    {0xFFFF, "é", "É"},    {0x12, "!", "!"},     {0xFFFF, "a\x7f\xc2\x85", "A"},
    };
    for (const auto& c : cases) EXPECT_EQ(recorder::input::key_label(c.code, c.text), c.label) << c.code;
}

// Feeds one pointer state and its button events per tick, at t = 1, 2, 3 and so on, with cursor 3.
// A single PollState runs through the whole sequence, since each tick is judged against the one
// before.
std::vector<RawMouse> ticks(const std::vector<std::pair<Pointer, std::vector<ButtonEvent>>>& seq) {
    PollState st;
    std::vector<RawMouse> out;
    double t = 0;
    for (const auto& [p, events] : seq) recorder::input::poll_tick(t += 1, p, events, 3, st, out);
    return out;
}

TEST(PointerTicks, AClickWithoutMovementIsADownAndAnUp) {
    // The fields are x, y, and whether the first and the second button are held.
    const Pointer at{10, 20, false, false}, held{10, 20, true, false};
    // Four ticks give three samples: the first tick reports the position, the second the press at
    // t = 2, the third the release. The fourth changes nothing and adds nothing.
    const auto out = ticks({{at, {}}, {held, {}}, {at, {}}, {at, {}}});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].kind, MouseKind::Move);
    EXPECT_EQ(out[1].kind, MouseKind::Down);
    EXPECT_EQ(out[1].t, 2);
    EXPECT_EQ(out[2].kind, MouseKind::Up);
    EXPECT_EQ(out[2].cursor, 3u);
}

TEST(PointerTicks, APressAndReleaseWithinOneTickAreBothKept) {
    const Pointer at{5, 5, false, false};
    // The polled state shows both buttons up before and after, so the event list is the sole trace
    // of these clicks. Both pairs must come out in the order they happened, after the first tick's
    // position sample.
    const auto out = ticks({{at, {}}, {at, {{0, true}, {0, false}, {1, true}, {1, false}}}});
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[1].kind, MouseKind::Down);
    EXPECT_EQ(out[2].kind, MouseKind::Up);
    EXPECT_EQ(out[3].button, 1);
    EXPECT_EQ(out[3].kind, MouseKind::Down);
    EXPECT_EQ(out[4].kind, MouseKind::Up);
}

TEST(PointerTicks, AHeldButtonAtStartIsADownAndADrag) {
    // The first tick has no earlier state to compare with, so a held button counts as pressed
    // there, and the position sample after it is already a drag. The move to x = 4 adds the second
    // drag, and the last tick adds the release.
    const auto out = ticks({{{1, 1, true, false}, {}}, {{4, 1, true, false}, {}}, {{4, 1, false, false}, {}}});
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].kind, MouseKind::Down);
    EXPECT_EQ(out[1].kind, MouseKind::Drag);
    EXPECT_EQ(out[2].kind, MouseKind::Drag);
    EXPECT_EQ(out[2].x, 4);
    EXPECT_EQ(out[3].kind, MouseKind::Up);
}

TEST(PointerTicks, EventsAlreadySeenInThePolledStateAreNotRepeated) {
    // The raw press arrives one tick after the query showed the button down.
    const auto out = ticks({{{1, 1, true, false}, {}}, {{1, 1, true, false}, {{0, true}}}});
    ASSERT_EQ(out.size(), 2u);  // down and the first drag sample only
}

class InputLoggerX11 : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so tests can use x_ without
    // checking it. The display is switched after the server is known to be up.
    void SetUp() override {
        auto x = test_support::XServer::shared(test_support::XServerOptions(800, 600));
        ASSERT_TRUE(x) << x.error().joined();
        x_ = *x;
        on_.emplace(*x_);
    }
    // Returns once xdotool has exited. A failed assertion in here leaves this helper alone and
    // marks the test as failed; the test itself goes on.
    void xdo(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        auto r = x_->run(args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Points at the shared server, which outlives a single test and is not owned here.
    test_support::XServer* x_ = nullptr;
    // Optional because it can be built only in SetUp, once there is a server to point at.
    std::optional<test_support::ScopedDisplay> on_;
    test_support::TempHome home_;
    test_support::TempDir dir_;
};

TEST_F(InputLoggerX11, KeysNeedTheOptIn) {
    // Keys are asked for with the last argument, but input monitoring has not been granted, so the
    // logger runs without them. It still creates the cursor folder.
    auto logger = recorder::input::InputLogger::start(dir_.path() / "cursors", std::nullopt, true);
    xdo({"key", "a"});
    auto log = logger.stop();
    EXPECT_FALSE(log.keys_active);
    EXPECT_TRUE(log.keys.empty());
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "cursors"));
}

TEST_F(InputLoggerX11, LogsKeysWithLabelsCodesAndModifiers) {
    // The same start call as in KeysNeedTheOptIn now logs keys, because this grant comes before
    // it.
    ASSERT_TRUE(capture::tcc::set_input_monitoring(true));
    auto logger = recorder::input::InputLogger::start(dir_.path() / "cursors", std::nullopt, true);
    // Eight chords give sixteen rows, a press and a release each; the modifier keys get no rows of
    // their own. The modifier bits are super 1, shift 2, alt 4 and ctrl 8, so ctrl+alt is 12 and
    // ctrl+shift is 10.
    xdo({"key", "a", "Return", "F5", "shift+b", "ctrl+c", "super+d", "ctrl+alt+c", "ctrl+shift+c"});
    auto log = logger.stop();
    EXPECT_TRUE(log.keys_active);
    struct Want {
        std::string key;
        uint16_t code;
        bool down;
        uint8_t mods;
    };
    // xdotool lets go of the modifiers before the key, so releases carry
    // none; whatever the modifiers, the label is the key's own character.
    const std::vector<Want> want = {
        {"A", 0, true, 0},    {"A", 0, false, 0},   {"⏎", 36, true, 0},  {"⏎", 36, false, 0},
        {"F5", 96, true, 0},  {"F5", 96, false, 0}, {"B", 11, true, 2},  {"B", 11, false, 0},
        {"C", 8, true, 8},    {"C", 8, false, 0},   {"D", 2, true, 1},   {"D", 2, false, 0},
        {"C", 8, true, 12},   {"C", 8, false, 0},   {"C", 8, true, 10},  {"C", 8, false, 0},
    };
    // Stops here on a different count, since the loop indexes both lists together.
    ASSERT_EQ(log.keys.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(log.keys[i].key, want[i].key) << i;
        EXPECT_EQ(log.keys[i].code, want[i].code) << i;
        EXPECT_EQ(log.keys[i].down, want[i].down) << i;
        EXPECT_EQ(log.keys[i].mods, want[i].mods) << i;
    }
    for (std::size_t i = 1; i < log.keys.size(); ++i) EXPECT_GE(log.keys[i].t, log.keys[i - 1].t);
}

TEST_F(InputLoggerX11, AClickIsADownAndAnUpAtOnePlace) {
    // Placed before the logger starts, so the journey there is not logged and each sample can be
    // expected at (300, 200).
    xdo({"mousemove", "300", "200"});
    // Read from the host clock before the start, as a lower bound for the sample times.
    const double before = platform::host_seconds();
    auto logger = recorder::input::InputLogger::start(dir_.path() / "cursors", std::nullopt, false);
    xdo({"click", "1"});
    // The X server's button 3 is logged as button 1, and its button 1 as button 0.
    xdo({"click", "3"});
    auto log = logger.stop();
    // The first tick's move sample comes after any button change of that tick.
    std::vector<std::pair<MouseKind, uint8_t>> kinds;
    int moves = 0;
    for (const auto& m : log.mouse) {
        if (m.kind == MouseKind::Move) ++moves;
        else kinds.emplace_back(m.kind, m.button);
        EXPECT_EQ(m.x, 300);
        EXPECT_EQ(m.y, 200);
        EXPECT_GE(m.t, before);
    }
    // The one move is the starting position; clicking in place adds no more.
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(kinds, (std::vector<std::pair<MouseKind, uint8_t>>{
                         {MouseKind::Down, 0}, {MouseKind::Up, 0}, {MouseKind::Down, 1}, {MouseKind::Up, 1}}));
    EXPECT_FALSE(log.keys_active);
}

TEST_F(InputLoggerX11, AMovedWindowAddsABoundsSample) {
    auto app = x_->spawn({"ffmpeg", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "color=c=gray:s=200x100:r=5",
                          "-f", "sdl2", "-window_x", "10", "-window_y", "20", "Bounds Window"});
    auto id = x_->wait_for_window("Bounds Window");
    ASSERT_TRUE(id);
    auto logger = recorder::input::InputLogger::start(dir_.path() / "cursors", uint32_t(*id), false);
    // Waits until the window has really moved, so the new position is there before the logger is
    // stopped.
    xdo({"windowmove", "--sync", std::to_string(*id), "150", "120"});
    auto log = logger.stop();
    // One sample for the starting position and one for the move. Ticks where the window stays put
    // add none.
    ASSERT_EQ(log.bounds.size(), 2u);
    EXPECT_EQ(log.bounds[0].rect, (util::geom::Rect{10, 20, 200, 100}));
    EXPECT_EQ(log.bounds[1].rect, (util::geom::Rect{150, 120, 200, 100}));
    EXPECT_GT(log.bounds[1].t, log.bounds[0].t);
}

TEST_F(InputLoggerX11, TwoAlternatingThemeCursorsAddTwoNamedRecords) {
    Display* d = XOpenDisplay(x_->display().c_str());
    ASSERT_NE(d, nullptr);
    // Covers the whole 800 × 600 screen, so the pointer is over this window and shows its cursor
    // wherever it is moved.
    const ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 800, 600, 0, 0, 0xffffff);
    XMapWindow(d, w);
    // Xlib queues requests; this waits until the server has handled them.
    XSync(d, False);
    const Cursor arrow = XcursorLibraryLoadCursor(d, "left_ptr"), beam = XcursorLibraryLoadCursor(d, "xterm");
    ASSERT_NE(arrow, None);
    ASSERT_NE(beam, None);
    XDefineCursor(d, w, arrow);
    XWarpPointer(d, None, w, 0, 0, 0, 0, 400, 300);
    XSync(d, False);

    auto logger = recorder::input::InputLogger::start(dir_.path() / "cursors", std::nullopt, false);
    // Each shape holds long enough for several cursor samples (every 6 or 12 ticks).
    for (int i = 0; i < 6; ++i) {
        XDefineCursor(d, w, i % 2 ? beam : arrow);
        // Shifts the pointer by a pixel each round. A pointer at rest adds no samples, and the
        // check at the end needs samples taken under the second shape.
        XWarpPointer(d, None, w, 0, 0, 0, 0, 400 + i, 300);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    auto log = logger.stop();
    XCloseDisplay(d);
    // Six rounds show two shapes in turn, and a shape seen before reuses its record.
    ASSERT_EQ(log.cursors.size(), 2u);
    // The theme names left_ptr and xterm are stored under the system names arrow and ibeam.
    EXPECT_EQ(log.cursors[0].system, "arrow");
    EXPECT_EQ(log.cursors[1].system, "ibeam");
    for (const auto& c : log.cursors) {
        ASSERT_TRUE(c.file);
        auto r = x_->run({"ffprobe", "-v", "error", "-show_entries", "stream=width,height,pix_fmt", "-of", "csv=p=0",
                          (dir_.path() / "cursors" / *c.file).string()});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("rgba"), std::string::npos) << r.out;
        // Keeps the cursor images for a look by eye when the variable names a folder.
        if (const char* shots = std::getenv("VELLAMOR_TEST_SHOTS"))
            std::filesystem::copy_file(dir_.path() / "cursors" / *c.file, std::filesystem::path(shots) / *c.file,
                                       std::filesystem::copy_options::overwrite_existing);
    }
    // The samples name the shape that was current.
    bool saw_beam = false;
    // Cursor 1 is the second record, the beam.
    for (const auto& m : log.mouse) saw_beam |= m.cursor == 1;
    EXPECT_TRUE(saw_beam);
}

}  // namespace
