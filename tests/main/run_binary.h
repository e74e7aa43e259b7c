// Runs the built `vellamor` program with a private HOME and collects its
// exit status and both output streams.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support/temp_dir.h"

extern char** environ;

namespace test_support {

struct RunResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A started program: its process id and where its output streams go.
struct Started {
    pid_t pid = -1;
    std::filesystem::path out_path, err_path;
};

// `env` entries ("NAME=value") replace or add variables; HOME is always set
// to `home` and the XDG folder variables are left out unless `env` sets them. The program runs in `cwd`; its streams go to files in `io`.
inline Started start_vellamor(const std::vector<std::string>& args, const std::filesystem::path& home,
                              const std::filesystem::path& cwd, const std::filesystem::path& io,
                              const std::vector<std::string>& env = {}) {
    Started st;
    st.out_path = io / "out";
    st.err_path = io / "err";

    std::vector<std::string> argv_s{VELLAMOR_BINARY};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_s;
    auto overridden = [&](const std::string& entry) {
        auto name = entry.substr(0, entry.find('=') + 1);
        if (name == "HOME=" || name == "XDG_CONFIG_HOME=" || name == "XDG_DATA_HOME=" ||
            name == "XDG_STATE_HOME=" || name == "XDG_CACHE_HOME=" || name == "XDG_VIDEOS_DIR=")
            return true;
        for (const auto& e : env)
            if (e.substr(0, e.find('=') + 1) == name) return true;
        return false;
    };
    for (char** e = environ; *e; ++e)
        if (!overridden(*e)) env_s.emplace_back(*e);
    env_s.push_back("HOME=" + home.string());
    env_s.insert(env_s.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, st.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, st.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    if (posix_spawn(&st.pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) st.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return st;
}

// Waits for a started program to end.
inline RunResult wait_vellamor(const Started& st) {
    RunResult r;
    if (st.pid > 0) {
        int ws = 0;
        while (waitpid(st.pid, &ws, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    }
    r.out = slurp(st.out_path);
    r.err = slurp(st.err_path);
    return r;
}

inline RunResult run_vellamor(const std::vector<std::string>& args, const std::filesystem::path& home,
                              const std::filesystem::path& cwd, const std::vector<std::string>& env = {}) {
    TempDir io;
    return wait_vellamor(start_vellamor(args, home, cwd, io.path(), env));
}

}  // namespace test_support
