// The clipboard owner under a private X server, read back with xclip as a
// file manager or a chat program would read it.
#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support/temp_dir.h"
#include "test_support/xserver.h"

namespace {

using namespace std::chrono_literals;
using platform::clipboard::Content;
using platform::clipboard::Owner;

// Each test gets a fresh Owner on an X server shared between tests. Owner::start is given no
// server, so display_ has to be in place before it runs. Members are destroyed in reverse order,
// which ends the owner while the display setting still holds.
class Clipboard : public ::testing::Test {
protected:
    void SetUp() override {
        auto x = test_support::XServer::shared(test_support::XServerOptions(640, 480));
        ASSERT_TRUE(x) << x.error().joined();
        x_ = *x;
        display_.emplace(*x_);
        auto o = Owner::start();
        ASSERT_TRUE(o) << o.error().joined();
        owner_ = std::move(*o);
    }
    // What a program asking for `target` gets.
    std::string paste(const std::string& target) {
        // A refused target makes xclip exit with an error, which fails the test here; a test that
        // expects a refusal runs xclip directly.
        auto r = x_->run({"xclip", "-selection", "clipboard", "-o", "-t", target}, 20s);
        EXPECT_EQ(r.status, 0) << target << ": " << r.err;
        return r.out;
    }

    test_support::XServer* x_ = nullptr;
    std::optional<test_support::ScopedDisplay> display_;
    std::unique_ptr<Owner> owner_;
};

TEST_F(Clipboard, AFileIsOfferedAsAFileAndAsText) {
    owner_->offer(Content{"file:///tmp/My%20Demo.mp4", {"file:///tmp/My%20Demo.mp4"}});
    // The offer takes effect asynchronously, so pasting before ownership is confirmed could reach
    // the previous owner.
    ASSERT_TRUE(owner_->owns(10s));

    const std::string targets = paste("TARGETS");
    for (const char* t : {"text/uri-list", "x-special/gnome-copied-files", "UTF8_STRING", "text/plain", "STRING"})
        EXPECT_NE(targets.find(t), std::string::npos) << t << " not in\n" << targets;

    // A URI list ends each line with CR LF, whereas the GNOME format starts with the word copy and
    // has no newline at the end.
    EXPECT_EQ(paste("text/uri-list"), "file:///tmp/My%20Demo.mp4\r\n");
    EXPECT_EQ(paste("x-special/gnome-copied-files"), "copy\nfile:///tmp/My%20Demo.mp4");
    EXPECT_EQ(paste("UTF8_STRING"), "file:///tmp/My%20Demo.mp4");
    EXPECT_EQ(paste("text/plain"), "file:///tmp/My%20Demo.mp4");
}

TEST_F(Clipboard, PlainTextOffersNoFileAndKeepsItsCharacters) {
    owner_->offer(Content{"Link copied — ünïcode", {}});
    ASSERT_TRUE(owner_->owns(10s));
    EXPECT_EQ(paste("TARGETS").find("text/uri-list"), std::string::npos);
    EXPECT_EQ(paste("UTF8_STRING"), "Link copied — ünïcode");
    // Latin-1 for the old STRING target: what it cannot hold becomes "?".
    EXPECT_EQ(paste("STRING"), "Link copied ? \xfc" "n\xef" "code");
    auto refused = x_->run({"xclip", "-selection", "clipboard", "-o", "-t", "text/uri-list"}, 20s);
    EXPECT_NE(refused.status, 0);
}

TEST_F(Clipboard, ALargeTextGoesOutInChunks) {
    std::string big;
    // Numbered lines make a lost, repeated or swapped chunk change the text, which a run of one
    // letter would not.
    for (int i = 0; big.size() < 3 * 1024 * 1024; ++i) big += "line " + std::to_string(i) + "\n";
    owner_->offer(Content{big, {}});
    ASSERT_TRUE(owner_->owns(10s));
    const std::string got = paste("UTF8_STRING");
    EXPECT_EQ(got.size(), big.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text.
    EXPECT_TRUE(got == big);
}

TEST_F(Clipboard, AnotherProgramTakesItAndANewOfferTakesItBack) {
    owner_->offer(Content{"ours", {}});
    ASSERT_TRUE(owner_->owns(10s));
    // xclip (in the foreground: -quiet) serves its own text until it loses the selection.
    test_support::TempDir dir;
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // xclip opens the file.
    std::ofstream(dir.path() / "theirs.txt") << "theirs";
    auto theirs = x_->spawn({"xclip", "-selection", "clipboard", "-i", "-quiet", (dir.path() / "theirs.txt").string()});
    // xclip takes the selection some time after it is spawned, so ownership is polled until it is
    // lost or 20 seconds have passed.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (owner_->owns(0ms) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(owner_->owns(0ms));
    EXPECT_EQ(paste("UTF8_STRING"), "theirs");

    owner_->offer(Content{"ours again", {"file:///x"}});
    ASSERT_TRUE(owner_->owns(10s));
    EXPECT_EQ(paste("text/uri-list"), "file:///x\r\n");
}

}  // namespace
