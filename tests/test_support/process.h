// Child processes for tests: start a program without a shell, with extra
// environment entries, and end it by its process id. A child started here
// also receives SIGTERM when the test process dies, so a crashed test leaves
// no server behind.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace test_support {

// The current environment with `extra` entries ("NAME=value") replacing or
// adding variables.
inline std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> out;
    auto name_of = [](const std::string& e) { return e.substr(0, e.find('=') + 1); };
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        bool replaced = false;
        for (const auto& x : extra)
            if (name_of(x) == name_of(entry)) replaced = true;
        if (!replaced) out.push_back(std::move(entry));
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

namespace detail {

// Everything the child needs, prepared before fork (nothing after fork may allocate).
struct Exec {
    std::vector<std::string> argv_s, env_s;
    std::vector<char*> argv, envp;
    Exec(const std::vector<std::string>& args, const std::vector<std::string>& env)
        : argv_s(args), env_s(merged_environment(env)) {
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_s) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

// Waits for `pid` for at most `limit`; true when it was reaped (status in *ws).
inline bool wait_for(pid_t pid, std::chrono::milliseconds limit, int* ws) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t r = waitpid(pid, ws, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) return true;  // not our child any more
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace detail

// A running child process. Ends it (SIGTERM, then SIGKILL after 5 s) when
// dropped unless it has ended already.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& o) noexcept : pid_(std::exchange(o.pid_, -1)), status_(o.status_) {}
    Child& operator=(Child&& o) noexcept {
        if (this != &o) {
            stop();
            pid_ = std::exchange(o.pid_, -1);
            status_ = o.status_;
        }
        return *this;
    }
    ~Child() { stop(); }

    // Starts `args` (args[0] is looked up in PATH) with `env` added to the
    // environment. `out_fd`/`err_fd` become its standard output and error
    // (-1: /dev/null); `keep_fd` stays open in the child (-1: none); `in_fd`
    // becomes its standard input (-1: /dev/null).
    static Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                       int out_fd = -1, int err_fd = -1, int keep_fd = -1, int in_fd = -1) {
        detail::Exec ex(args, env);
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            setpgid(0, 0);  // signals meant for the test's terminal stay with the test
            const int null = open("/dev/null", O_RDWR);
            dup2(in_fd >= 0 ? in_fd : null, 0);
            dup2(out_fd >= 0 ? out_fd : null, 1);
            dup2(err_fd >= 0 ? err_fd : null, 2);
            if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
            execvpe(ex.argv[0], ex.argv.data(), ex.envp.data());
            _exit(127);
        }
        Child c;
        c.pid_ = pid;
        return c;
    }

    pid_t pid() const { return pid_; }
    // Whether the process still runs (reaps it when it has ended).
    bool running() {
        if (pid_ <= 0) return false;
        int ws = 0;
        const pid_t r = waitpid(pid_, &ws, WNOHANG);
        if (r == 0) return true;
        if (r == pid_) status_ = ws;
        pid_ = -1;
        return false;
    }
    // Waits at most `limit` for the process to end by itself; its wait status or none.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        if (pid_ <= 0) return status_;
        int ws = 0;
        if (!detail::wait_for(pid_, limit, &ws)) return std::nullopt;
        pid_ = -1;
        status_ = ws;
        return ws;
    }
    // Sends `sig` and waits for the end; escalates to SIGKILL after `grace`.
    void stop(int sig = SIGTERM, std::chrono::milliseconds grace = std::chrono::seconds(5)) {
        if (pid_ <= 0) return;
        kill(pid_, sig);
        int ws = 0;
        if (!detail::wait_for(pid_, grace, &ws)) {
            kill(pid_, SIGKILL);
            detail::wait_for(pid_, std::chrono::seconds(30), &ws);
        }
        status_ = ws;
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
};

struct ProgramOutput {
    int status = -1;  // exit status; -1 when it did not exit normally or timed out
    std::string out;
    std::string err;
};

// Runs a program to its end (at most `limit`, then it is killed), with `env`
// added to the environment, and collects both output streams.
inline ProgramOutput run_program(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                                 std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    ProgramOutput r;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return r;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return r;
    }
    Child c = Child::spawn(args, env, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (poll(fds, 2, int(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, std::size_t(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    close(out[0]);
    close(err[0]);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (auto ws = c.wait(std::max(left, std::chrono::milliseconds(0)))) {
        if (WIFEXITED(*ws)) r.status = WEXITSTATUS(*ws);
    } else {
        c.stop(SIGKILL);
    }
    return r;
}

}  // namespace test_support
