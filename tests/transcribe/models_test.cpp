/*
 * Checks the speech model catalogue, the choice of the best complete model and the downloader,
 * with no outside server needed. The catalogue tests place sparse files in a temporary home and
 * ask which models count as complete. The download tests share a fixture whose 5000-byte body
 * supplies the size and the hash a download must match; where a server is involved, replies are
 * queued on it first, then download_file runs, and the result, the files on disk and the logged
 * requests are compared. A failed download must leave neither the model nor its part file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "test_support/http_server.h"
#include "test_support/temp_dir.h"
#include "transcribe/models.h"
#include "util/sha256.h"

namespace {

namespace fs = std::filesystem;
using whisper::Model;

// A sparse file of exactly `size` bytes.
void make_file(const fs::path& p, uint64_t size) {
    fs::create_directories(p.parent_path());
    { std::ofstream(p, std::ios::binary); }
    // resize_file needs an existing file, which the temporary stream above creates (or empties)
    // and closes at once. Growing it writes no data, so the medium model's 1.38 GB costs next to
    // no time or space where the file system supports holes.
    fs::resize_file(p, size);
}

TEST(SpeechModels, NamesSizesAndPaths) {
    // Model paths are looked up under the home folder, so this object has to live as long as the
    // paths are used.
    test_support::TempHome home;
    struct Case {
        Model model;
        const char* name;
        // The minimum is nine tenths of the expected size: 148,000,000 * 0.9 = 133,200,000 for the
        // base model.
        uint64_t expected, min;
    };
    for (const Case& c : {Case{Model::Base, "base", 148'000'000, 133'200'000},
                          Case{Model::Small, "small", 488'000'000, 439'200'000},
                          Case{Model::Medium, "medium", 1'533'000'000, 1'379'700'000}}) {
        EXPECT_EQ(c.model.name(), c.name);
        EXPECT_EQ(c.model.expected_size(), c.expected);
        EXPECT_EQ(c.model.min_size(), c.min);
        EXPECT_EQ(c.model.path(), home.path() / ".local/share/vellamor/models" /
                                      (std::string("ggml-") + c.name + ".bin"));
    }
    EXPECT_EQ(Model::from_code(2), Model::Medium);
    // 3 is the first code above the medium model's, and 255 the largest that fits in a byte; both
    // give an empty result instead of some default model.
    EXPECT_FALSE(Model::from_code(3));
    EXPECT_FALSE(Model::from_code(255));
    // The suffix goes after the whole file name; it does not replace .bin.
    EXPECT_EQ(whisper::part_path("/m/ggml-base.bin"), fs::path("/m/ggml-base.bin.part"));
}

TEST(SpeechModels, CompletenessIsStrictlyAboveTheMinimum) {
    test_support::TempHome home;
    EXPECT_FALSE(Model(Model::Base).is_downloaded());  // no folder at all
    EXPECT_FALSE(whisper::best_downloaded());
    // Exactly the minimum is still incomplete; the one byte more below tips it. The second
    // make_file call empties the file before growing it again.
    make_file(Model(Model::Base).path(), 133'200'000);
    EXPECT_FALSE(Model(Model::Base).is_downloaded());
    make_file(Model(Model::Base).path(), 133'200'001);
    EXPECT_TRUE(Model(Model::Base).is_downloaded());
    // A folder in the file's place does not count.
    fs::create_directories(Model(Model::Small).path());
    EXPECT_FALSE(Model(Model::Small).is_downloaded());
}

TEST(SpeechModels, BestDownloaded) {
    struct Case {
        uint64_t base, small, medium;  // 0: absent
        std::optional<Model> best;
    };
    // The second row has two complete models and the larger one wins. In the last row small and
    // medium sit exactly at their minimum, so both are incomplete and base is chosen although it
    // is the smallest.
    const Case cases[] = {
        {0, 0, 0, std::nullopt},
        {133'200'001, 0, 1'379'700'001, Model::Medium},
        {0, 439'200'001, 0, Model::Small},
        {133'200'001, 439'200'000, 1'379'700'000, Model::Base},
    };
    for (const auto& c : cases) {
        // A new home for each row, so files of the row before can't count.
        test_support::TempHome home;
        // The folder exists even in the row without files, which tests an empty folder; the
        // completeness test above covers a missing one.
        fs::create_directories(whisper::models_dir());
        if (c.base) make_file(Model(Model::Base).path(), c.base);
        if (c.small) make_file(Model(Model::Small).path(), c.small);
        if (c.medium) make_file(Model(Model::Medium).path(), c.medium);
        EXPECT_EQ(whisper::best_downloaded(), c.best) << c.base << " " << c.small << " " << c.medium;
    }
}

TEST(SpeechModels, DownloadProgress) {
    // Progress is in thousandths: 1,000,000,000 of 1,533,000,000 bytes is 652.3, given as 652.
    EXPECT_EQ(whisper::download_progress(1'000'000'000, Model(Model::Medium).expected_size()), 652u);
    // More bytes than expected would give 1351 thousandths; the result stops at 990.
    EXPECT_EQ(whisper::download_progress(200'000'000, Model(Model::Base).expected_size()), 990u);
    EXPECT_EQ(whisper::download_progress(0, 148'000'000), 0u);
    EXPECT_EQ(whisper::download_progress(74'000'000, 148'000'000), 500u);
}

TEST(SpeechModels, OnlyHttpsOrLoopbackHttp) {
    struct Case {
        const char* url;
        bool ok;
    };
    const Case cases[] = {
        {"https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", true},
        {"http://huggingface.co/x", false},
        {"http://127.0.0.1:8080/x", true},
        {"http://localhost/x", true},
        {"http://[::1]:99/x", true},
        {"http://127.0.0.1.evil.example/x", false},
        {"http://127.0.0.1:80@evil.example/x", false},
        {"http://localhost:80x/", false},
        {"file:///etc/passwd", false},
        {"ftp://127.0.0.1/x", false},
        {"https://", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(whisper::allowed_url(c.url), c.ok) << c.url;
}

// Both variables are cleared first, so a value set in the developer's shell can't decide the
// outcome.
TEST(SpeechModels, BaseAddress) {
    ::unsetenv("VELLAMOR_MODEL_URL");
    ::unsetenv("TARVEN_MODEL_URL");
    EXPECT_EQ(whisper::model_base_url(), "https://huggingface.co/ggerganov/whisper.cpp");
    ::setenv("VELLAMOR_MODEL_URL", "http://127.0.0.1:9/mirror/", 1);
    // The trailing slash of the configured address is dropped.
    EXPECT_EQ(whisper::model_base_url(), "http://127.0.0.1:9/mirror");
    ::unsetenv("VELLAMOR_MODEL_URL");
}

// Downloads of a small test file from a server inside the test.
class ModelDownload : public ::testing::Test {
protected:
    void SetUp() override {
        // The letters step by 7 through the alphabet (a, h, o, v, c ...). As 7 and 26 share no
        // factor, all 26 letters appear before the pattern repeats. The content is the same on
        // every run.
        for (int i = 0; i < 5000; ++i) body_ += static_cast<char>('a' + (i * 7) % 26);
        // The models folder is deliberately not created here: the downloader has to make it, and
        // the refusal test checks that it is still absent.
        target_ = home_.path() / "models" / "ggml-test.bin";
    }
    // Describes the body as a model named "test", the name that the error messages then carry. The
    // smaller size is 5000 * 9 / 10 = 4500, the same share as the real models' minimum. The hash
    // is taken from body_, so a changed body fails even at the right length. Tests that need
    // another address, retry count or time limit change the returned copy.
    whisper::Source source(const std::string& path) const {
        return {"test", target_, server_.origin() + path, body_.size(), body_.size() * 9 / 10, body_.size(),
                util::sha256_hex(body_)};
    }
    int requests_for(const std::string& path) const {
        int n = 0;
        // The comparison binds tighter than +=, so each matching request adds 1 and the others 0.
        for (const auto& r : server_.requests()) n += r.target == path;
        return n;
    }
    static test_support::HttpReply reply(std::string body, int status = 200) {
        return test_support::answer(std::move(body), status, "application/octet-stream");
    }
    // Neither the model nor its part file is left behind.
    void expect_nothing_left() const {
        EXPECT_FALSE(fs::exists(target_));
        EXPECT_FALSE(fs::exists(whisper::part_path(target_)));
    }

    // Declared before the server and therefore destroyed after it.
    test_support::TempHome home_;
    test_support::HttpServer server_;
    std::string body_;
    fs::path target_;
};

TEST_F(ModelDownload, FetchesChecksAndRenames) {
    // The reply has to be queued before the download starts, since download_file blocks until it
    // has its answer.
    server_.push(reply(body_));
    std::atomic<uint32_t> counter{0};
    auto path = whisper::download_file(source("/ok"), counter);
    ASSERT_TRUE(path.has_value()) << path.error().joined();
    EXPECT_EQ(*path, target_);
    std::ifstream f(target_, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), body_);
    EXPECT_FALSE(fs::exists(whisper::part_path(target_)));
    EXPECT_LE(counter.load(), 990u);

    // A complete file is returned at once: no request, counter untouched.
    counter = 7;
    // No second reply is queued: this call has to be served from the finished file.
    ASSERT_TRUE(whisper::download_file(source("/ok"), counter).has_value());
    EXPECT_EQ(requests_for("/ok"), 1);
    EXPECT_EQ(counter.load(), 7u);
}

TEST_F(ModelDownload, FailuresLeaveNoFile) {
    struct Case {
        const char* path;
        test_support::HttpReply reply;
        const char* contains;
    };
    std::string wrong = body_;
    // Flips one bit (the y at index 100 becomes an x). The length stays right, so only the hash
    // can tell.
    wrong[100] ^= 1;
    auto torn = reply(body_.substr(0, 2000));
    // Announces 5000 bytes while the body holds 2000, so the connection ends before the promised
    // length.
    torn.content_length = body_.size();
    // The paths differ so that a failing check names its case. The last reply is twice the body,
    // 10,000 bytes: complete as a transfer, yet not the expected file.
    const Case cases[] = {
        {"/missing", reply("gone", 404), ": the server answered HTTP 404"},
        {"/torn", torn, ": the download was cut short"},
        {"/wrong", reply(wrong), "damaged download"},
        {"/long", reply(body_ + body_), "damaged download"},
    };
    for (const auto& c : cases) {
        server_.push(c.reply);
        std::atomic<uint32_t> counter{0};
        auto r = whisper::download_file(source(c.path), counter);
        ASSERT_FALSE(r.has_value()) << c.path;
        const std::string msg = r.error().joined();
        EXPECT_TRUE(msg.starts_with("couldn't download the Whisper test model: ")) << msg;
        EXPECT_NE(msg.find(c.contains), std::string::npos) << msg;
        expect_nothing_left();
    }
}

// Without a network, or a server to reach, the failure is one line in the
// program's words, however often curl tried.
TEST_F(ModelDownload, OfflineSaysSoInOneLine) {
    struct Case {
        std::string url;
        const char* says;
    };
    // Both texts are compared in full below, so an extra line of curl output, or a repeated one,
    // fails the test.
    const Case cases[] = {
        // A name that never resolves, as on a machine without a network.
        {"https://vellamor-model.invalid/ggml-test.bin", "couldn't download the Whisper test model: no network"},
        // A port that was just free: nothing listens on it.
        {"http://127.0.0.1:" + std::to_string(test_support::HttpServer::closed_port()) + "/x",
         "couldn't download the Whisper test model: couldn't connect to the server"},
    };
    for (const auto& c : cases) {
        auto src = source("/x");
        // Only the address changes; target and hash stay those of the fixture, so
        // expect_nothing_left() still looks in the right place.
        src.url = c.url;
        src.retries = 1;  // a retried failure still reads as one line
        std::atomic<uint32_t> counter{0};
        auto r = whisper::download_file(src, counter);
        ASSERT_FALSE(r.has_value()) << c.url;
        EXPECT_EQ(r.error().joined(), c.says);
        expect_nothing_left();
    }
}

// A server that takes the request and never answers, or sends a byte now
// and then, ends the download at the low-speed limit, leaving no part file.
TEST_F(ModelDownload, StallingServersMeetTheLowSpeedLimit) {
    auto trickle = reply(body_);
    trickle.act = test_support::HttpReply::Act::Trickle;
    // At a byte every 400 ms the 5000 bytes would take 2000 s. Data keeps arriving, so a limit on
    // idle time would not end this one; a limit on speed does.
    trickle.every = std::chrono::milliseconds(400);
    for (auto r : {test_support::misbehave(test_support::HttpReply::Act::Silent), trickle}) {
        server_.push(r);
        auto src = source("/slow");
        // Two seconds keep the test short, and without retries each server stalls the download
        // just once.
        src.low_speed_seconds = 2;
        src.retries = 0;
        std::atomic<uint32_t> counter{0};
        const auto t0 = std::chrono::steady_clock::now();
        auto got = whisper::download_file(src, counter);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().joined(), "couldn't download the Whisper test model: the download timed out");
        // A generous bound: it shows that the limit ended the transfer and leaves room for a busy
        // machine.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
        expect_nothing_left();
    }
}

TEST(SpeechModelFailures, CurlExitCodesInTheProgramsWords) {
    struct Case {
        int code;
        const char* err;
        const char* says;
    };
    // Codes 6, 28 and 60 get fixed wording, while 22 takes the HTTP status out of curl's message.
    // An unknown code falls back to the last line of the output, and to the bare number when there
    // is no output.
    const Case cases[] = {
        {6, "curl: (6) Could not resolve host: huggingface.co\ncurl: (6) Could not resolve host: huggingface.co\n",
         "no network"},
        {28, "curl: (28) Operation too slow. Less than 1000 bytes/sec transferred the last 30 seconds\n",
         "the download timed out"},
        {22, "curl: (22) The requested URL returned error: 503\n", "the server answered HTTP 503"},
        {60, "curl: (60) SSL certificate problem\n", "a secure connection couldn't be made"},
        {99, "curl: (99) first\ncurl: (99) something else\n", "curl: (99) something else"},
        {99, "", "curl exited with status 99"},
    };
    for (const auto& c : cases) EXPECT_EQ(whisper::curl_failure(c.code, c.err), c.says) << c.code;
}

TEST_F(ModelDownload, PlainHttpElsewhereIsRefusedBeforeCurl) {
    auto src = source("/ok");
    // If curl were asked for this name, the lookup would fail and the message would say "no
    // network"; the https message therefore shows that the address was checked first.
    src.url = "http://example.invalid/ggml-test.bin";
    std::atomic<uint32_t> counter{0};
    auto r = whisper::download_file(src, counter);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().joined(),
              "couldn't download the Whisper test model: http://example.invalid/ggml-test.bin is not an https address");
    // Refused before anything was made: not even the folder.
    EXPECT_FALSE(fs::exists(target_.parent_path()));
}

TEST_F(ModelDownload, OneDownloadPerModelAtATime) {
    // The first request is held until both callers have started; the second
    // caller waits on the lock and then finds the finished file.
    auto held = reply(body_);
    held.act = test_support::HttpReply::Act::Held;
    server_.push(held);
    std::atomic<uint32_t> c1{0}, c2{0};
    // Both start as failures, so a thread that never stored its result can't pass for a success.
    util::Result<fs::path> r1 = util::fail("not run"), r2 = util::fail("not run");
    // Each thread writes only its own result and counter, and the test reads the results after the
    // joins. Either thread may get the lock first; the checks below hold both ways.
    std::thread t1([&] { r1 = whisper::download_file(source("/ok"), c1); });
    std::thread t2([&] { r2 = whisper::download_file(source("/ok"), c2); });
    // Wait until the first request has reached the server, then let it go. (The
    // server answers one connection at a time: a second download would be
    // counted after the first.)
    ASSERT_TRUE(server_.wait_requests(1));
    server_.release();
    t1.join();
    t2.join();
    ASSERT_TRUE(r1.has_value()) << r1.error().joined();
    ASSERT_TRUE(r2.has_value()) << r2.error().joined();
    // One request for two successes: the later caller got its path from the finished file.
    EXPECT_EQ(requests_for("/ok"), 1);
    EXPECT_FALSE(fs::exists(whisper::part_path(target_)));
}

}  // namespace
