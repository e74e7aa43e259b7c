/*
 * Runs small standard command-line tools as child processes and checks arguments, exit status,
 * time limit and output limit. The tools must be installed where a bare program name is looked up.
 */
#include "util/process.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(Process, RunsWithArgumentsAndCollectsStandardOutput) {
    auto r = util::process::run({"printf", "%s|%s", "a b", "$HOME;"}, 10s);
    ASSERT_TRUE(r) << r.error().joined();
    EXPECT_EQ(r->status, 0);
    EXPECT_EQ(r->out, "a b|$HOME;");  // nothing is interpreted by a shell
    // A non-zero exit still counts as a completed run: the result holds a value, with the code in
    // status.
    auto f = util::process::run({"false"}, 10s);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->status, 1);
}

TEST(Process, AMissingProgramAndAHangingOneFail) {
    auto missing = util::process::run({"vellamor-no-such-program"}, 10s);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "vellamor-no-such-program");
    auto slow = util::process::run({"sleep", "30"}, 200ms);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().message(), "sleep did not answer within 0.2 s");
    EXPECT_FALSE(util::process::spawn_detached({"vellamor-no-such-program"}));
    EXPECT_TRUE(util::process::spawn_detached({"true"}));
}

TEST(Process, OutputBeyondTheLimitIsDropped) {
    // Status 0 matters as much as the size: head must get all 100000 bytes out although only 1000
    // are kept. Closing the pipe early could end it with a broken pipe.
    auto r = util::process::run({"head", "-c", "100000", "/dev/zero"}, 10s, 1000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out.size(), 1000u);
    EXPECT_EQ(r->status, 0);
}

}  // namespace
