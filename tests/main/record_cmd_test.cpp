// `vellamor record` without a display or a sound server: the test pattern
// recorded for a given time, stopped by a signal, killed and recovered, and a
// named package that is never deleted by a failed start.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <regex>

#include "media/fragments.h"
#include "media/media_tools.h"
#include "platform/clock.h"
#include "project/json_file.h"
#include "project/recording.h"
#include "recorder/journal.h"
#include "run_binary.h"

namespace {

namespace fs = std::filesystem;
using test_support::RunResult;

// No X display and no sound server reach the recorder.
const std::vector<std::string> kHeadless = {"DISPLAY=", "PULSE_SERVER=unix:/nonexistent"};

class RecordCommand : public ::testing::Test {
protected:
    // Home doubles as the working folder, so relative outputs such as "f.png" land beside out/ and
    // not inside it.
    RunResult run(const std::vector<std::string>& args) {
        return test_support::run_vellamor(args, home_.path(), home_.path(), kHeadless);
    }
    fs::path out() const { return home_.path() / "out"; }
    // The one package in out/.
    fs::path package() const {
        // directory_iterator throws if out/ does not exist, so a caller that may come too early
        // has to check that first, as wait_for_package() does. Without a package the result is an
        // empty path.
        for (const auto& e : fs::directory_iterator(out()))
            if (e.path().extension() == ".vellamor") return e.path();
        return {};
    }
    // Starts `record` in the background.
    test_support::Started start(const std::vector<std::string>& args) {
        return test_support::start_vellamor(args, home_.path(), home_.path(), io_.path(), kHeadless);
    }
    // The screen movie's first frame on the host clock, once the journal has it (30 s at most).
    std::optional<double> wait_for_t0(const fs::path& pkg) {
        const double until = platform::host_seconds() + 30;
        while (platform::host_seconds() < until) {
            // A journal that cannot be read yet, or has no first frame yet, only means another
            // round 50 ms later.
            if (auto s = recorder::read_journal(project::Package(pkg).rec(recorder::kJournalName)); s && s->t0)
                return s->t0;
            platform::sleep_until(platform::host_seconds() + 0.05);
        }
        return std::nullopt;
    }
    fs::path wait_for_package() {
        // The recorder creates out/ itself, so both the folder and the package may be missing at
        // first. After 30 s the result is an empty path, which the callers assert against.
        const double until = platform::host_seconds() + 30;
        while (platform::host_seconds() < until) {
            if (fs::exists(out()) && !package().empty()) return package();
            platform::sleep_until(platform::host_seconds() + 0.05);
        }
        return {};
    }
    static double movie_seconds(const fs::path& movie) {
        // Length of the first stream in seconds, parsed from ffprobe's text. A movie without
        // streams counts as 0, so the length checks fail on it.
        auto s = mediatest::probe_streams(movie);
        return s.empty() ? 0 : std::stod(s[0]["duration"]);
    }

    // io_ is apart from home_, so the files that hold a background run's output never mix with
    // what the program writes.
    test_support::TempDir home_, io_;
};

TEST_F(RecordCommand, APatternRecordingPrintsItsSummaryAndOpens) {
    auto r = run({"record", "--pattern", "--fps", "30", "--duration", "5", "--dir", out().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path pkg = package();
    EXPECT_NE(r.err.find("vellamor: recording to " + pkg.string() + " (Ctrl-C to stop)\n"), std::string::npos)
        << r.err;
    // regex_match covers the whole of stdout, so nothing else may be printed. The length may read
    // 5.0 or 5.1 s, in step with the 5000 to 5100 ms allowed for meta.json below, and the first
    // group captures the package path.
    const std::regex summary(R"(^(.+\.vellamor) \(5\.[01] s, 2880x1800, 0 mouse events, 0 keys, 0 cursors, 0 zooms\)\n$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, summary)) << r.out;
    EXPECT_EQ(m[1].str(), pkg.string());

    const project::Package p(pkg);
    auto meta = project::read_json<project::recording::RecordingMeta>(p.rec("meta.json"));
    ASSERT_TRUE(meta);
    EXPECT_GE(meta->duration_ms, 5000);
    EXPECT_LE(meta->duration_ms, 5100);
    EXPECT_FALSE(meta->system_audio);  // the pattern is recorded without its tone
    auto streams = mediatest::probe_streams(p.rec("screen.mov"));
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["codec_name"], "h264");
    EXPECT_EQ(streams[0]["width"], "2880");
    EXPECT_EQ(streams[0]["height"], "1800");
    // The movie may run up to 350 ms past the length in meta.json, but may not end before it
    // beyond rounding.
    const double over_ms = movie_seconds(p.rec("screen.mov")) * 1000 - meta->duration_ms;
    EXPECT_GE(over_ms, -1);  // ffprobe prints microseconds
    EXPECT_LE(over_ms, 350);
    // A journal exists only while a recording is unfinished, so a normal end must remove it.
    EXPECT_FALSE(fs::exists(p.rec(recorder::kJournalName)));
    EXPECT_TRUE(fs::exists(p.project_path()));

    auto frame = run({"frame", pkg.string(), "-t", "2.5", "--height", "180", "-o", "f.png"});
    EXPECT_EQ(frame.status, 0) << frame.err;
    auto exported = run({"export", pkg.string(), "--height", "180", "-o", "e.mp4"});
    EXPECT_EQ(exported.status, 0) << exported.err;
}

TEST_F(RecordCommand, TermAndHangupStopLikeCtrlC) {
    for (int sig : {SIGTERM, SIGHUP}) {
        // Each signal starts with an empty out/, since package() returns the first package it
        // finds and could pick the one from the round before.
        fs::remove_all(out());
        // Without --duration only the signal can end this recording.
        auto st = start({"record", "--pattern", "--fps", "10", "--dir", out().string()});
        ASSERT_GT(st.pid, 0);
        const fs::path pkg = wait_for_package();
        ASSERT_FALSE(pkg.empty());
        // Waits for a first frame and then another second, so the signal meets a running recording
        // with something to save, not one still starting up.
        ASSERT_TRUE(wait_for_t0(pkg));
        platform::sleep_until(platform::host_seconds() + 1.0);
        ::kill(st.pid, sig);
        auto r = test_support::wait_vellamor(st);
        EXPECT_EQ(r.status, 0) << sig << ": " << r.err;
        EXPECT_NE(r.out.find(pkg.string() + " ("), std::string::npos) << sig << ": " << r.out;
        EXPECT_TRUE(fs::exists(project::Package(pkg).rec("meta.json"))) << sig;
    }
}

TEST_F(RecordCommand, AKilledRecordingLosesAtMostTwoSeconds) {
    auto st = start({"record", "--pattern", "--fps", "30", "--dir", out().string()});
    ASSERT_GT(st.pid, 0);
    const fs::path pkg = wait_for_package();
    ASSERT_FALSE(pkg.empty());
    const auto t0 = wait_for_t0(pkg);
    ASSERT_TRUE(t0);
    // Counted from the first frame and not from the start of the process, so a slow start does not
    // shorten the recording.
    platform::sleep_until(*t0 + 10.0);
    ::kill(st.pid, SIGKILL);
    // Taken after the kill, so it can only be a little longer than what was recorded. That makes
    // it a valid upper bound below.
    const double recorded = platform::host_seconds() - *t0;
    test_support::wait_vellamor(st);
    const project::Package p(pkg);
    // SIGKILL cannot be caught, so the recorder had no chance to finish. The meta.json read
    // further down is therefore the work of the recovery.
    EXPECT_FALSE(fs::exists(p.rec("meta.json")));

    // Opening the package finishes it.
    auto frame = run({"frame", pkg.string(), "-t", "5", "--height", "180", "-o", "f.png"});
    ASSERT_EQ(frame.status, 0) << frame.err;
    EXPECT_FALSE(fs::exists(p.rec(recorder::kJournalName)));
    // Decodes the whole movie and discards the result. With -xerror ffmpeg fails on an error
    // instead of carrying on, so a torn end would show in the exit status.
    auto [rc, decoded] = mediatest::run(
        {"ffmpeg", "-v", "error", "-xerror", "-i", p.rec("screen.mov").string(), "-f", "null", "-"});
    EXPECT_EQ(rc, 0);
    auto meta = project::read_json<project::recording::RecordingMeta>(p.rec("meta.json"));
    ASSERT_TRUE(meta);
    // A kill measured at 10.02 s must leave between 8020 and 10020 ms.
    EXPECT_GE(meta->duration_ms, (recorded - 2.0) * 1000) << recorded;
    EXPECT_LE(meta->duration_ms, recorded * 1000);
    // 34 ms is one frame at 30 fps (33.3 ms) rounded up: the recovered length has to describe the
    // movie as it was cut.
    EXPECT_NEAR(movie_seconds(p.rec("screen.mov")) * 1000, meta->duration_ms, 34);
    auto exported = run({"export", pkg.string(), "--height", "180", "-o", "e.mp4"});
    EXPECT_EQ(exported.status, 0) << exported.err;
}

TEST_F(RecordCommand, AFailedStartNeverDeletesAnExistingPackage) {
    const fs::path keep = out() / "Keep.vellamor";
    // An older package whose movie is plain text: any rewrite, truncation or deletion shows when
    // the contents are compared after the failed start.
    fs::create_directories(keep / "recording");
    std::ofstream(keep / "recording" / "screen.mov") << "an older take";
    std::ofstream(keep / "project.json") << "{}";
    auto r = run({"record", "--pattern", "--name", "Keep", "--duration", "1", "--dir", out().string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("screen.mov already exists"), std::string::npos) << r.err;
    EXPECT_EQ(test_support::slurp(keep / "recording" / "screen.mov"), "an older take");
    EXPECT_EQ(test_support::slurp(keep / "project.json"), "{}");
    // The failed start must not leave a journal either, or the old package would look like a
    // recording to be recovered.
    EXPECT_FALSE(fs::exists(keep / "recording" / recorder::kJournalName));

    auto none = run({"record", "--device", "studio ipad", "--dir", out().string()});
    EXPECT_EQ(none.status, 1);
    // Compares all of stderr, so the refusal must be the only thing printed.
    EXPECT_EQ(none.err, "Error: no phone or tablet matches \"studio ipad\": none can be recorded on this system\n");
}

TEST_F(RecordCommand, TwoRecordersIntoOneNameLeaveOneWholePackage) {
    const fs::path pkg = out() / "Same.vellamor";
    // Which process wins depends on timing, so the race is run three times, each from an empty
    // folder.
    for (int trial = 0; trial < 3; ++trial) {
        fs::remove_all(out());
        const std::vector<std::string> args = {"record", "--pattern", "--fps", "10", "--duration", "1",
                                               "--name",  "Same",      "--dir", out().string()};
        // The second process needs an output folder of its own, or the two would write their
        // messages to the same files.
        test_support::TempDir io2;
        auto a = start(args);
        auto b = test_support::start_vellamor(args, home_.path(), home_.path(), io2.path(), kHeadless);
        auto ra = test_support::wait_vellamor(a), rb = test_support::wait_vellamor(b);
        // If both fail, won is rb and the next assertion stops the test. If both succeed, lost is
        // rb with status 0 and its check fails.
        const RunResult& won = ra.status == 0 ? ra : rb;
        const RunResult& lost = ra.status == 0 ? rb : ra;
        ASSERT_EQ(won.status, 0) << trial << ": " << ra.err << rb.err;
        EXPECT_EQ(lost.status, 1) << trial << ": " << lost.err;
        EXPECT_EQ(lost.err, "Error: another recording is using " + pkg.string() + "\n") << trial;
        EXPECT_NE(won.out.find(pkg.string() + " ("), std::string::npos) << trial << ": " << won.out;

        // The winner's package is whole: nothing of it deleted, its movie plays.
        std::vector<std::string> names;
        // Lists everything in out/, so a leftover of the loser under another name would be noticed
        // too.
        for (const auto& e : fs::directory_iterator(out())) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"Same.vellamor"}) << trial;
        const project::Package p(pkg);
        for (const char* file : {"meta.json", "mouse.json", "keys.json", "cursors.json", "screen.mov"})
            EXPECT_TRUE(fs::exists(p.rec(file))) << trial << " " << file;
        EXPECT_TRUE(fs::exists(p.project_path())) << trial;
        EXPECT_FALSE(fs::exists(p.rec(recorder::kJournalName))) << trial;
        auto [rc, decoded] = mediatest::run(
            {"ffmpeg", "-v", "error", "-xerror", "-i", p.rec("screen.mov").string(), "-f", "null", "-"});
        EXPECT_EQ(rc, 0) << trial << ": " << decoded;
        EXPECT_EQ(mediatest::probe_streams(p.rec("screen.mov")).size(), 1u) << trial;
    }
}

// True once the movie holds its first second as a whole fragment (read from
// a copy, which is cut): the first frame has a fragment of its own, the
// next one closes a second later.
bool has_first_second(const fs::path& movie, const fs::path& scratch) {
    // The movie may not exist yet while the recorder starts. The error code turns that into false,
    // and the caller tries again.
    std::error_code ec;
    fs::copy_file(movie, scratch, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    auto cut = media::cut_torn_fragment(scratch);
    return cut && cut->fragments >= 2;
}

TEST_F(RecordCommand, AKillRightAfterTheFirstFragmentKeepsIt) {
    auto st = start({"record", "--pattern", "--fps", "30", "--dir", out().string()});
    ASSERT_GT(st.pid, 0);
    const fs::path pkg = wait_for_package();
    ASSERT_FALSE(pkg.empty());
    const project::Package p(pkg);
    const double until = platform::host_seconds() + 60;
    bool whole = false;
    // Checks the movie before the clock, so whole holds the latest answer when the loop ends. The
    // 10 ms pause keeps the kill close behind the moment the second fragment appears.
    while (!(whole = has_first_second(p.rec("screen.mov"), io_.path() / "copy.mov")) &&
           platform::host_seconds() < until)
        platform::sleep_until(platform::host_seconds() + 0.01);
    ::kill(st.pid, SIGKILL);
    test_support::wait_vellamor(st);
    ASSERT_TRUE(whole);

    auto frame = run({"frame", pkg.string(), "-t", "0.5", "--height", "180", "-o", "f.png"});
    ASSERT_EQ(frame.status, 0) << frame.err;
    auto meta = project::read_json<project::recording::RecordingMeta>(p.rec("meta.json"));
    ASSERT_TRUE(meta);
    // The fragments kept cover about one second; 900 ms leaves a tenth for timing. The frame asked
    // for above, at 0.5 s, lies well inside.
    EXPECT_GE(meta->duration_ms, 900);
    EXPECT_FALSE(fs::exists(p.rec(recorder::kJournalName)));
}

TEST_F(RecordCommand, NamesThatLeaveTheFolderOrHideThePackageAreRefused) {
    // One level below out(), so that "../escape" would land in out/ itself, where the last check
    // of this test sees it.
    const fs::path inner = out() / "inner";
    for (const std::string name : {"../escape", "", "sub/dir"}) {
        auto r = run({"record", "--pattern", "--duration", "1", "--name", name, "--dir", inner.string()});
        EXPECT_EQ(r.status, 1) << name;
        // {:?} prints the name quoted and escaped, so the empty name appears as "" instead of
        // vanishing from the message.
        EXPECT_EQ(r.err, fmt::format("Error: refusing the package name {:?}: a name must not be empty, \".\" or "
                                     "\"..\", nor hold \"/\"\n",
                                     name))
            << name;
    }
    // The refusal has to come before any folder is made: not even the one given with --dir may
    // exist.
    EXPECT_FALSE(fs::exists(out()));
}

}  // namespace
