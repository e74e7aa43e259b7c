// The running application stays responsive and does what the hand asks:
// shortcut rows take the global shortcuts' keys and put edits in force at
// once; share requests to a server that stalls leave the window alive with a
// Cancel; a handle without its token is claimed again and a refused upload
// removed; quitting closes an open file dialog; a recording killed while it
// ran is listed and finished when opened.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>

#include "app/desktop/desktop.h"
#include "app/desktop/hotkey.h"
#include "app/editor/editor.h"
#include "app/shell/app_x11_fixture.h"
#include "main/run_binary.h"
#include "platform/clock.h"
#include "project/package.h"
#include "recorder/journal.h"
#include "test_support/http_server.h"
#include "test_support/x_keyboard.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::AppX11;
using test_support::make_package;

constexpr uint32_t kAltShiftSuper = 0x800 | 0x200 | 0x100;  // ⌥⇧⌘
app::hotkey::Combo combo(uint32_t key) { return app::hotkey::Combo{key, kAltShiftSuper}; }
std::string row(uint32_t key) { return app::hotkey::label(combo(key)) + "##key"; }
constexpr uint32_t kR = 15, kP = 35, kT = 17, kY = 16;  // stored key codes

class Responsive : public AppX11 {
protected:
    // Scrolls the view under the pointer until the control is inside the
    // main window's visible part, above the start view's controls bar.
    bool reveal(const std::string& kind, const std::string& label) {
        for (int tries = 0; tries < 40; ++tries) {
            auto c = control(kind, label);
            if (!c) return false;
            if (c->max.y < 760 && c->min.y > 40) return true;
            const auto [x, y] = screen(c->min.x + 10, 400);
            xdo({"mousemove", std::to_string(x), std::to_string(y)});
            xdo({"click", c->max.y >= 760 ? "5" : "4"});
            // The scrolled frame is drawn before the next look.
            const uint64_t now = frame_now();
            control(kind, label, [&](const Seen& s) { return s.frame > now; }, 5s);
        }
        return false;
    }
    uint64_t frame_now() {
        auto c = control("section", "Global shortcuts", {}, 1s);
        return c ? c->frame : 0;
    }
    // Waits until another client can (0) or cannot (10) grab the combination.
    bool grab_gives(test_support::XKeyboard& kb, KeySym key, int want) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            const int got = kb.grab(key, test_support::kAltShiftSuper);
            if (got == 0) kb.ungrab(key, test_support::kAltShiftSuper);
            if (got == want) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
};

// While a shortcut row takes keys the global shortcuts are released, so the
// record combination pressed there is taken as the row's keys and starts no
// recording; an edited shortcut is registered at once; one another program
// holds is reported as at start.
TEST_F(Responsive, ShortcutRowsTakeTheGlobalKeysAndEditsAreInForceAtOnce) {
    test_support::XKeyboard kb(server->display());
    ASSERT_TRUE(kb.ok());
    std::optional<app::home::Hotkeys> keys;
    std::optional<std::string> banner;
    bool idle = false;
    after = [&](app::App& app) {
        keys = app.settings.hotkeys;
        banner = app.shortcut_banner;
        idle = app.recorder.kind == app::RecState::Kind::Idle && !app.stop_pending;
    };
    run_app(
        [](app::App& app) {
            app.settings.hotkeys.record = combo(kR);
            app.settings.hotkeys.pause = combo(kP);
            app.settings.hotkeys.cancel.reset();
        },
        [&] {
            if (!reveal("section", "Global shortcuts")) {
                ADD_FAILURE() << "no shortcut section";
                return;
            }
            click("section", "Global shortcuts");
            if (!reveal("choice", row(kR))) {
                ADD_FAILURE() << "no record row";
                return;
            }
            ASSERT_TRUE(grab_gives(kb, XK_r, 10)) << "the record shortcut is not registered at start";

            // The record row takes keys: its combination is free for everyone.
            click("choice", row(kR));
            ASSERT_TRUE(control("choice", "Press keys\u2026##key"));
            EXPECT_TRUE(grab_gives(kb, XK_r, 0)) << "the shortcuts stay registered while a row takes keys";
            kb.press({XK_Super_L, XK_Alt_L, XK_Shift_L, XK_r});
            ASSERT_TRUE(control("choice", row(kR))) << "the row did not take the keys";
            EXPECT_TRUE(grab_gives(kb, XK_r, 10)) << "the shortcut is not registered again";

            // Pause becomes ⌥⇧⌘T: in force at once, P free.
            click("choice", row(kP));
            ASSERT_TRUE(control("choice", "Press keys\u2026##key"));
            kb.press({XK_Super_L, XK_Alt_L, XK_Shift_L, XK_t});
            ASSERT_TRUE(control("choice", row(kT)));
            EXPECT_TRUE(grab_gives(kb, XK_t, 10)) << "the edited shortcut is not registered";
            EXPECT_TRUE(grab_gives(kb, XK_p, 0)) << "the old shortcut is still registered";

            // Cancel becomes ⌥⇧⌘Y, which another program holds with NumLock on.
            ASSERT_EQ(kb.grab(XK_y, test_support::kAltShiftSuper | Mod2Mask), 0);
            click("choice", "None##key");
            ASSERT_TRUE(control("choice", "Press keys\u2026##key"));
            kb.press({XK_Super_L, XK_Alt_L, XK_Shift_L, XK_y});
            ASSERT_TRUE(control("choice", row(kY)));
            // The keys are registered when the row has stopped taking keys,
            // after the frame that shows them: held until the banner says so.
            EXPECT_TRUE(control("banner", "Another app already uses " + app::hotkey::label(combo(kY)) +
                                              " \u2014 pick a different shortcut."))
                << drawn();
            kb.ungrab(XK_y, test_support::kAltShiftSuper | Mod2Mask);
        },
        [](app::App& app) { app.bind_hotkeys(); });
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->record, combo(kR));
    EXPECT_EQ(keys->pause, combo(kT));
    EXPECT_EQ(keys->cancel, combo(kY));
    EXPECT_EQ(banner, "Another app already uses " + app::hotkey::label(combo(kY)) + " \u2014 pick a different shortcut.");
    // The record keys pressed into the row started nothing.
    EXPECT_TRUE(idle);
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(projects(), ec) || fs::is_empty(projects(), ec));
}

// The share window against a server on 127.0.0.1 that stalls: the claim
// runs on a worker, the window keeps drawing and offers Cancel; a handle
// without its token (no keyring at the last start) is claimed again; an
// upload whose reply gives an unusable link is refused but can be removed.
TEST_F(Responsive, ShareRequestsToAStallingServerLeaveTheWindowAlive) {
    test_support::HttpServer service;
    ::setenv("VELLAMOR_SERVICE_ORIGIN", service.origin().c_str(), 1);
    const fs::path pkg = make_package(home.path(), "Clip");
    const fs::path exported = home.path() / "Clip.mp4";
    std::ofstream(exported, std::ios::binary) << std::string(20'000, 'm');

    service.push(test_support::misbehave(test_support::HttpReply::Act::Held));
    std::optional<std::string> token, message;
    bool stray = true;
    after = [&](app::App& app) {
        token = app.settings.share_token;
        if (app.editor) {
            message = app.editor->share.message;
            stray = app.editor->share.stray.has_value();
        }
    };
    run_app([](app::App& app) { app.settings.share_handle = "my-name"; },
            [&] {
                ASSERT_TRUE(click("button", "Claim again"));
                ASSERT_TRUE(service.wait_requests(1));
                // The window is drawn while the server holds the claim: its
                // Cancel shows, the claim button waits.
                ASSERT_TRUE(control("button", "Cancel")) << "the window froze with the claim";
                EXPECT_TRUE(control("button", "Claim again", [](const Seen& s) { return !s.enabled; }));
                click("button", "Cancel");
                ASSERT_TRUE(control("button", "Claim again", [](const Seen& s) { return s.enabled; }));
                service.release();  // the server serves one connection at a time

                service.push(test_support::answer(R"({"token":"tok-NEW"})"));
                click("button", "Claim again");

                ASSERT_TRUE(control("button", "Upload and copy link", [](const Seen& s) { return s.enabled; }))
                    << "the claim did not give the window its token";

                service.push(test_support::answer(R"({"slug":"x9","url":"http://127.0.0.1/my-name/x9"})"));
                service.push(test_support::answer("{}"));  // a poster, when one is sent
                click("button", "Upload and copy link");
                ASSERT_TRUE(control("button", "Remove upload", [](const Seen& s) { return s.enabled; }))
                    << "the refused upload cannot be removed";
                const size_t before = service.requests().size();
                service.push(test_support::answer("{}"));
                click("button", "Remove upload");
                ASSERT_TRUE(service.wait_requests(before + 1));
                ASSERT_TRUE(control("caption", "Link removed.")) << "the removal did not end";
                ASSERT_TRUE(control("button", "Upload and copy link", [](const Seen& s) { return s.enabled; }));
            },
            [&](app::App& app) {
                app.open_project(pkg);
                ASSERT_TRUE(app.editor);
                export_::Stats stats;
                stats.width = 640;
                stats.height = 400;
                app.editor->export_state.last = app::editor::ExportOutcome(std::pair{exported, stats});
                app.editor->share.open = true;
            });
    service.release();
    ::unsetenv("VELLAMOR_SERVICE_ORIGIN");
    EXPECT_EQ(token, "tok-NEW");
    EXPECT_FALSE(stray);
    EXPECT_EQ(message, "Link removed.");
    const auto reqs = service.requests();
    ASSERT_GE(reqs.size(), 4u);
    EXPECT_EQ(reqs.back().target, "/vellamor/api/share/delete.php");
    EXPECT_EQ(reqs.back().body, R"({"handle":"my-name","slug":"x9"})");
}

// A claim held by a server on 127.0.0.1 that never answers: the window
// keeps drawing, the claim button waits, Cancel ends the claim at once and
// the handle can be claimed again.
TEST_F(Responsive, AStalledClaimLeavesTheWindowAliveWithItsCancel) {
    test_support::HttpServer service;
    ::setenv("VELLAMOR_SERVICE_ORIGIN", service.origin().c_str(), 1);
    const fs::path pkg = make_package(home.path(), "Clip");
    service.push(test_support::misbehave(test_support::HttpReply::Act::Held));
    std::optional<std::string> message;
    bool running = true;
    after = [&](app::App& app) {
        if (!app.editor) return;
        message = app.editor->share.message;
        running = app.editor->share.run.has_value();
    };
    run_app([](app::App& app) { app.settings.share_handle = "my-name"; },
            [&] {
                ASSERT_TRUE(click("button", "Claim again"));
                ASSERT_TRUE(service.wait_requests(1));
                ASSERT_TRUE(control("button", "Cancel")) << "the window froze with the claim";
                EXPECT_TRUE(control("button", "Claim again", [](const Seen& s) { return !s.enabled; }));
                click("button", "Cancel");
                EXPECT_TRUE(control("button", "Claim again", [](const Seen& s) { return s.enabled; }))
                    << "the cancelled claim still runs";
            },
            [&](app::App& app) {
                app.open_project(pkg);
                ASSERT_TRUE(app.editor);
                app.editor->share.open = true;
            });
    service.release();
    ::unsetenv("VELLAMOR_SERVICE_ORIGIN");
    EXPECT_FALSE(running);
    EXPECT_EQ(message, "couldn't reach 127.0.0.1: cancelled");
    EXPECT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests().front().target, "/vellamor/api/share/handle.php");
}

// Quitting with a file dialog open closes the dialog and ends at once.
TEST_F(Responsive, QuittingClosesAnOpenFileDialog) {
    std::chrono::steady_clock::time_point asked{};
    run_app([](app::App&) {},
            [&] {
                origin();  // the main window is up
                app::desktop::ask_for_package();
                ASSERT_TRUE(window("^Open a Vellamor project$")) << "zenity showed no dialog";
                asked = std::chrono::steady_clock::now();
            });
    const auto quit_took = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(quit_took, 15s);
    EXPECT_TRUE(gone("^Open a Vellamor project$", 10s)) << "the dialog stayed after the application quit";
}

// A recording killed while it ran is listed as interrupted, and opening it
// finishes it.
TEST_F(Responsive, AKilledRecordingIsListedAndFinishedWhenOpened) {
    test_support::TempDir io;
    auto rec = test_support::start_vellamor(
        {"record", "--display", "0", "--no-system-audio", "--fps", "15", "--dir", projects().string(), "--name",
         "Cut short"},
        home.path(), home.path(), io.path(), server->env());
    ASSERT_GT(rec.pid, 0);
    const fs::path pkg = projects() / "Cut short.vellamor";
    // Three seconds recorded on the recording's own clock (its start time
    // is in the journal): whole fragments to keep. A still pointer adds no
    // journal records, so their count says nothing of the time recorded.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        const fs::path journal = project::Package(pkg).rec(recorder::kJournalName);
        if (auto s = recorder::read_journal(journal); s && s->t0) ready = platform::host_seconds() >= *s->t0 + 3;
        if (!ready) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(ready) << test_support::slurp(rec.err_path);
    ::kill(rec.pid, SIGKILL);
    test_support::wait_vellamor(rec);
    ASSERT_FALSE(fs::exists(pkg / "recording" / "meta.json"));

    bool listed = false, still_interrupted = true;
    std::optional<fs::path> opened;
    std::optional<std::string> banner;
    after = [&](app::App& app) {
        banner = app.error_banner;
        if (app.editor) opened = app.editor->package;
        for (const auto& e : app.projects)
            if (e.path == pkg) still_interrupted = e.interrupted;
    };
    recorder::install_recovery();  // as the program does at start
    run_app(
        [&](app::App& app) {
            for (const auto& e : app.projects) listed = listed || (e.path == pkg && e.interrupted);
        },
        [&] {
            ASSERT_TRUE(reveal("recent", "Cut short")) << "the interrupted recording is not in the library";
            ASSERT_TRUE(click("recent", "Cut short"));
            ASSERT_TRUE(window("^Cut short$", 60s)) << "it did not open";
        });
    project::set_recording_finisher(nullptr);
    EXPECT_TRUE(listed);
    ASSERT_TRUE(opened) << banner.value_or("(no banner)");
    EXPECT_EQ(fs::canonical(*opened), fs::canonical(pkg));
    EXPECT_TRUE(fs::exists(pkg / "recording" / "meta.json")) << "opening did not finish it";
    EXPECT_FALSE(still_interrupted);
}

}  // namespace
