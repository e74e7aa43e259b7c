// What the benchmarks that measure other processes share: starting and
// ending children, their CPU time, and a private X server with moving content.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

// VELLAMOR_BENCH_SECONDS, else `fallback`.
inline double seconds_from_env(double fallback) {
    const char* s = std::getenv("VELLAMOR_BENCH_SECONDS");
    const double v = s ? std::atof(s) : 0;
    return v > 0 ? v : fallback;
}

// Starts argv[0] from PATH with stdin from /dev/null and its output in `log`.
inline pid_t spawn(const std::vector<std::string>& argv, const fs::path& log = "/dev/null") {
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen("/dev/null", "r", stdin) || !freopen(log.c_str(), "w", stdout) || !freopen(log.c_str(), "a", stderr))
            _exit(127);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Ends a child: SIGTERM, then SIGKILL after five seconds (ffplay now and
// then missed its SIGTERM and the benchmark waited for good).
inline void end(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) != 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

inline double seconds_of(const timeval& u, const timeval& s) {
    return double(u.tv_sec + s.tv_sec) + double(u.tv_usec + s.tv_usec) / 1e6;
}

// Waits for a child; its CPU seconds (user + system) and whether it exited with 0.
inline std::pair<double, bool> wait_cpu(pid_t pid) {
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    return {seconds_of(ru.ru_utime, ru.ru_stime), WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// CPU seconds a running process (or one of its threads) has used, from its
// /proc stat file.
inline double cpu_of_stat(const std::string& stat) {
    std::ifstream f(stat);
    std::string s((std::istreambuf_iterator<char>(f)), {});
    const auto close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(s.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}
inline double cpu_of(pid_t pid) { return cpu_of_stat("/proc/" + std::to_string(pid) + "/stat"); }
inline double cpu_of_thread(pid_t pid, pid_t tid) {
    return cpu_of_stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
}

// CPU seconds of this process, every thread.
inline double own_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// What a command prints; arguments are quoted for the shell.
inline std::string output_of(const std::vector<std::string>& argv) {
    std::string cmd;
    for (const auto& a : argv) cmd += "'" + a + "' ";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// A private 1920 × 1080 X server (the first free display from `first`) with
// testsrc2 playing over the whole screen; DISPLAY names it while it lives.
struct MovingScreen {
    std::string display;
    pid_t xvfb = -1, motion = -1;

    explicit MovingScreen(int first) {
        using namespace std::chrono_literals;
        for (int n = first; n < first + 100; ++n)
            if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
                display = ":" + std::to_string(n);
                break;
            }
        xvfb = spawn({"Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"});
        for (int i = 0; i < 300 && !fs::exists("/tmp/.X11-unix/X" + display.substr(1)); ++i) std::this_thread::sleep_for(20ms);
        setenv("DISPLAY", display.c_str(), 1);
        motion = spawn({"ffplay", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-noborder",
                        "-left", "0", "-top", "0", "-an", "-window_title", "Motion"});
        std::this_thread::sleep_for(3s);
    }
    ~MovingScreen() {
        end(motion);
        end(xvfb);
    }
    MovingScreen(const MovingScreen&) = delete;
    MovingScreen& operator=(const MovingScreen&) = delete;
};

}  // namespace bench
