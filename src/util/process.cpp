#include "util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

namespace util::process {

namespace {

using Clock = std::chrono::steady_clock;

// The argument vector as exec wants it, built before fork (the child of a
// threaded process may not allocate).
struct Argv {
    std::vector<std::string> s;
    std::vector<char*> p;
    explicit Argv(const std::vector<std::string>& a) : s(a) {
        for (auto& x : s) p.push_back(x.data());
        p.push_back(nullptr);
    }
};

std::string name_of(const std::vector<std::string>& argv) {
    return argv.empty() ? std::string("(nothing)") : std::filesystem::path(argv[0]).filename().string();
}

struct Pipe {
    int r = -1, w = -1;
    bool open() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        r = fds[0];
        w = fds[1];
        return true;
    }
    void close_r() {
        if (r >= 0) ::close(r);
        r = -1;
    }
    void close_w() {
        if (w >= 0) ::close(w);
        w = -1;
    }
    ~Pipe() {
        close_r();
        close_w();
    }
};

// In a child after fork: standard input and error from /dev/null, standard
// output to `out` (or /dev/null), then exec; on failure the errno goes into
// the report pipe. Only async-signal-safe calls.
[[noreturn]] void exec_child(const Argv& a, int out, int report) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(out >= 0 ? out : null, 1);
        dup2(null, 2);
    }
    execvp(a.p[0], a.p.data());
    const int e = errno;
    [[maybe_unused]] ssize_t n = write(report, &e, sizeof e);
    _exit(127);
}

// Reads the exec report: 0 when exec succeeded (the pipe closed empty).
int exec_error(int report_r) {
    int e = 0;
    for (;;) {
        const ssize_t n = read(report_r, &e, sizeof e);
        if (n < 0 && errno == EINTR) continue;
        return n == ssize_t(sizeof e) ? e : 0;
    }
}

void reap(pid_t pid) {
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
}

// Whether the child has ended, without reaping it (its pid stays ours).
bool ended(pid_t pid) {
    siginfo_t info{};
    for (;;) {
        const int r = waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (r < 0 && errno == EINTR) continue;
        return r < 0 || info.si_pid == pid;
    }
}

}  // namespace

void Stopper::stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    if (pid_ > 0) ::kill(pid_, SIGTERM);
}

bool Stopper::stopped() const {
    std::lock_guard lock(mu_);
    return stopped_;
}

util::Result<Output> run(const std::vector<std::string>& argv, std::chrono::milliseconds limit, std::size_t max_out,
                         Stopper* stopper) {
    if (argv.empty()) return util::fail("no program to run");
    Argv a(argv);
    Pipe out, report;
    if (!out.open() || !report.open()) return util::fail(util::os_error(errno).context("starting " + name_of(argv)));
    const pid_t pid = fork();
    if (pid < 0) return util::fail(util::os_error(errno).context("starting " + name_of(argv)));
    if (pid == 0) exec_child(a, out.w, report.w);
    out.close_w();
    report.close_w();
    if (int e = exec_error(report.r)) {
        reap(pid);
        return util::fail(util::Error(util::errno_text(e)).context(name_of(argv)));
    }
    if (stopper) {
        std::lock_guard lock(stopper->mu_);
        stopper->pid_ = pid;
        if (stopper->stopped_) ::kill(pid, SIGTERM);
    }
    // The stopper lets go of the pid before the child is reaped, so it never
    // signals a process that took the number over.
    auto release = [&] {
        if (!stopper) return;
        std::lock_guard lock(stopper->mu_);
        stopper->pid_ = -1;
    };

    const auto deadline = Clock::now() + limit;
    auto left_ms = [&] {
        return std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    };
    Output result;
    bool timed_out = false;
    for (;;) {
        pollfd p{out.r, POLLIN, 0};
        const long long left = left_ms();
        if (left == 0) {
            timed_out = true;
            break;
        }
        const int n = poll(&p, 1, int(std::min<long long>(left, 1000)));
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        char buf[4096];
        const ssize_t got = read(out.r, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (result.out.size() < max_out) result.out.append(buf, std::min<std::size_t>(std::size_t(got), max_out - result.out.size()));
    }
    out.close_r();
    int ws = 0;
    while (!timed_out) {
        if (ended(pid)) {
            release();
            const pid_t r = waitpid(pid, &ws, 0);
            if (r == pid) break;
            if (r < 0 && errno == EINTR) continue;
            return util::fail(util::os_error(errno).context("waiting for " + name_of(argv)));
        }
        if (left_ms() == 0) {
            timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (timed_out) {
        release();
        kill(pid, SIGKILL);
        reap(pid);
        return util::failf("{} did not answer within {} s", name_of(argv), double(limit.count()) / 1000.0);
    }
    result.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return result;
}

util::Status spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return util::fail("no program to start");
    Argv a(argv);
    Pipe report;
    if (!report.open()) return util::fail(util::os_error(errno).context("starting " + name_of(argv)));
    const pid_t pid = fork();
    if (pid < 0) return util::fail(util::os_error(errno).context("starting " + name_of(argv)));
    if (pid == 0) {
        // The middle process ends at once, so the program is re-parented and
        // never becomes a zombie of ours.
        setsid();
        const pid_t grandchild = fork();
        if (grandchild == 0) exec_child(a, -1, report.w);
        if (grandchild < 0) {
            const int e = errno;
            [[maybe_unused]] ssize_t n = write(report.w, &e, sizeof e);
        }
        _exit(0);
    }
    report.close_w();
    reap(pid);
    if (int e = exec_error(report.r)) return util::fail(util::Error(util::errno_text(e)).context(name_of(argv)));
    return {};
}

}  // namespace util::process
