/*
 * Tests the feedback form from its texts to its sending: the JSON body, the copied text, the
 * diagnostics lines, the form's states and the HTTP exchange with a local test server. The text
 * helpers get system data as strings, so those results don't depend on the machine. The sending
 * tests share a fixture that points VELLAMOR_SERVICE_ORIGIN at the server and opens a filled form.
 * There `send` starts the request, `wait_for_send` waits for its end and `poll` brings the outcome
 * into `state`, in that order.
 */
#include "app/desktop/feedback.h"

#include <gtest/gtest.h>

#include "test_support/http_server.h"
#include "util/json.h"

namespace {

using app::feedback::Form;
using app::feedback::Report;
using test_support::HttpReply;
using test_support::HttpServer;

TEST(FeedbackReport, CompactJsonInKeyOrder) {
    Report full{"It \"froze\"\nagain", "me@example.org", true, "Vellamor    0.2.4", "0.2.4", "menu"};
    EXPECT_EQ(app::feedback::to_json(full),
              R"({"message":"It \"froze\"\nagain","email":"me@example.org","include_diagnostics":true,)"
              R"("diagnostics":"Vellamor    0.2.4","version":"0.2.4","source":"menu"})");
    // An empty email and empty diagnostics leave their keys out altogether, while
    // `include_diagnostics` is written even when false.
    Report bare{"hi", "", false, "", "0.2.4", "error banner"};
    EXPECT_EQ(app::feedback::to_json(bare),
              R"({"message":"hi","include_diagnostics":false,"version":"0.2.4","source":"error banner"})");
}

TEST(FeedbackReport, CopiedText) {
    Report r{"Broken", "me@example.org", true, "", "0.2.4", "menu"};
    // The diagnostics are the second argument, not the report's own field, which is empty here;
    // the flag in the report still decides whether they appear.
    EXPECT_EQ(app::feedback::copied(r, "DIAG"), "Broken\n\nEmail: me@example.org\n\nDIAG");
    r.email.clear();
    EXPECT_EQ(app::feedback::copied(r, "DIAG"), "Broken\n\nDIAG");
    r.include_diagnostics = false;
    EXPECT_EQ(app::feedback::copied(r, "DIAG"), "Broken");
}

TEST(FeedbackDiagnostics, Texts) {
    const std::string base = app::feedback::base_text("Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)",
                                                      "AMD Ryzen 7 (ThinkPad X13)");
    EXPECT_EQ(base,
              "Vellamor    0.2.4\n"
              "Linux       Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)\n"
              "Machine     AMD Ryzen 7 (ThinkPad X13)");

    // PRETTY_NAME wins although NAME comes first. The quotes and the newline after the kernel
    // release are dropped.
    EXPECT_EQ(app::feedback::linux_value("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "6.1.0\n"),
              "Debian GNU/Linux 12 (bookworm) (6.1.0)");
    EXPECT_EQ(app::feedback::linux_value("NAME=Arch\n", "6.9"), "Arch (6.9)");
    EXPECT_EQ(app::feedback::linux_value("NAME=Arch\n", ""), "Arch");
    // Without a system name the kernel release isn't shown on its own.
    EXPECT_EQ(app::feedback::linux_value("", "6.9"), "unknown");

    // Two processors with different names: the first "model name" is the one used.
    const char* cpuinfo = "processor\t: 0\nvendor_id\t: X\nmodel name\t: Some CPU @ 3GHz\n\nprocessor\t: 1\n"
                          "model name\t: Other\n";
    EXPECT_EQ(app::feedback::machine_value(cpuinfo, "Box 9\n"), "Some CPU @ 3GHz (Box 9)");
    // With no processor name the machine's name stands alone, without parentheses.
    EXPECT_EQ(app::feedback::machine_value("processor\t: 0\n", "Box 9\n"), "Box 9");
    EXPECT_EQ(app::feedback::machine_value(cpuinfo, ""), "Some CPU @ 3GHz");
    EXPECT_EQ(app::feedback::machine_value("", ""), "unknown");

    // Three to five lines: the session and error lines only when there is something to say.
    EXPECT_EQ(app::feedback::diagnostics_from("B", std::nullopt, ""), "B");
    // An error of nothing but white space counts as none, so no Error line is added.
    EXPECT_EQ(app::feedback::diagnostics_from("B", " \n ", "setup screen"), "B\nSession     setup screen");
    // The newline inside the error becomes a space, which keeps each entry on one line.
    EXPECT_EQ(app::feedback::diagnostics_from("B", "Export failed:\nno space", "setup screen"),
              "B\nSession     setup screen\nError       Export failed: no space");

    const std::string real = app::feedback::diagnostics(std::nullopt, "");
    // Real system data, so just the fixed parts are compared. The version is spelled out here and
    // in other expectations, which must change together with the program's.
    EXPECT_TRUE(real.starts_with("Vellamor    0.2.4\nLinux       ")) << real;
    EXPECT_NE(real.find("\nMachine     "), std::string::npos) << real;
    // Compares addresses, not texts: both calls must return the same object.
    EXPECT_EQ(&app::feedback::machine_base(), &app::feedback::machine_base());
}

TEST(FeedbackDiagnostics, SessionText) {
    app::feedback::Session s;
    EXPECT_EQ(app::feedback::session_text(s), "setup screen");
    s.window_px = {{2560, 1600}};
    EXPECT_EQ(app::feedback::session_text(s), "setup screen, window 2560\u00D71600");
    // A project turns "setup screen" into "editor". The numbers 1, 0, 2 are slices, zooms and
    // masks in that order, and the window size still comes last.
    s.project = app::feedback::Session::Project{"Demo", 1, 0, 2};
    EXPECT_EQ(app::feedback::session_text(s), "editor, project \"Demo\", 1 slices, 0 zooms, 2 masks, window 2560\u00D71600");
}

TEST(FeedbackForm, OpeningAndTheSendButton) {
    Form form;
    EXPECT_FALSE(form.is_open);
    EXPECT_TRUE(form.report.include_diagnostics);
    EXPECT_EQ(form.report.version, "0.2.4");
    form.open("error banner", "Export failed:\nno space", "DIAG");
    EXPECT_TRUE(form.is_open);
    EXPECT_EQ(form.report.message, "Export failed:\nno space");
    form.report.email = "me@example.org";
    form.report.include_diagnostics = false;
    // A state left from an earlier try, to show that opening resets it to Idle.
    form.state = app::feedback::Failed{"x"};
    // Reopening replaces source, message and diagnostics, even by an empty message, but keeps the
    // email and the choice about diagnostics.
    form.open("menu", "", "DIAG2");
    EXPECT_EQ(form.report.source, "menu");
    EXPECT_EQ(form.report.message, "");
    EXPECT_EQ(form.report.email, "me@example.org");
    EXPECT_FALSE(form.report.include_diagnostics);
    EXPECT_TRUE(std::holds_alternative<app::feedback::Idle>(form.state));

    for (const char* blank : {"", " ", " \n\t\r\n "}) {
        form.report.message = blank;
        EXPECT_FALSE(form.can_send()) << blank;
    }
    form.report.message = "  x \n";
    EXPECT_TRUE(form.can_send());
    // White space matters just for whether the form can be sent; the message itself goes out
    // untrimmed.
    EXPECT_EQ(form.record().message, "  x \n");
    // The form still holds "DIAG2", but the record leaves it out while the box is unticked;
    // ticking it brings the text back.
    EXPECT_EQ(form.record().diagnostics, "");
    form.report.include_diagnostics = true;
    EXPECT_EQ(form.record().diagnostics, "DIAG2");
    form.state = app::feedback::Sending{};
    // The message is still good, so it is the running send that blocks a second one.
    EXPECT_FALSE(form.can_send());
}

// Gives each test its own server and form. The origin travels in an environment variable, which
// belongs to the whole process, so TearDown removes it before other tests run.
class FeedbackSend : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VELLAMOR_SERVICE_ORIGIN", server_.origin().c_str(), 1);
        // Bounds the case of the silent server; the 60 s in `send_and_wait` are far above it, so a
        // send ends by its own limit first.
        form_.timeouts.total = std::chrono::seconds(2);
        form_.open("menu", "The playhead jumps.", app::feedback::diagnostics(std::nullopt, "setup screen"));
        form_.report.email = "me@example.org";
    }
    void TearDown() override { ::unsetenv("VELLAMOR_SERVICE_ORIGIN"); }

    // Sends and takes the outcome as the drawn form would.
    void send_and_wait() {
        form_.send();
        ASSERT_TRUE(std::holds_alternative<app::feedback::Sending>(form_.state));
        ASSERT_TRUE(form_.wait_for_send(std::chrono::seconds(60)));
        // Takes the finished outcome into `state`; the tests look at it after this.
        form_.poll();
    }

    // Declared before the form and so destroyed after it: the server outlives the form that talks
    // to it.
    HttpServer server_;
    Form form_;
};

TEST_F(FeedbackSend, SentOn200WithExactlyWhatTheFormShows) {
    server_.push(test_support::answer("", 200, "text/plain"));
    send_and_wait();
    EXPECT_EQ(app::feedback::status_text(form_.state), "Sent. Thank you.");
    auto reqs = server_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/api/feedback.php");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    // `record` is taken again after the send, so this also shows that success left the form's
    // contents as they were.
    EXPECT_EQ(reqs[0].body, app::feedback::to_json(form_.record()));
    auto sent = util::json::parse(reqs[0].body);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->as_object().find("diagnostics")->as_string(), form_.diagnostics);
    EXPECT_EQ(sent->as_object().find("message")->as_string(), "The playhead jumps.");
    // Sending again sends one more report.
    send_and_wait();
    // The count is what matters here: no second reply was queued, and the outcome of this send
    // isn't checked.
    EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(FeedbackSend, FailuresKeepEverything) {
    struct Case {
        HttpReply reply;
        const char* text;  // the failure text, or null for "not empty"
    };
    // 201 is among the failures: a success status other than 200 doesn't count as sent. The last
    // case gets no status at all, so its wording isn't fixed.
    const Case cases[] = {
        {test_support::answer("{}", 201), "the server said 201"},
        {test_support::answer("oops", 500, "text/html"), "the server said 500"},
        {test_support::answer("", 404), "the server said 404"},
        {test_support::misbehave(HttpReply::Act::Silent), nullptr},
    };
    for (const Case& c : cases) {
        // One reply is queued for each send, so every round meets its own case.
        server_.push(c.reply);
        send_and_wait();
        const auto* failed = std::get_if<app::feedback::Failed>(&form_.state);
        ASSERT_TRUE(failed) << c.reply.status;
        if (c.text) {
            EXPECT_EQ(failed->text, c.text);
        } else {
            EXPECT_FALSE(failed->text.empty());
        }
        EXPECT_EQ(app::feedback::status_text(form_.state), "Couldn't send: " + failed->text);
        EXPECT_EQ(form_.report.message, "The playhead jumps.");
        EXPECT_EQ(form_.report.email, "me@example.org");
        // The copied text lets the user pass on the whole report by other means after a failure,
        // so it must hold message, email and diagnostics.
        EXPECT_EQ(form_.copied(), "The playhead jumps.\n\nEmail: me@example.org\n\n" + form_.diagnostics);
        // Unlike Sending, Failed leaves the button usable for another try.
        EXPECT_TRUE(form_.can_send());
    }

    ::setenv("VELLAMOR_SERVICE_ORIGIN", ("http://127.0.0.1:" + std::to_string(HttpServer::closed_port())).c_str(), 1);
    // The same form now goes to a port where nothing listens, so the origin has to be read at each
    // send, not once when the form opens.
    send_and_wait();
    const auto* refused = std::get_if<app::feedback::Failed>(&form_.state);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->text.find("Couldn't connect"), std::string::npos) << refused->text;

    ::setenv("VELLAMOR_SERVICE_ORIGIN", "http://feedback.example", 1);
    form_.send();
    // No wait or poll comes between: with this origin `send` itself must set Failed, without
    // passing through a background request.
    ASSERT_TRUE(std::holds_alternative<app::feedback::Failed>(form_.state));
}

TEST_F(FeedbackSend, EachSendHasItsOwnResult) {
    // A first send fails; its outcome is never taken. The second send's poll
    // sees its own outcome, not the old one.
    ::setenv("VELLAMOR_SERVICE_ORIGIN", ("http://127.0.0.1:" + std::to_string(HttpServer::closed_port())).c_str(), 1);
    form_.send();
    // Waits without `poll`, so the first failure is finished but not yet taken when the second
    // send starts.
    ASSERT_TRUE(form_.wait_for_send(std::chrono::seconds(60)));
    ::setenv("VELLAMOR_SERVICE_ORIGIN", server_.origin().c_str(), 1);
    // The first send went to the closed port and never reached this server, so the reply is left
    // for the second.
    server_.push(test_support::answer("", 200));
    send_and_wait();
    EXPECT_TRUE(std::holds_alternative<app::feedback::Sent>(form_.state));
}

}  // namespace
