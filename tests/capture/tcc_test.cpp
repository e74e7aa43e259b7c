// The permission answers: their names, the key-log opt-in kept in a private
// file, and the sound server's answer for the microphone.
#include "capture/tcc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "test_support/pulse.h"
#include "test_support/temp_dir.h"

namespace {

using capture::tcc::Status;

TEST(Tcc, StatusNames) {
    EXPECT_EQ(capture::tcc::name(Status::Granted), "Granted");
    EXPECT_EQ(capture::tcc::name(Status::Denied), "Denied");
    EXPECT_EQ(capture::tcc::name(Status::NotDetermined), "NotDetermined");
    EXPECT_EQ(capture::tcc::name(Status::Restricted), "Restricted");
}

TEST(Tcc, TheKeyLogAnswerIsAskedAndKeptPrivately) {
    struct Case {
        std::string typed;
        Status kept;
    };
    const std::vector<Case> cases = {
        {"y\n", Status::Granted}, {"yes\n", Status::Granted}, {"YES\n", Status::Granted},
        {"n\n", Status::Denied},  {"\n", Status::Denied},     {"", Status::Denied},
        {"maybe\n", Status::Denied},
    };
    for (const auto& c : cases) {
        // A new home for each case, so no earlier answer is found and the status starts as
        // NotDetermined.
        test_support::TempHome home;
        EXPECT_EQ(capture::tcc::input_monitoring(), Status::NotDetermined);
        std::istringstream in(c.typed);
        std::ostringstream out;
        ASSERT_TRUE(capture::tcc::ask_input_monitoring(in, out));
        // The capital N marks no as the default, which is why an empty line and the end of input
        // both count as Denied.
        EXPECT_NE(out.str().find("[y/N]"), std::string::npos);
        EXPECT_EQ(capture::tcc::input_monitoring(), c.kept) << c.typed;
        struct stat st {};
        ASSERT_EQ(stat(capture::tcc::input_monitoring_path().c_str(), &st), 0);
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST(Tcc, TheMicrophoneIsWhatTheSoundServerAllows) {
    {
        // The inner block ends this server before the unreachable one is tried.
        test_support::PulseServer pulse;
        ASSERT_TRUE(pulse.ok()) << pulse.error();
        EXPECT_EQ(capture::tcc::microphone(), Status::Granted);
        EXPECT_TRUE(capture::tcc::av_request_async(false).get());
    }
    test_support::TempDir dir;
    const char* old = std::getenv("PULSE_SERVER");
    // setenv may invalidate the text that getenv returned, so it is copied first; later `old`
    // serves only to tell unset from set.
    const std::string keep = old ? old : "";
    ::setenv("PULSE_SERVER", ("unix:" + (dir.path() / "none").string()).c_str(), 1);
    // Nothing listens at that path in the new directory, and a server that can't be reached counts
    // as Denied.
    EXPECT_EQ(capture::tcc::microphone(), Status::Denied);
    if (old) ::setenv("PULSE_SERVER", keep.c_str(), 1);
    else ::unsetenv("PULSE_SERVER");
}

}  // namespace
