// The running application under random input from a fixed seed: pointer
// moves, rests, clicks, double and right clicks, drags, the wheel and key
// presses over the record bar while a recording runs, over the home window
// and over the editor. All along the main thread keeps ticking (a freeze
// fails the test), at the end the application quits at once, and every
// package it leaves behind opens and renders.
#include <array>
#include <random>

#include "app/shell/app_x11_fixture.h"
#include "test_support/x_keyboard.h"  // Xlib and XTest last: their macros clash with our names

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A hand on the private display: XTest input, much quicker than a program
// started per step, so a busy machine still sees a good deal of it.
class Hand {
public:
    explicit Hand(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
    ~Hand() {
        if (!dpy_) return;
        for (unsigned b = 1; b <= 3; ++b) XTestFakeButtonEvent(dpy_, b, False, CurrentTime);
        XCloseDisplay(dpy_);
    }
    Hand(const Hand&) = delete;
    Hand& operator=(const Hand&) = delete;
    bool ok() const { return dpy_ != nullptr; }

    // The window's inside on the screen: x, y, width, height; none once it is gone or unmapped.
    std::optional<std::array<int, 4>> inside(unsigned long id) {
        XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        XWindowAttributes at{};
        std::optional<std::array<int, 4>> out;
        int x = 0, y = 0;
        Window child = 0;
        if (XGetWindowAttributes(dpy_, id, &at) && at.map_state == IsViewable &&
            XTranslateCoordinates(dpy_, id, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child))
            out = std::array<int, 4>{x, y, at.width, at.height};
        XSync(dpy_, False);
        XSetErrorHandler(old);
        return out;
    }
    void move(int x, int y) {
        XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
        XSync(dpy_, False);
    }
    void button(unsigned b, bool down) {
        XTestFakeButtonEvent(dpy_, b, down ? True : False, CurrentTime);
        XSync(dpy_, False);
    }
    void keys(const std::vector<KeySym>& held) {
        for (KeySym k : held) XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, k), True, CurrentTime);
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, *it), False, CurrentTime);
        XSync(dpy_, False);
    }

private:
    Display* dpy_;
};

// The keys a user presses in these windows. Nothing that leaves the
// session's own windows: no Super (the global shortcuts), no Alt+F4.
const std::vector<std::vector<KeySym>> kKeys = {
    {XK_Tab}, {XK_Shift_L, XK_Tab}, {XK_space}, {XK_Return}, {XK_Escape}, {XK_Left}, {XK_Right}, {XK_Up},
    {XK_Down}, {XK_Shift_L, XK_Left}, {XK_Shift_L, XK_Right}, {XK_Home}, {XK_End}, {XK_BackSpace}, {XK_Delete},
    {XK_a}, {XK_c}, {XK_e}, {XK_k}, {XK_s}, {XK_t}, {XK_z}, {XK_1}, {XK_period}, {XK_Control_L, XK_z},
    {XK_Control_L, XK_Shift_L, XK_z}, {XK_Control_L, XK_a}, {XK_Control_L, XK_c}, {XK_Control_L, XK_v},
    {XK_Control_L, XK_x}, {XK_Control_L, XK_e}, {XK_Control_L, XK_comma},
};

class RandomInput : public test_support::AppX11 {
protected:
    // Random input over the window for `span`, pointer only or with keys.
    // Ends early when the window goes; fails when the application stops ticking.
    void play(unsigned long id, Clock::duration span, bool with_keys) {
        const auto end = Clock::now() + span;
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        while (Clock::now() < end && !failed) {
            alive();
            auto r = hand->inside(id);
            if (!r) return;
            const auto [wx, wy, ww, wh] = *r;
            auto at = [&] { return std::pair{wx + pick(1, ww - 2), wy + pick(1, wh - 2)}; };
            const int kind = pick(0, 99);
            if (kind < 25) {  // moves, and a rest where a tooltip shows
                auto [x, y] = at();
                hand->move(x, y);
                pause(pick(0, 3) == 0 ? pick(600, 1400) : pick(10, 120));
            } else if (kind < 55) {  // a click, now and then a double click
                auto [x, y] = at();
                hand->move(x, y);
                pause(pick(20, 80));
                const int times = pick(0, 5) == 0 ? 2 : 1;
                for (int i = 0; i < times; ++i) {
                    hand->button(1, true);
                    pause(pick(0, 60));
                    hand->button(1, false);
                    pause(pick(20, 80));
                }
            } else if (kind < 60) {  // a right click, and the menu's answer by the next steps
                auto [x, y] = at();
                hand->move(x, y);
                pause(40);
                hand->button(3, true);
                hand->button(3, false);
                pause(pick(50, 200));
            } else if (kind < 72) {  // a drag, quick or slow, held still at the end now and then
                auto [x0, y0] = at();
                auto [x1, y1] = at();
                hand->move(x0, y0);
                pause(30);
                hand->button(1, true);
                const int steps = pick(2, 20);
                for (int i = 1; i <= steps; ++i) {
                    hand->move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
                    pause(pick(5, 40));
                }
                if (pick(0, 2) == 0) pause(pick(300, 900));
                hand->button(1, false);
                pause(pick(20, 100));
            } else if (kind < 78) {  // the wheel
                auto [x, y] = at();
                hand->move(x, y);
                const unsigned b = pick(0, 1) ? 4 : 5;
                for (int i = pick(1, 6); i > 0; --i) {
                    hand->button(b, true);
                    hand->button(b, false);
                    pause(pick(5, 40));
                }
            } else if (with_keys) {
                const auto& k = kKeys[size_t(pick(0, int(kKeys.size()) - 1))];
                hand->keys(k);
                pause(pick(20, 150));
            }
            ++steps;
        }
    }

    // The main thread still ticks: a wake-up is answered within 30 s, a
    // generous bound for a loaded machine and far below a real freeze.
    void alive() {
        if (Clock::now() - checked < 2s) return;
        checked = Clock::now();
        const uint64_t before = ticks.load();
        app::wake();
        const auto deadline = Clock::now() + 30s;
        while (ticks.load() == before && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
        if (ticks.load() == before) {
            ADD_FAILURE() << "the application stopped answering after " << steps << " steps";
            failed = true;
        }
    }
    void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    std::mt19937 rng{32};
    std::optional<Hand> hand;
    std::atomic<uint64_t> ticks{0};
    Clock::time_point checked{};
    uint64_t steps = 0;
    bool failed = false;
};

TEST_F(RandomInput, TheApplicationOutlivesRandomInputAndEveryPackageOpens) {
    // Nothing reaches beyond this machine: the share service and the speech
    // models point at a port where nobody listens.
    ::setenv("VELLAMOR_SERVICE_ORIGIN", "http://127.0.0.1:9", 1);
    ::setenv("VELLAMOR_MODEL_URL", "http://127.0.0.1:9/models", 1);
    hand.emplace(server->display());
    ASSERT_TRUE(hand->ok());

    Clock::time_point quit_at{};
    run_app(
        [&](app::App& app) {
            auto clock = app.services.now;
            app.services.now = [this, clock] {
                ++ticks;
                return clock();
            };
            // The desktop's programs (file manager, file dialog, browser) are not ours to drive.
            app.services.open_folder = [](const fs::path&) {};
            app.services.check_for_updates = [] {};
            app.open_dialog = [] {};
            app.settings.source = app::home::SourceKind::Display;
            app.settings.system_audio = false;
            app.settings.mic = false;
            app.settings.camera = false;
            app.settings.keys = false;
            app.settings.countdown = false;
            app.settings.fps = 15;
        },
        [&] {
            origin();  // the main window is up
            auto main = main_window();
            ASSERT_TRUE(main);

            // The record bar while a recording runs (first, while the
            // settings are the ones given above): clicks may pause, restart,
            // cancel or stop it. A stopped one opens in the editor.
            app::push(app::Cmd::Record{app::home::SourceKind::Display});
            if (auto bar = window("^Vellamor recording$", 60s)) play(*bar, 15s, false);
            else ADD_FAILURE() << "no record bar";
            app::push(app::Cmd::StopRecording{});
            EXPECT_TRUE(gone("^Vellamor recording$", 120s)) << "the recording did not stop";

            // The home window, with the new recording in its library.
            if (!failed) {
                app::push(app::Cmd::CloseProject{});
                play(*main, 30s, true);
            }

            // The editor, with a project of its own.
            if (!failed) {
                const fs::path sample = test_support::make_package(projects(), "Sample");
                app::push(app::Cmd::Open{sample});
                if (window("^Sample$", 60s)) play(*main, 35s, true);
                else ADD_FAILURE() << "the editor did not open";
            }
            alive();
            std::printf("%llu random steps\n", static_cast<unsigned long long>(steps));
            quit_at = Clock::now();
        });
    // Quit was pushed as the driver ended: the application ended soon after
    // (its windows, the editor's last save and all).
    EXPECT_LT(Clock::now() - quit_at, 30s);
    ::unsetenv("VELLAMOR_SERVICE_ORIGIN");
    ::unsetenv("VELLAMOR_MODEL_URL");

    // Every package opens and renders a frame (an interrupted one is finished first).
    std::error_code ec;
    int packages = 0;
    for (const auto& e : fs::directory_iterator(projects(), ec)) {
        if (e.path().extension() != ".vellamor") continue;
        ++packages;
        const fs::path png = home.path() / (e.path().stem().string() + ".png");
        auto r = test_support::run_program(
            {VELLAMOR_BINARY, "frame", e.path().string(), "-t", "0", "--height", "180", "-o", png.string()});
        EXPECT_EQ(r.status, 0) << e.path() << ": " << r.err;
        EXPECT_TRUE(fs::exists(png)) << e.path();
    }
    EXPECT_GE(packages, 1);
}

}  // namespace
