// What `vellamor export` leaves at its output when it is refused, cancelled
// by a signal, or runs out of disk space: the earlier file, byte for byte,
// and no temporary file beside it.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "main/run_binary.h"
#include "test_support/run_command.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::slurp;
using test_support::TempDir;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ExportOutput : public ::testing::Test {
protected:
    test_support::RunResult run(const std::vector<std::string>& args) {
        return test_support::run_vellamor(args, home_.path(), work_.path());
    }
    // A small synthetic package "S" in the work folder.
    void synth(double seconds) {
        auto r = run({"synth", "S", "--duration", fmt::format("{}", seconds), "--width", "320", "--height", "200",
                      "--tone", "440"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const fs::path& work() const { return work_.path(); }

    TempDir home_;
    TempDir work_;
};

TEST_F(ExportOutput, AnOutputInsideThePackageIsRefused) {
    synth(1);
    const std::string project = slurp(work() / "S" / "project.json");
    const auto before = names_in(work() / "S");
    for (const std::string out : {"S/project.json", "S/anything.mp4", "S", "S/recording/new.mp4", "S/./x.gif"}) {
        auto r = run({"export", "S", "-o", out});
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_EQ(r.err, fmt::format("Error: refusing to export to {}: it lies inside the project package S\n", out));
    }
    EXPECT_EQ(slurp(work() / "S" / "project.json"), project);
    EXPECT_EQ(names_in(work() / "S"), before);
}

TEST_F(ExportOutput, ASignalHalfWayLeavesTheEarlierFile) {
    synth(10);
    const std::string earlier = "the earlier export";
    // SIGINT, SIGTERM, then two SIGINTs at once (the second ends the process
    // before the export stops by itself).
    for (int sig : {SIGINT, SIGTERM, 0}) {
        std::ofstream(work() / "out.mp4") << earlier;
        TempDir io;
        auto started = test_support::start_vellamor({"export", "S", "-o", "out.mp4", "--height", "240", "--fps", "30"},
                                                    home_.path(), work(), io.path());
        ASSERT_GT(started.pid, 0);
        // Half-way: progress above zero has been reported.
        bool running = false;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
             std::chrono::steady_clock::now() < until;) {
            const std::string err = slurp(started.err_path);
            if (err.find('%') != std::string::npos && err.find_last_not_of(" 0.%\r") != std::string::npos) {
                running = true;
                break;
            }
            if (::waitpid(started.pid, nullptr, WNOHANG) != 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(running) << slurp(started.err_path);
        ASSERT_EQ(::kill(started.pid, sig ? sig : SIGINT), 0);
        if (sig == 0) ::kill(started.pid, SIGINT);
        auto r = test_support::wait_vellamor(started);
        if (sig != 0 || r.status != -1) {
            EXPECT_EQ(r.status, 1) << sig;
            EXPECT_TRUE(r.err.ends_with("Error: export cancelled\n")) << r.err;
        }
        EXPECT_EQ(slurp(work() / "out.mp4"), earlier);
        EXPECT_EQ(names_in(work()), (std::vector<std::string>{"S", "out.mp4"}));
    }
}

// Runs a shell script in a private mount namespace (so a tmpfs mounted there
// is seen by nothing else); none when namespaces are not available here.
std::optional<std::string> in_private_mounts(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"unshare", "--user", "--map-root-user", "--mount", "sh", "-c", script, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto [rc, out] = test_support::run_command(argv);
    if (rc != 0) return std::nullopt;
    return out;
}

TEST_F(ExportOutput, AFullDiskLeavesTheEarlierFile) {
    if (!in_private_mounts("mount -t tmpfs -o size=64k tmpfs \"$1\"", {work().string()}))
        GTEST_SKIP() << "no private mount namespace here";
    synth(2);
    const std::vector<std::string> args = {"export", "S", "--height", "240", "--fps", "30", "-o"};
    auto full = args;
    full.push_back("whole.mp4");
    auto whole = run(full);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const auto size = fs::file_size(work() / "whole.mp4");

    // The disk holds the earlier file (one page) and `room` more bytes: half
    // the export fails while encoding, a page short of it fails while the
    // file is finished.
    const std::string script = R"SH(
        set -u
        mount -t tmpfs -o size=$1 tmpfs "$2" || exit 3
        printf 'earlier export' > "$2/out.mp4"
        cd "$3"
        "$4" export S --height 240 --fps 30 -o "$2/out.mp4" 2>&1 | tr '\r' '\n' | grep -v '%$'
        echo "status=$(cat "$2/out.mp4")"
        ls -A "$2"
    )SH";
    fs::create_directories(work() / "disk");
    for (uintmax_t room : {size / 2, size - 4096}) {
        const uintmax_t kib = 4 + (room + 4095) / 4096 * 4;
        auto out = in_private_mounts(script, {fmt::format("{}k", kib), (work() / "disk").string(), work().string(),
                                              VELLAMOR_BINARY});
        ASSERT_TRUE(out);
        EXPECT_NE(out->find("Error: "), std::string::npos) << *out;
        EXPECT_NE(out->find("No space left on device"), std::string::npos) << *out;
        EXPECT_TRUE(out->ends_with("status=earlier export\nout.mp4\n")) << *out;
    }
}

}  // namespace
