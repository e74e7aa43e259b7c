/*
 * Tests the share client in two stages: first the pure rules for handles, header values, URLs and
 * origins, then whole calls against a local HTTP server. In the second stage a test queues
 * replies, runs a claim, upload, poster or remove call, and compares the recorded requests or the
 * error text. The fixture owns the server, a temporary directory and the progress and cancel
 * atomics that uploads share with the test. Uploads of large files run on their own thread, so
 * that a test can wait for the server to reach a known point before it cancels.
 */
#include "share/share.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "test_support/http_server.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::HttpReply;
using test_support::HttpServer;
using test_support::answer;
using test_support::misbehave;

HttpReply redirect() {
    HttpReply r = answer("", 302);
    r.extra_headers = {{"Location", "http://127.0.0.1:1/"}};
    return r;
}

// ------------------------------------------------------------ pure rules

TEST(ShareRules, Handles) {
    // A handle has 3 to 30 characters, in lower case, with single hyphens inside it only. Some
    // well-formed words are reserved, and they match as a whole: "api" is refused while "apis"
    // passes.
    const std::pair<const char*, bool> cases[] = {
        {"ab", false},   {"abc", true},   {"a-b", true},   {"a--b", false}, {"-ab", false},
        {"ab-", false},  {"Abc", false},  {"a_b", false},  {"apis", true},  {"api", false},
        {"www", false},  {"admin", false}, {"login", false}, {"vellamor", false}, {"wp-admin", false},
        {"static", false}, {"assets", false}, {"downloads", false}, {"subscription", false},
        {"a b", false},  {"", false},     {"h\u00e9llo", false},
    };
    for (const auto& [h, ok] : cases) EXPECT_EQ(share::valid_handle(h), ok) << h;
    EXPECT_TRUE(share::valid_handle(std::string(30, 'a')));
    EXPECT_FALSE(share::valid_handle(std::string(31, 'a')));
}

TEST(ShareRules, Encode) {
    EXPECT_EQ(share::encode(""), "");
    EXPECT_EQ(share::encode("a b"), "a%20b");
    EXPECT_EQ(share::encode("AZaz09-._~"), "AZaz09-._~");
    // Encoding works on UTF-8 bytes, so this one character becomes two escapes.
    EXPECT_EQ(share::encode("\u00e9"), "%C3%A9");
    EXPECT_EQ(share::encode("a/b"), "a%2Fb");
    // Line breaks are escaped too, so a title placed in a header cannot start another header line.
    EXPECT_EQ(share::encode("x\r\nSet-Cookie: y"), "x%0D%0ASet-Cookie%3A%20y");
}

TEST(ShareRules, ContentTypeAndDuration) {
    // Only the last extension counts, in any letter case: "clip.gif.mp4" is a video. A leading dot
    // belongs to the name, so ".gif" has no extension, and whatever is not a GIF is sent as
    // video/mp4.
    const std::pair<const char*, const char*> types[] = {
        {"/a/clip.gif", "image/gif"}, {"clip.GiF", "image/gif"},      {"clip.mp4", "video/mp4"},
        {"clip.mov", "video/mp4"},    {"clip.gif.mp4", "video/mp4"},  {".gif", "video/mp4"},
        {"dir/", "video/mp4"},        {"..", "video/mp4"},            {"gif", "video/mp4"},
        {"clip.gifs", "video/mp4"},
    };
    for (const auto& [path, type] : types) EXPECT_EQ(share::content_type_for(path), type) << path;
    // Halves round up, negative and NaN durations become 0, and values too large for 64 bits stop
    // at the maximum. A plain cast of such doubles would be undefined behaviour.
    EXPECT_EQ(share::duration_header(1499.5), 1500u);
    EXPECT_EQ(share::duration_header(1499.4), 1499u);
    EXPECT_EQ(share::duration_header(-3), 0u);
    EXPECT_EQ(share::duration_header(std::nan("")), 0u);
    EXPECT_EQ(share::duration_header(1e30), UINT64_MAX);
}

TEST(ShareRules, ReplyValueChecks) {
    // A token goes into a header, so spaces, line breaks and non-ASCII bytes are refused. Its
    // length runs from 1 to 4096.
    EXPECT_TRUE(share::valid_token("abc.DEF-123_~+/="));
    EXPECT_FALSE(share::valid_token(""));
    EXPECT_FALSE(share::valid_token("a b"));
    EXPECT_FALSE(share::valid_token("a\r\nX: y"));
    EXPECT_FALSE(share::valid_token("\u00e9"));
    EXPECT_TRUE(share::valid_token(std::string(4096, 't')));
    EXPECT_FALSE(share::valid_token(std::string(4097, 't')));

    EXPECT_TRUE(share::valid_slug("Ab_9-x"));
    EXPECT_FALSE(share::valid_slug(""));
    EXPECT_FALSE(share::valid_slug("../x"));
    EXPECT_FALSE(share::valid_slug("a b"));
    EXPECT_TRUE(share::valid_slug(std::string(128, 's')));
    EXPECT_FALSE(share::valid_slug(std::string(129, 's')));

    // Only https with a host passes, and the scheme ignores case. An "@" before the first slash
    // after the host marks user info and is refused, while the same sign in the path is allowed.
    const std::pair<const char*, bool> urls[] = {
        {"https://vellamor.example/abc/x1", true},
        {"HTTPS://vellamor.example/abc/x1?t=1#f", true},
        {"http://vellamor.example/abc", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"https://", false},
        {"https://user:pw@evil.example/", false},
        {"https://evil.example@vellamor.example/", false},
        {"https://vellamor.example/a b", false},
        {"https://vellamor.example/a\nb", false},
        {"https://vellamor.example/\u00e9", false},
        {"https://vellamor.example/a@b", true},
        {"--help", false},
    };
    for (const auto& [url, ok] : urls) EXPECT_EQ(share::valid_url(url), ok) << url;
}

TEST(ShareRules, Origins) {
    // Plain http is accepted only for loopback hosts, judged on the whole host, so
    // "127.0.0.1.evil.example" fails. Ports run from 1 to 65535. A single trailing slash is
    // tolerated, but a path, query or user name is not, and the host keeps its letter case.
    const std::tuple<const char*, bool, const char*> cases[] = {
        {"https://vellamor.example", true, "vellamor.example"},
        {"https://vellamor.example/", true, "vellamor.example"},
        {"https://vellamor.example:8443", true, "vellamor.example"},
        {"HTTPS://Vellamor.Example", true, "Vellamor.Example"},
        {"http://127.0.0.1:8080", true, "127.0.0.1"},
        {"http://127.3.2.1", true, "127.3.2.1"},
        {"http://localhost:1", true, "localhost"},
        {"http://[::1]:8080", true, "[::1]"},
        {"http://vellamor.example", false, ""},
        {"http://128.0.0.1", false, ""},
        {"http://127.0.0.1.evil.example", false, ""},
        {"ftp://vellamor.example", false, ""},
        {"https://user@vellamor.example", false, ""},
        {"https://vellamor.example/path", false, ""},
        {"https://vellamor.example?x", false, ""},
        {"https://", false, ""},
        {"https://host:", false, ""},
        {"https://host:0", false, ""},
        {"https://host:65536", false, ""},
        {"https://ho st", false, ""},
        {"vellamor.example", false, ""},
    };
    for (const auto& [text, ok, host] : cases) {
        auto o = share::parse_origin(text);
        ASSERT_EQ(o.has_value(), ok) << text;
        if (ok) {
            EXPECT_EQ(o->host, host) << text;
        }
    }
    // The trailing slash is dropped, so that API paths can be appended without doubling it.
    EXPECT_EQ(share::parse_origin("https://vellamor.example/")->url, "https://vellamor.example");
}

TEST(ShareRules, OriginFromTheEnvironment) {
    ::setenv("VELLAMOR_SERVICE_ORIGIN", "http://127.0.0.1:5", 1);
    // The variable is read on each call, so three settings in one process give three different
    // results.
    auto s = share::Service::standard();
    ::setenv("VELLAMOR_SERVICE_ORIGIN", "http://vellamor.example", 1);
    auto refused = share::Service::standard();
    ::unsetenv("VELLAMOR_SERVICE_ORIGIN");
    auto built_in = share::Service::standard();
    // Assertions start only after the variable has been unset: a failing ASSERT leaves the test at
    // once and would otherwise leave the setting behind for later tests.
    ASSERT_TRUE(s);
    EXPECT_EQ(s->base, "http://127.0.0.1:5/vellamor/api/share");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().joined().find("plain http is only allowed to this machine"), std::string::npos);
    ASSERT_TRUE(built_in);
    EXPECT_FALSE(built_in->origin.plain_http);
    EXPECT_EQ(built_in->timeouts.connect, std::chrono::seconds(20));
    EXPECT_EQ(built_in->timeouts.stall, std::chrono::seconds(120));
    EXPECT_EQ(built_in->timeouts.total, std::chrono::seconds(120));
    EXPECT_EQ(built_in->timeouts.low_speed_bytes, 1000u);
    EXPECT_EQ(built_in->timeouts.low_speed_time, std::chrono::seconds(30));
    // Uploads have their own limit, since a large video may need far longer than the 120 s total
    // above.
    EXPECT_EQ(built_in->upload_limit, std::chrono::hours(4));
}

// ------------------------------------------------------------ against the local server

class ShareService : public ::testing::Test {
protected:
    // Returns a fresh value each time, so a test that changes a timeout affects only its own copy.
    // The server's plain http origin parses because it is on loopback.
    share::Service service() const {
        auto s = share::Service::for_origin(*share::parse_origin(server_.origin()));
        s.timeouts.stall = std::chrono::seconds(30);
        return s;
    }
    fs::path write_file(const std::string& name, const std::string& bytes) {
        fs::path p = dir_.path() / name;
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before the path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // A file of `size` bytes that takes no room on disk.
    fs::path sparse_file(const std::string& name, uint64_t size) {
        fs::path p = dir_.path() / name;
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        // Extending an empty file leaves a hole that reads as zeros, which makes even a 1 GiB
        // upload cheap to set up.
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ::close(fd);
        return p;
    }
    static std::string text(const util::Error& e) { return e.joined(); }

    HttpServer server_;
    test_support::TempDir dir_;
    // GoogleTest builds a new fixture for each test, so the count starts at 0 and the flag below
    // at false. Both are atomic because an upload may run on another thread while the test reads
    // or sets them.
    std::atomic<uint64_t> sent_{0};
    std::atomic<bool> cancel_{false};
    const std::string token_ = "tok-SECRET.123";
    // The title holds spaces, a colon and a slash to exercise the percent encoding, and the
    // duration sits on the rounding edge: 1499.5 is sent as 1500.
    const share::VideoMeta meta_{"My demo: take 2/3", 1499.5, 1920, 1080};
};

TEST_F(ShareService, ClaimRequestsAsReceived) {
    // Replies are handed out in the order they are queued. The null url and the unknown member
    // must not disturb the reading of the token.
    server_.push(answer(R"({"token":"t-1","url":null,"other":[1,2]})"));
    server_.push(answer(R"({"url":"https://x.example/"})"));
    auto first = share::claim(service(), "my-name", std::nullopt);
    auto again = share::claim(service(), "my-name", std::string_view("t-1"));
    ASSERT_TRUE(first) << text(first.error());
    EXPECT_EQ(*first, std::optional<std::string>("t-1"));
    ASSERT_TRUE(again) << text(again.error());
    // The result has two layers: the outer one says that the call succeeded, the inner optional
    // whether a token came with it.
    EXPECT_FALSE(*again);  // no token: not an error

    auto reqs = server_.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/vellamor/api/share/handle.php");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(reqs[0].header("Authorization"));
    EXPECT_EQ(reqs[0].body, R"({"handle":"my-name"})");
    EXPECT_EQ(reqs[0].header("Content-Length"), "20");
    const auto names = reqs[1].header_names();
    auto ct = std::find(names.begin(), names.end(), "Content-Type");
    auto auth = std::find(names.begin(), names.end(), "Authorization");
    ASSERT_TRUE(ct != names.end() && auth != names.end());
    // Both iterators point into the same vector, so this compares positions: Content-Type is sent
    // before Authorization.
    EXPECT_LT(ct, auth);
    EXPECT_EQ(reqs[1].header("Authorization"), "Bearer t-1");
}

TEST_F(ShareService, UploadRequestAsReceived) {
    std::string bytes(300'000, '\0');
    // Since 7 is odd, the pattern passes through all 256 byte values before it repeats, so zero
    // bytes and high bytes are covered as well.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    const fs::path file = write_file("clip.GIF", bytes);
    server_.push(answer(R"({"slug":"x1","url":"https://vellamor.example/my-name/x1","extra":true})"));
    auto shared = share::upload_video(service(), "my-name", token_, meta_, file, sent_, cancel_);
    ASSERT_TRUE(shared) << text(shared.error());
    // The reply carries no handle; the one in the result is the handle passed to the call.
    EXPECT_EQ(*shared, (share::Shared{"my-name", "x1", "https://vellamor.example/my-name/x1"}));
    EXPECT_EQ(sent_.load(), bytes.size());

    auto reqs = server_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& r = reqs[0];
    EXPECT_EQ(r.target, "/vellamor/api/share/upload.php");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Authorization", "Bearer " + token_},
        {"X-Share-Handle", "my-name"},
        {"X-Share-Kind", "video"},
        {"X-Share-Title", "My%20demo%3A%20take%202%2F3"},
        {"X-Share-Width", "1920"},
        {"X-Share-Height", "1080"},
        {"X-Share-Duration-Ms", "1500"},
        {"Content-Type", "image/gif"},
        {"Content-Length", std::to_string(bytes.size())},
    };
    // Ours in this order, each once; the client's own (Host, Accept) may sit around them.
    std::vector<std::pair<std::string, std::string>> ours;
    // Keeps each received header whose name is expected, repeats included, so a header sent twice
    // makes the list longer and the comparison fail.
    for (const auto& h : r.headers)
        if (std::find_if(expected.begin(), expected.end(), [&](auto& e) { return e.first == h.first; }) !=
            expected.end())
            ours.push_back(h);
    EXPECT_EQ(ours, expected);
    // The size is known beforehand, so the body goes out with a Content-Length rather than in
    // chunks, and without waiting for a 100 Continue.
    EXPECT_FALSE(r.header("Transfer-Encoding"));
    EXPECT_FALSE(r.header("Expect"));
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.body, bytes);
}

TEST_F(ShareService, PosterAndRemoveRequests) {
    // The zero byte in the middle would cut the body short if it were handled as a C string.
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0x00, 0x10, 0xFF, 0xD9};
    server_.push(answer("{}"));
    server_.push(answer(R"({"ok":true})"));
    ASSERT_TRUE(share::upload_poster(service(), "my-name", token_, "x1", jpeg));
    ASSERT_TRUE(share::remove(service(), "my-name", token_, "x1"));
    auto reqs = server_.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].target, "/vellamor/api/share/upload.php");
    // Compares the complete list, with the client's own Host and Accept, so an added, missing or
    // moved header fails here.
    EXPECT_EQ(reqs[0].header_names(),
              (std::vector<std::string>{"Host", "Accept", "Authorization", "X-Share-Handle", "X-Share-Kind",
                                        "X-Share-Slug", "Content-Type", "Content-Length"}));
    EXPECT_EQ(reqs[0].header("X-Share-Kind"), "poster");
    EXPECT_EQ(reqs[0].header("X-Share-Slug"), "x1");
    EXPECT_EQ(reqs[0].body, std::string(jpeg.begin(), jpeg.end()));
    EXPECT_EQ(reqs[1].target, "/vellamor/api/share/delete.php");
    EXPECT_EQ(reqs[1].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[1].header("Authorization"), "Bearer " + token_);
    EXPECT_EQ(reqs[1].body, R"({"handle":"my-name","slug":"x1"})");
}

TEST_F(ShareService, ErrorTexts) {
    const fs::path file = write_file("clip.mp4", "0123456789");
    struct Case {
        HttpReply reply;
        // Null means that the call must fail with some text, whose wording is left open.
        const char* expected;
    };
    // An error status shows the server's "error" member if that is a string, otherwise a general
    // text, plus the status. A 200 reply needs both a valid slug and a valid url. The escapes
    // inside the raw strings are JSON escapes, decoded by the parser. The "j" delimiter is needed
    // where the JSON itself contains a parenthesis followed by a quote, which would end a plain
    // raw string.
    const Case cases[] = {
        {answer(R"({"error":"That handle is taken"})", 403), "That handle is taken (HTTP 403)"},
        {answer(R"({"error":7})", 403), "the server refused it (HTTP 403)"},
        {answer("<html>oops</html>", 500, "text/html"), "the server refused it (HTTP 500)"},
        {answer("", 404), "the server refused it (HTTP 404)"},
        {answer(R"({"url":"https://vellamor.example/a/b"})"), "the server didn't say where the video went"},
        {answer(R"({"slug":"b"})"), "the server didn't say where the video went"},
        {answer(R"({"slug":"../../etc","url":"https://vellamor.example/a/b"})"),
         "the server didn't say where the video went"},
        {answer(R"j({"slug":"b","url":"javascript:alert(1)"})j"), "the server didn't say where the video went"},
        {answer(R"({"slug":"b","url":"https://me:pw@vellamor.example/"})"),
         "the server didn't say where the video went"},
        {answer(R"({"slug":"b","url":"https://vellamor.example/\n--flag"})"),
         "the server didn't say where the video went"},
        {redirect(), nullptr},
        {answer(R"({"slug":"a","slug":"b","url":"https://v.example/"})"), nullptr},
        {answer(R"([1])"), nullptr},
    };
    for (const Case& c : cases) {
        server_.push(c.reply);
        auto r = share::upload_video(service(), "my-name", token_, meta_, file, sent_, cancel_);
        ASSERT_FALSE(r) << c.reply.body;
        if (c.expected) {
            EXPECT_EQ(text(r.error()), c.expected);
        } else {
            EXPECT_FALSE(text(r.error()).empty());
        }
        // Whatever the server replies, the token must not show up in a message that a user may see
        // or copy.
        EXPECT_EQ(text(r.error()).find(token_), std::string::npos);
    }
    // Every reply was one request: the redirect was not followed.
    EXPECT_EQ(server_.requests().size(), std::size(cases));

    // A success without a JSON object fails even where no member is needed.
    server_.push(answer(""));
    auto poster = share::upload_poster(service(), "my-name", token_, "x1", {});
    ASSERT_FALSE(poster);
    EXPECT_NE(text(poster.error()).find("EOF"), std::string::npos) << text(poster.error());
    server_.push(answer(""));
    EXPECT_FALSE(share::remove(service(), "my-name", token_, "x1"));
}

TEST_F(ShareService, HostileTokenCountsAsMissing) {
    // These break the token rules in turn: a space, a line break once the JSON is decoded, 5000
    // characters against a limit of 4096, and an empty string. The claim still succeeds, just
    // without a token.
    const std::string bad[] = {R"({"token":"a b"})", R"({"token":"a\r\nX-Evil: 1"})",
                               R"({"token":")" + std::string(5000, 'x') + R"("})", R"({"token":""})"};
    for (const std::string& body : bad) {
        server_.push(answer(body));
        auto r = share::claim(service(), "my-name", std::nullopt);
        ASSERT_TRUE(r) << text(r.error());
        EXPECT_FALSE(*r) << body;
    }
}

TEST_F(ShareService, BadStoredValuesNeverReachAHeader) {
    const fs::path file = write_file("clip.mp4", "x");
    EXPECT_FALSE(share::upload_video(service(), "Bad\r\nX: y", token_, meta_, file, sent_, cancel_));
    EXPECT_FALSE(share::upload_video(service(), "my-name", "t\r\nX: y", meta_, file, sent_, cancel_));
    EXPECT_FALSE(share::claim(service(), "ab", std::nullopt));
    EXPECT_FALSE(share::remove(service(), "my-name", token_, "a/b"));
    // Handle, token and slug are checked before any request is made, so the server has seen
    // nothing.
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ShareService, TransportFailures) {
    share::Service refused = share::Service::for_origin(
        *share::parse_origin("http://127.0.0.1:" + std::to_string(HttpServer::closed_port())));
    auto r = share::claim(refused, "my-name", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_TRUE(text(r.error()).starts_with("couldn't reach 127.0.0.1: ")) << text(r.error());
    // The prefix alone is not enough; a reason must follow it.
    EXPECT_GT(text(r.error()).size(), std::string("couldn't reach 127.0.0.1: ").size());

    auto missing = share::upload_video(service(), "my-name", token_, meta_, dir_.path() / "gone.mp4", sent_, cancel_);
    ASSERT_FALSE(missing);
    // A file that cannot be opened gives the bare system error, without the "couldn't reach"
    // prefix that marks network failures.
    EXPECT_EQ(text(missing.error()), "No such file or directory (os error 2)");

    // A server that takes the request and never answers.
    server_.push(misbehave(HttpReply::Act::Silent));
    auto s = service();
    s.timeouts.stall = std::chrono::seconds(1);
    auto silent = share::claim(s, "my-name", std::nullopt);
    ASSERT_FALSE(silent);
    EXPECT_EQ(text(silent.error()), "couldn't reach 127.0.0.1: timed out: nothing came for 1 s");
}

// A server that sends a byte now and then would hold the call for good
// without the low-speed limit; one that answers nothing meets the limit on
// the whole call; a cancel ends a call that waits for its reply.
TEST_F(ShareService, SlowAndSilentServersMeetTheirLimits) {
    HttpReply trickle = test_support::answer(R"({"token":"tok-0123456789"})");
    trickle.act = HttpReply::Act::Trickle;
    // One step every 300 ms stays far below the limit of 1000 bytes per second, yet the connection
    // is never quiet for long.
    trickle.every = std::chrono::milliseconds(300);
    server_.push(trickle);
    auto s = service();
    // Zero takes the stall limit out of play, so that the low-speed limit of 2 s is the one that
    // ends the call.
    s.timeouts.stall = std::chrono::milliseconds(0);
    s.timeouts.low_speed_time = std::chrono::seconds(2);
    auto slow = share::claim(s, "my-name", std::nullopt);
    ASSERT_FALSE(slow);
    EXPECT_EQ(text(slow.error()), "couldn't reach 127.0.0.1: timed out: less than 1 kB/s for 2 s");

    server_.push(misbehave(HttpReply::Act::Silent));
    // Now the low-speed limit is off as well, which leaves the 1 s limit on the whole call.
    s.timeouts.low_speed_time = std::chrono::milliseconds(0);
    s.timeouts.total = std::chrono::seconds(1);
    auto silent = share::claim(s, "my-name", std::nullopt);
    ASSERT_FALSE(silent);
    EXPECT_EQ(text(silent.error()), "couldn't reach 127.0.0.1: timed out after 1 s");

    server_.push(misbehave(HttpReply::Act::Held));
    // Declared before the future: one made by std::async waits for its thread when destroyed, so
    // the flag outlives the thread that reads it.
    std::atomic<bool> cancel = false;
    auto pending = std::async(std::launch::async, [&] { return share::claim(service(), "my-name", std::nullopt, &cancel); });
    // The count includes the two earlier calls of this test. The third request has arrived by
    // then, so the cancel meets a call that waits for its reply.
    ASSERT_TRUE(server_.wait_requests(3));
    cancel = true;
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto cancelled = pending.get();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(text(cancelled.error()), "couldn't reach 127.0.0.1: cancelled");
    server_.release();
}

TEST_F(ShareService, CancelBeforeTheUploadSendsNothing) {
    const fs::path file = write_file("clip.mp4", std::string(100'000, 'v'));
    cancel_ = true;
    auto r = share::upload_video(service(), "my-name", token_, meta_, file, sent_, cancel_);
    ASSERT_FALSE(r);
    EXPECT_EQ(text(r.error()), "couldn't reach 127.0.0.1: cancelled");
    EXPECT_EQ(sent_.load(), 0u);
    // A request may or may not have been opened; either way no byte of the body may have gone out.
    for (const auto& req : server_.requests()) EXPECT_EQ(req.body_bytes, 0u);
}

// Starts an upload of `file` on its own thread.
std::future<util::Result<share::Shared>> start_upload(const share::Service& service, const fs::path& file,
                                                      std::atomic<uint64_t>& sent, std::atomic<bool>& cancel) {
    // The service and path are copied because callers pass temporaries that end before the thread
    // does. The two atomics are shared by reference, so they must outlive the returned future.
    return std::async(std::launch::async, [=, &sent, &cancel] {
        return share::upload_video(service, "my-name", "tok", share::VideoMeta{"t", 1, 2, 2}, file, sent, cancel);
    });
}

TEST_F(ShareService, CancelDuringTheUpload) {
    const uint64_t size = 64ull << 20;
    const fs::path file = sparse_file("big.mp4", size);
    server_.push(misbehave(HttpReply::Act::StallInBody, 1 << 20));
    auto upload = start_upload(service(), file, sent_, cancel_);
    // Waiting for the first 1 MiB of 64 MiB puts the cancel in the middle of the body.
    ASSERT_TRUE(server_.wait_body(1 << 20));
    // The flag is set before the server is released; in the other order the upload could move on
    // before it saw the cancel.
    cancel_ = true;
    server_.release();
    auto r = upload.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(text(r.error()), "couldn't reach 127.0.0.1: cancelled");
    EXPECT_LT(sent_.load(), size);
    EXPECT_FALSE(server_.requests().at(0).complete);
}

TEST_F(ShareService, ServerClosingMidUpload) {
    const uint64_t size = 64ull << 20;
    const fs::path file = sparse_file("big.mp4", size);
    server_.push(misbehave(HttpReply::Act::CloseInBody, 1 << 20));
    auto r = start_upload(service(), file, sent_, cancel_).get();
    ASSERT_FALSE(r);
    // Only the prefix is fixed, since the reason depends on how the broken connection is noticed.
    EXPECT_TRUE(text(r.error()).starts_with("couldn't reach 127.0.0.1: ")) << text(r.error());
    EXPECT_LT(server_.requests().at(0).body_bytes, size);
}

TEST_F(ShareService, ServerStallingMidUpload) {
    const uint64_t size = 64ull << 20;
    const fs::path file = sparse_file("big.mp4", size);
    server_.push(misbehave(HttpReply::Act::StallInBody, 1 << 20));
    auto s = service();
    // Shorter than the fixture's 30 s stall limit, so this limit is reached first.
    s.upload_limit = std::chrono::seconds(2);
    auto r = start_upload(s, file, sent_, cancel_).get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(text(r.error()).starts_with("couldn't reach 127.0.0.1: ")) << text(r.error());
    EXPECT_NE(text(r.error()).find("timed out"), std::string::npos) << text(r.error());
}

// Resident memory figures of this process, in KiB.
uint64_t status_kib(const char* field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    // The field is passed with its colon, and the extra 1 skips the tab after it. For "VmRSS:" and
    // a tab, stoull then passes over the padding and stops at the unit.
    while (std::getline(f, line))
        if (line.starts_with(field)) return std::stoull(line.substr(std::strlen(field) + 1));
    return 0;
}

TEST_F(ShareService, LargeFileStreamsWithFlatMemory) {
    const uint64_t size = 1ull << 30;
    const fs::path file = sparse_file("huge.mp4", size);
    // The server runs in this same process, so a stored body would count towards the measured
    // memory. The received bytes are still counted.
    server_.keep_body = 0;
    server_.push(answer(R"({"slug":"big","url":"https://vellamor.example/my-name/big"})"));
    const uint64_t before = status_kib("VmRSS:");
    // Restart the peak figure from the present size.
    std::ofstream("/proc/self/clear_refs") << "5";
    auto r = start_upload(service(), file, sent_, cancel_).get();
    ASSERT_TRUE(r) << text(r.error());
    EXPECT_EQ(sent_.load(), size);
    EXPECT_EQ(server_.requests().at(0).body_bytes, size);
    const uint64_t peak = status_kib("VmHWM:");
    // The allowance is 64 MiB, a sixteenth of the file, so a client that held the whole 1 GiB in
    // memory would fail.
    EXPECT_LT(peak, before + 64 * 1024) << "peak " << peak << " KiB, before " << before << " KiB";
}

}  // namespace
