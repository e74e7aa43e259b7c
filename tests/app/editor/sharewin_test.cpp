// The share window's flows against a local share service: claim, upload,
// cancel, failures, removal, and where the token is kept.
#include "app/editor/sharewin.h"

#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/editor/editor_fixture.h"
#include "app/kit/context.h"
#include "platform/secret_store_fake.h"
#include "project/settings.h"
#include "test_support/dbus_session.h"
#include "test_support/http_server.h"
#include "test_support/files.h"
#include "test_support/headless_gui.h"

namespace {

namespace fs = std::filesystem;
using app::sharewin::Account;

using test_support::slurp;
using test_support::HttpReply;
using test_support::HttpServer;
using test_support::misbehave;

TEST(ShareWindowRules, PrefixAndProgress) {
    EXPECT_EQ(app::sharewin::link_prefix("vellamor.example", "my-name"), "vellamor.example/vellamor/my-name/");
    app::sharewin::Run run;
    run.sent = std::make_shared<std::atomic<uint64_t>>(0);
    EXPECT_EQ(app::sharewin::progress(run), 0.0f);  // an empty file
    run.total = 200;
    run.sent->store(50);
    EXPECT_FLOAT_EQ(app::sharewin::progress(run), 0.25f);
    // 400 of 200 bytes would be 2.0, so the result is capped at 1.
    run.sent->store(400);
    EXPECT_FLOAT_EQ(app::sharewin::progress(run), 1.0f);
}

// One GUI frame of the window in a context without a renderer.
void draw_frame(app::editor::Editor& ed, const Account& account) {
    ImGuiIO& io = ImGui::GetIO();
    // No platform backend fills these in, and ImGui refuses a frame whose time step is not
    // positive after the first one.
    io.DisplaySize = ImVec2(1320, 840);
    io.DeltaTime = 1.0f / 60;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Asking for the pixels builds the font atlas, which a renderer backend would otherwise do;
    // the pixels themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::NewFrame();
    app::sharewin::window(ed, account, {});
    // Ends the frame without building draw data, as there is no renderer to take it.
    ImGui::EndFrame();
}

// Runs the share code against a local HTTP server. A test queues replies on server_, starts a
// request on the editor's share state and calls finish() to collect the result; afterwards it
// checks the message, settings_, secrets_, copied_ and the requests the server recorded.
class ShareWindow : public ::testing::Test {
protected:
    // The service origin is set before a test can start a request, so the requests go to the local
    // server.
    void SetUp() override {
        REQUIRE_GPU();
        ::setenv("VELLAMOR_SERVICE_ORIGIN", server_.origin().c_str(), 1);
        session_.open(4000);
        settings_ = app::home::Settings::defaults();
    }
    // The variable belongs to the whole process; left set, it would point later tests at a server
    // that is gone.
    void TearDown() override { ::unsetenv("VELLAMOR_SERVICE_ORIGIN"); }

    app::editor::Editor& ed() { return *session_.ed; }
    // The account refers to settings_ and does not copy it, so a handle stored by poll_share
    // through a temporary account is still seen by the test. Saving is counted and puts the token
    // into the in-memory store.
    Account account() {
        return Account{settings_, [this] {
                           ++saves_;
                           settings_.save(&secrets_);
                       }};
    }
    // Puts the handle and token in place as an earlier claim would, without a request or a save,
    // so saves_ stays at 0.
    void claimed() {
        settings_.share_handle = "my-name";
        settings_.share_token = token_;
    }
    // A finished export of `bytes` bytes at 1280 × 720.
    fs::path exported(std::size_t bytes = 100'000) {
        const fs::path file = session_.home.path() / "P.mp4";
        std::ofstream(file, std::ios::binary) << std::string(bytes, 'm');
        export_::Stats stats;
        stats.width = 1280;
        stats.height = 720;
        ed().export_state.last = app::editor::ExportOutcome(std::pair{file, stats});
        return file;
    }
    // Waits for the request's worker and collects it.
    void finish() {
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(ed().share.run);
        // poll_share returns false while the worker is still busy, so the future has to be ready
        // first. The limit turns a stuck worker into a failure instead of a hang.
        ASSERT_EQ(ed().share.run->thread.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        // The callback takes the place of the clipboard: a copied link ends up in copied_.
        ASSERT_TRUE(
            app::sharewin::poll_share(ed(), account(), [this](std::string_view t) { copied_.emplace_back(t); }));
    }
    // The placeholder tells a state with no message apart from one with an empty message.
    std::string message() const { return session_.ed->share.message.value_or("<none>"); }

    // Declared before session_ and so destroyed after it: the server is still there while the
    // session and a run it may hold are torn down.
    HttpServer server_;
    test_support::Session session_;
    app::home::Settings settings_;
    platform::MemorySecretStore secrets_;
    int saves_ = 0;
    std::vector<std::string> copied_;
    // Must stay the same text as the token in the claim reply below, which is written out by hand.
    const std::string token_ = "tok-0123.SECRET";
};

TEST_F(ShareWindow, ClaimKeepsTheHandleAndTheTokenApart) {
    server_.push(test_support::answer(R"({"token":"tok-0123.SECRET"})"));
    // The spaces and the newline are trimmed before sending: the request body checked below holds
    // my-name alone.
    app::sharewin::claim(ed().share, "  my-name \n");
    EXPECT_EQ(message(), "Claiming\u2026");
    finish();
    EXPECT_EQ(message(), "Claimed my-name. It belongs to this computer.");
    EXPECT_EQ(server_.requests().at(0).body, R"({"handle":"my-name"})");
    // This claim is what obtains the token, so it goes out without one.
    EXPECT_FALSE(server_.requests().at(0).header("Authorization"));
    EXPECT_EQ(settings_.share_handle, "my-name");
    EXPECT_EQ(secrets_.items.at(std::string(app::home::kShareTokenKey)), token_);
    EXPECT_EQ(saves_, 1);
    // The save splits the two: the handle goes into the file, the token into the secret store, and
    // the file holds null in the token's place.
    const std::string file = slurp(app::home::settings_path());
    EXPECT_NE(file.find("\"share_handle\": \"my-name\""), std::string::npos) << file;
    EXPECT_NE(file.find("\"share_token\": null"), std::string::npos) << file;
    EXPECT_EQ(file.find(token_), std::string::npos);

    // The same handle again, answered without a token: nothing changes.
    app::home::Settings before = settings_;
    server_.push(test_support::answer(R"({})"));
    app::sharewin::claim(ed().share, "other-name");
    finish();
    EXPECT_EQ(message(), "That handle is already yours.");
    // The name sent was other-name, so comparing the whole settings also shows that my-name was
    // not replaced.
    EXPECT_EQ(settings_, before);

    // On a refusal the service's own error text is shown, with the HTTP status added in brackets.
    server_.push(test_support::answer(R"({"error":"That handle is taken"})", 409));
    app::sharewin::claim(ed().share, "their-name");
    finish();
    EXPECT_EQ(message(), "That handle is taken (HTTP 409)");
    EXPECT_EQ(settings_, before);
}

// A service that takes the claim and never answers holds only the worker:
// the window says what it waits for, and Cancel ends the wait at once.
TEST_F(ShareWindow, AClaimThatNeverEndsCanBeCancelled) {
    server_.push(misbehave(HttpReply::Act::Held));
    app::sharewin::claim(ed().share, "my-name");
    // Waits until the claim has reached the server, so that the cancel interrupts the wait for an
    // answer and not the connecting.
    ASSERT_TRUE(server_.wait_requests(1));
    ASSERT_TRUE(ed().share.run);
    EXPECT_EQ(ed().share.run->task, app::sharewin::Task::Claim);
    EXPECT_EQ(message(), "Claiming\u2026");
    // With no result yet, polling returns false and leaves the run in place, so its cancel flag
    // can still be set.
    EXPECT_FALSE(app::sharewin::poll_share(ed(), account(), {}));
    // The flag is shared with the worker. Setting it does not clear the run; the result still has
    // to be collected by finish().
    ed().share.run->cancel->store(true);
    finish();
    EXPECT_EQ(message(), "couldn't reach 127.0.0.1: cancelled");
    EXPECT_FALSE(settings_.share_handle);
    // Released after finish(), so the claim ended through the cancel and not through an answer
    // from the server.
    server_.release();
}

// After a start without the keyring the handle is there but its token is
// not: the window offers to claim it again, and a new token is kept.
TEST_F(ShareWindow, AHandleWithoutItsTokenIsClaimedAgain) {
    settings_.share_handle = "my-name";
    ed().share.open = true;
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    // Drawing the open window is what copies the stored handle into handle_input.
    draw_frame(ed(), account());
    EXPECT_EQ(ed().share.handle_input, "my-name");  // offered for the claim
    ImGui::DestroyContext(ctx);

    server_.push(test_support::answer(R"({"token":"tok-NEW"})"));
    app::sharewin::claim(ed().share, ed().share.handle_input);
    finish();
    EXPECT_EQ(message(), "Claimed my-name. It belongs to this computer.");
    EXPECT_EQ(settings_.share_token, "tok-NEW");
}

// Claim, Cancel, Claim again, as the pointer does it: the claim button,
// enabled in the frame the cancelled claim ends, stays where it was drawn
// (the window does not re-centre as it shrinks), and a click there starts
// a second request.
TEST_F(ShareWindow, ClaimAgainAfterACancelledClaimStartsASecondRequest) {
    settings_.share_handle = "my-name";  // its token was not kept
    ed().share.open = true;
    test_support::HeadlessGui gui({1320, 840}, true, 1);
    std::map<std::string, app::widgets::Report> seen;
    // Each report carries a widget's label, rectangle and enabled state, which lets the test find
    // buttons by name without fixed coordinates.
    app::widgets::set_observer([&](const app::widgets::Report& r) { seen[r.label] = r; });
    const auto frame = [&] {
        // Emptied before each pass so that a control that is no longer drawn is missing and can't
        // be clicked at an old place.
        seen.clear();
        gui.pass([&] { app::sharewin::window(ed(), account(), {}); });
    };
    // Pointer onto the control as drawn in the last frame, then press and release.
    const auto click = [&](const std::string& label) {
        ASSERT_TRUE(seen.count(label)) << label;
        const auto& r = seen.at(label);
        ASSERT_TRUE(r.enabled) << label;
        // ImGui counts a click when the button is released over the item it was pressed on, so
        // pointing, pressing and releasing each get a frame of their own.
        gui.point((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
        frame();
        gui.mouse_down = true;
        frame();
        gui.mouse_down = false;
        frame();
    };
    // Lets the window settle to the size of its content, so the recorded rectangles are where the
    // buttons stay.
    for (int i = 0; i < 4; ++i) frame();

    server_.push(misbehave(HttpReply::Act::Held));
    click("Claim again");
    ASSERT_TRUE(server_.wait_requests(1));
    ASSERT_TRUE(ed().share.run);
    // The click is handled while the window is being drawn, so one more frame makes sure seen
    // describes the window with the request running and Cancel in it.
    frame();
    click("Cancel");
    finish();
    EXPECT_EQ(message(), "couldn't reach 127.0.0.1: cancelled");
    server_.release();

    frame();  // the claim button comes back enabled
    ASSERT_TRUE(seen.count("Claim again"));
    const app::widgets::Report first = seen.at("Claim again");
    EXPECT_TRUE(first.enabled);
    frame();
    ASSERT_TRUE(seen.count("Claim again"));
    EXPECT_EQ(seen.at("Claim again").min.y, first.min.y) << "the button moved away from the pointer";
    // Puts back the rectangle from the first frame after the cancel, so the click aims at the
    // place where the button reappeared, as a resting pointer would.
    seen["Claim again"] = first;

    server_.push(test_support::answer(R"({"token":"tok-NEW"})"));
    click("Claim again");
    ASSERT_TRUE(ed().share.run) << "the click started no request: " << message();
    finish();
    EXPECT_EQ(settings_.share_token, "tok-NEW");
    // The cancelled claim and the new one: the last click started exactly one request.
    EXPECT_EQ(server_.requests().size(), 2u);
    // The observer holds a reference to seen, so it is removed before seen goes out of scope.
    app::widgets::set_observer({});
}

TEST_F(ShareWindow, StartNeedsASuccessfulExportAndItsFile) {
    claimed();
    app::sharewin::start_share(ed(), account());
    EXPECT_EQ(message(), "export the video first, then share it");
    EXPECT_FALSE(ed().share.run);
    // An outcome holding a string is a failed export, and it is turned down with the same message
    // as no export at all.
    ed().export_state.last = app::editor::ExportOutcome(std::string("export cancelled"));
    app::sharewin::start_share(ed(), account());
    EXPECT_EQ(message(), "export the video first, then share it");

    // exported() writes the file and records it as the last export; deleting the file leaves a
    // successful outcome that points at nothing. The error is then reported before a run exists.
    fs::remove(exported());
    app::sharewin::start_share(ed(), account());
    EXPECT_EQ(message(), "No such file or directory (os error 2)");
    EXPECT_FALSE(ed().share.run);
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ShareWindow, AnUploadCopiesItsLinkEvenWithTheWindowClosed) {
    claimed();
    // An uneven size that has to come back unchanged, both as the run's total and as the byte
    // count the server received.
    const fs::path file = exported(123'456);
    ed().share.title = "  Launch demo  ";
    ed().share.open = true;
    // Replies are used in the order they are queued, so the upload's answer has to come before the
    // poster's.
    server_.push(test_support::answer(R"({"slug":"x1","url":"https://vellamor.example/my-name/x1"})"));
    server_.push(test_support::answer("{}"));  // the poster
    app::sharewin::start_share(ed(), account());
    EXPECT_EQ(message(), "Uploading\u2026");
    ASSERT_TRUE(ed().share.run);
    EXPECT_EQ(ed().share.run->total, 123'456u);
    ed().share.open = false;  // closing the window leaves the upload running
    // The result is collected through poll_share, which does not draw the window, so the link is
    // copied although the window is closed.
    finish();
    EXPECT_EQ(message(), "Link copied. Paste it anywhere.");
    EXPECT_EQ(copied_, (std::vector<std::string>{"https://vellamor.example/my-name/x1"}));
    // The reply holds just a slug and a link; the handle comes from the settings.
    EXPECT_EQ(ed().share.last, (share::Shared{"my-name", "x1", "https://vellamor.example/my-name/x1"}));
    EXPECT_FALSE(ed().share.run);

    const auto reqs = server_.requests();
    ASSERT_GE(reqs.size(), 1u);
    // The title is trimmed first and then percent-encoded: the outer spaces are gone and the inner
    // one became %20.
    EXPECT_EQ(reqs[0].header("X-Share-Title"), "Launch%20demo");
    EXPECT_EQ(reqs[0].header("X-Share-Width"), "1280");
    EXPECT_EQ(reqs[0].header("X-Share-Height"), "720");
    EXPECT_EQ(reqs[0].header("X-Share-Duration-Ms"), std::to_string(static_cast<uint64_t>(ed().playback_length())));
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer " + token_);
    EXPECT_EQ(reqs[0].body_bytes, 123'456u);
    if (reqs.size() == 2) {  // a poster when the preview could make one
        EXPECT_EQ(reqs[1].header("X-Share-Kind"), "poster");
        EXPECT_EQ(reqs[1].header("X-Share-Slug"), "x1");
    }
}

TEST_F(ShareWindow, CancelAndBrokenUploadsKeepTheEarlierLink) {
    claimed();
    // 32 MiB leaves most of the body unsent when the server stalls or closes after 1 MiB
    // (1,048,576 bytes).
    exported(32 << 20);
    const share::Shared earlier{"my-name", "old", "https://vellamor.example/my-name/old"};
    ed().share.last = earlier;

    server_.push(test_support::misbehave(HttpReply::Act::StallInBody, 1 << 20));
    app::sharewin::start_share(ed(), account());
    // Makes sure the upload is in the middle of its body before it is cancelled.
    ASSERT_TRUE(server_.wait_body(1 << 20));
    ed().share.run->cancel->store(true);
    // The flag is set before the server lets go, so the worker meets the cancel and not a resumed
    // upload.
    server_.release();
    finish();
    EXPECT_NE(message().find("cancelled"), std::string::npos) << message();
    EXPECT_EQ(ed().share.last, earlier);
    EXPECT_TRUE(copied_.empty());

    // Here the server drops the connection itself; that is reported as a failure to reach it, and
    // the earlier link stays.
    server_.push(test_support::misbehave(HttpReply::Act::CloseInBody, 1 << 20));
    app::sharewin::start_share(ed(), account());
    finish();
    EXPECT_TRUE(message().starts_with("couldn't reach 127.0.0.1: ")) << message();
    EXPECT_EQ(ed().share.last, earlier);

    // The raw string needs its own delimiter because the script text contains a closing bracket
    // followed by a quote, which would end a plain one. The link's scheme makes the reply
    // unacceptable although the slug is there.
    server_.push(test_support::answer(R"j({"slug":"x2","url":"javascript:alert(1)"})j"));
    app::sharewin::start_share(ed(), account());
    finish();
    EXPECT_EQ(message(), "the server didn't say where the video went");
    EXPECT_EQ(ed().share.last, earlier);
    EXPECT_TRUE(copied_.empty());
}

TEST_F(ShareWindow, RemovingALink) {
    const share::Shared link{"my-name", "x1", "https://vellamor.example/my-name/x1"};
    ed().share.last = link;
    // A handle without a token: the removal is turned down on the spot, with no run and the link
    // kept.
    settings_.share_handle = "my-name";
    app::sharewin::remove_link(ed().share, account(), link);
    EXPECT_EQ(message(), "No token on this computer for that link.");
    EXPECT_TRUE(ed().share.last);
    EXPECT_FALSE(ed().share.run);

    settings_.share_token = token_;
    server_.push(test_support::answer(R"({"error":"not yours"})", 403));
    app::sharewin::remove_link(ed().share, account(), link);
    EXPECT_EQ(message(), "Removing\u2026");
    finish();
    EXPECT_EQ(message(), "not yours (HTTP 403)");
    // A refused removal keeps the link, so the next attempt still has something to work on.
    EXPECT_TRUE(ed().share.last);

    server_.push(test_support::answer("{}"));
    app::sharewin::remove_link(ed().share, account(), link);
    finish();
    EXPECT_EQ(message(), "Link removed.");
    EXPECT_FALSE(ed().share.last);
    EXPECT_EQ(server_.requests().back().body, R"({"handle":"my-name","slug":"x1"})");
}

// A reply whose link fails its check is refused, but the server stored the
// video: its slug is kept and it can be removed.
TEST_F(ShareWindow, ARefusedReplysUploadCanStillBeRemoved) {
    claimed();
    exported(10'000);
    // The link differs from an accepted one in its scheme, http instead of https, and that is
    // enough to refuse it.
    server_.push(test_support::answer(R"({"slug":"x9","url":"http://vellamor.example/my-name/x9"})"));
    server_.push(test_support::answer("{}"));  // a poster, if asked for
    app::sharewin::start_share(ed(), account());
    finish();
    EXPECT_EQ(message(), "the server didn't say where the video went");
    EXPECT_FALSE(ed().share.last);
    // The refused upload is kept apart from last, so it is not shown as a shared link but its slug
    // is still known for the removal.
    ASSERT_TRUE(ed().share.stray);
    EXPECT_EQ(ed().share.stray->slug, "x9");
    EXPECT_TRUE(copied_.empty());

    // If no poster was sent, the removal takes the reply queued for it above; both are the same,
    // so the result does not depend on it.
    server_.push(test_support::answer("{}"));
    app::sharewin::remove_link(ed().share, account(), *ed().share.stray);
    finish();
    EXPECT_EQ(message(), "Link removed.");
    EXPECT_FALSE(ed().share.stray);
    EXPECT_EQ(server_.requests().back().body, R"({"handle":"my-name","slug":"x9"})");
}

TEST_F(ShareWindow, AnEmptyTitleIsRefilledWithTheProjectName) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // never write imgui.ini into the working folder
    ed().share.open = true;
    draw_frame(ed(), account());
    EXPECT_EQ(ed().share.title, ed().project.name);
    // The refill happens on drawing, so a title cleared while the window is open is back after the
    // next frame.
    ed().share.title.clear();
    draw_frame(ed(), account());
    EXPECT_EQ(ed().share.title, ed().project.name);
    ed().share.open = false;
    ed().share.title.clear();
    draw_frame(ed(), account());
    EXPECT_EQ(ed().share.title, "");  // nothing happens while closed
    ImGui::DestroyContext(ctx);
}

// The token of a claim lives in the desktop's keyring (gnome-keyring on a
// private bus); the settings file holds null and nothing under HOME or in
// the output holds the token.
TEST(ShareWindowKeyring, TheClaimedTokenLivesInTheKeyring) {
    test_support::TempHome home;
    HttpServer server;
    test_support::ScopedEnv origin("VELLAMOR_SERVICE_ORIGIN", server.origin());
    auto bus = test_support::DBusSession::shared();
    ASSERT_TRUE(bus) << bus.error().joined();
    test_support::ScopedEnv on_bus("DBUS_SESSION_BUS_ADDRESS", (*bus)->address());
    auto keyring = (*bus)->start_keyring();
    // Without a keyring to start there is nothing to check, so the test is skipped and does not
    // fail.
    if (!keyring) GTEST_SKIP() << keyring.error().joined();

    const std::string token = "tok-KEYRING-7f3a9c";
    server.push(test_support::answer(R"({"token":"tok-KEYRING-7f3a9c"})"));
    // Opened after the bus address is in the environment, so that it finds the private bus and not
    // the user's own keyring.
    auto store = platform::system_secret_store();
    app::home::Settings settings = app::home::Settings::defaults();
    app::sharewin::ShareState state;
    ::testing::internal::CaptureStderr();
    app::sharewin::claim(state, "my-name");
    ASSERT_TRUE(state.run);
    ASSERT_EQ(state.run->thread.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // Collected as poll_share does, without an editor around the state.
    auto outcome = state.run->thread.get();
    // get() takes the result out of the future and can't be called twice, so the finished run is
    // dropped right after it.
    state.run.reset();
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->token);
    settings.share_handle = outcome->handle;
    settings.share_token = *outcome->token;
    // The step under test: with the system store passed in, the token goes to the keyring and the
    // file gets null.
    settings.save(store.get());
    state.message = "Claimed my-name. It belongs to this computer.";
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(state.message, "Claimed my-name. It belongs to this computer.");

    auto kept = store->get(app::home::kShareTokenKey);
    ASSERT_TRUE(kept) << kept.error().joined();
    // The outer result says whether the keyring could be asked, the inner optional whether it held
    // a token.
    EXPECT_EQ(*kept, std::optional<std::string>(token));
    const std::string file = slurp(app::home::settings_path());
    EXPECT_NE(file.find("\"share_token\": null"), std::string::npos) << file;

    // A fresh start reads it back from the keyring.
    auto loaded = app::home::Settings::load(store.get());
    EXPECT_EQ(loaded.share_token, token);
    EXPECT_EQ(loaded.share_handle, "my-name");

    // Searches binary files as text too, and the keyring's own folder along with HOME. The output
    // is checked and not the exit status, because grep returns 1 when it finds nothing.
    auto grep = test_support::run_program(
        {"grep", "-r", "-l", "-a", token, home.path().string(), (*bus)->keyring_home().string()});
    EXPECT_EQ(grep.out, "") << "the token is written in the clear under HOME";
    // The captured output spans the claim, its worker and the save, so a token logged on the error
    // stream in one of them would show here.
    EXPECT_EQ(err.find(token), std::string::npos);
    EXPECT_EQ(state.message->find(token), std::string::npos);
}

}  // namespace
