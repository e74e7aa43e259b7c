// Several processes saving one package at once (the editor's autosave beside
// a command line) with a reader watching: no save fails and the reader only
// ever sees a whole project.json.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "project/json_file.h"
#include "project/new_project.h"
#include "project/project.h"
#include "test_support/temp_dir.h"

// POSIX leaves declaring this variable to the program; the test copies it to build each child's
// environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using project::model::Project;

// When this variable is set, the test body acts as a writer; its value is the package path, a
// colon and the writer's number.
constexpr const char* kRoleVar = "VELLAMOR_TEST_SAVER";
constexpr int kWriters = 3;
constexpr int kSavesEach = 300;

// A project large enough that a torn or partial file would not parse.
Project big_project(int writer, int round) {
    Project p;
    p.name = "writer " + std::to_string(writer) + " round " + std::to_string(round);
    p.timeline.masks.resize(40);
    for (std::size_t i = 0; i < p.timeline.masks.size(); ++i) p.timeline.masks[i].id = i + 1;
    return p;
}

// The writer's side, run in a child process: saves the package many times.
int run_writer(const std::string& role) {
    // The last colon is the separator, because the path may contain colons itself.
    const auto colon = role.rfind(':');
    const fs::path pkg = role.substr(0, colon);
    const int writer = std::atoi(role.c_str() + colon + 1);
    int failed = 0;
    for (int i = 0; i < kSavesEach; ++i)
        if (!project::Package(pkg).save_project(big_project(writer, i))) ++failed;
    return failed;
}

TEST(ConcurrentSaves, ThreeWritersAndAReaderSeeOnlyWholeFiles) {
    // The children run this same test, so this check has to come before the spawning loop;
    // otherwise each child would start children of its own.
    if (const char* role = std::getenv(kRoleVar)) {
        const int failed = run_writer(role);
        EXPECT_EQ(failed, 0);
        return;
    }
    test_support::TempDir dir;
    const project::Package pkg(dir.path() / "Shared.vellamor");
    fs::create_directories(pkg.path());
    // A first save before any writer starts, so that the reader finds a project even on its
    // earliest load.
    ASSERT_TRUE(pkg.save_project(big_project(0, -1)));

    std::vector<pid_t> pids;
    for (int w = 1; w <= kWriters; ++w) {
        const std::string role = fmt::format("{}=", kRoleVar);
        std::vector<std::string> env_s{fmt::format("{}{}:{}", role, pkg.path().string(), w)};
        // Any inherited setting of the variable is dropped, so the child sees only the one built
        // above. The prefix includes "=", which keeps longer names that merely begin the same.
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with(role)) env_s.emplace_back(*e);
        std::vector<char*> envp;
        // The pointers are taken only once env_s is complete, since growing the vector could move
        // the strings they point into.
        for (auto& e : env_s) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = "/proc/self/exe", filter = "--gtest_filter=ConcurrentSaves.*";
        char* argv[] = {exe.data(), filter.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Hides the child's test report on standard output; its standard error stays connected.
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ASSERT_EQ(rc, 0);
        pids.push_back(pid);
    }

    // Read while any writer runs.
    int reads = 0, bad_reads = 0;
    std::string first_bad;
    std::vector<int> statuses;
    while (statuses.size() < pids.size()) {
        auto p = pkg.load_project();
        ++reads;
        if (!p) {
            if (bad_reads++ == 0) first_bad = p.error().joined();
        }
        for (pid_t& pid : pids) {
            // A negative pid marks a child already reaped. It must be skipped, because waitpid(-1)
            // would wait for any child.
            if (pid < 0) continue;
            int ws = 0;
            if (::waitpid(pid, &ws, WNOHANG) == pid) {
                // A writer killed by a signal counts as -1, so it fails the check for zero below.
                statuses.push_back(WIFEXITED(ws) ? WEXITSTATUS(ws) : -1);
                pid = -1;
            }
        }
    }
    for (int st : statuses) EXPECT_EQ(st, 0) << "a writer had a failed save";
    EXPECT_EQ(bad_reads, 0) << "of " << reads << " reads; first: " << first_bad;
    EXPECT_GT(reads, 1);

    // One whole project at the end, and nothing left beside it.
    auto last = pkg.load_project();
    ASSERT_TRUE(last) << last.error().joined();
    // Which writer finishes last is left open, but the last save of each one is round 299, so the
    // surviving file must carry that number.
    EXPECT_TRUE(last->name.ends_with("round " + std::to_string(kSavesEach - 1))) << last->name;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(pkg.path())) names.push_back(e.path().filename().string());
    // Finding only project.json also shows that no temporary file stayed behind.
    EXPECT_EQ(names, std::vector<std::string>{"project.json"});
}

}  // namespace
