// A private PulseAudio daemon for tests that need a sound server. It never
// touches the developer's sound: the daemon runs from a temporary folder of its
// own (runtime folder, state, socket), loads only the script below (`-n`), and
// is ended by its process id when the object goes away.
//
// While a PulseServer lives, PULSE_SERVER in this process points at its socket,
// so the program's PulseAudio code and every child process (the vellamor
// executable, paplay, pactl) talk to it; the old value comes back afterwards.
//
// What the daemon offers (all at 48 kHz unless said otherwise):
//   sink   "TestSink"   (description "TestSink"), the default sink; its
//                       monitor "TestSink.monitor" is the system sound
//   source "TestMic"    (description "TestMic"), the default source: a
//                       module-remap-source over TestSink.monitor, so it is a
//                       microphone (not a monitor) that hears what TestSink plays
//   with PulseServer::kSeparateMic, TestMic hears its own sink instead:
//   sink   "MicSink"    (not the default); TestMic remaps MicSink.monitor,
//                       so what TestSink plays is system sound only
//   with PulseServer::kS24 also:
//   sink   "Sink24"     in s24le, and
//   source "Mic24"      (description "Mic24") in s24le over Sink24's monitor
//
// Use:
//   test_support::PulseServer pulse;                 // or pulse(PulseServer::kS24)
//   ASSERT_TRUE(pulse.ok()) << pulse.error();
//   auto wav = dir / "speech.wav";
//   ASSERT_TRUE(test_support::make_speech(wav, "hello there"));
//   auto played = pulse.play(wav);                   // blocks until played
//   // or: pid_t p = pulse.start_play(wav); ... pulse.wait_play(p);
//
// Start-up takes well under a second; tests that need sound start one each.
// Needs the programs pulseaudio, paplay and (for make_speech) espeak-ng.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/temp_dir.h"

extern char** environ;

namespace test_support {

// Host seconds on the monotonic clock, the capture sources' clock.
inline double monotonic_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Runs argv with the environment `env` (NAME=value entries), without a shell;
// returns the child's process id, or -1.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& output_file = "/dev/null") {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// This process's environment with `set` (NAME=value) replacing or adding
// entries and the names in `unset` left out.
inline std::vector<std::string> environment_with(const std::vector<std::string>& set,
                                                 const std::vector<std::string>& unset = {}) {
    auto name_of = [](const std::string& e) { return e.substr(0, e.find('=')); };
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        const std::string name = name_of(entry);
        bool drop = false;
        for (const auto& s : set) drop = drop || name_of(s) == name;
        for (const auto& u : unset) drop = drop || u == name;
        if (!drop) out.push_back(std::move(entry));
    }
    out.insert(out.end(), set.begin(), set.end());
    return out;
}

// Waits for a child; its exit status, or -1 when it did not exit normally or
// did not end within `limit` (it is then killed).
inline int wait_child(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Writes espeak-ng's reading of `text` as a WAV file (22050 Hz mono).
inline bool make_speech(const std::filesystem::path& wav, const std::string& text) {
    const pid_t pid = spawn({"espeak-ng", "-w", wav.string(), text}, environment_with({}));
    return pid > 0 && wait_child(pid) == 0 && std::filesystem::exists(wav);
}

class PulseServer {
public:
    // What the daemon offers beyond TestSink and TestMic (or-ed together).
    enum Extras : unsigned {
        kS24 = 1,          // also the s24le sink "Sink24" and source "Mic24"
        kSeparateMic = 2,  // TestMic over "MicSink" instead of TestSink
        // The daemon raises its own priority (nice -11) as a desktop's does,
        // for real-time checks on a busy machine; where that is not allowed it
        // runs at normal priority.
        kHighPriority = 4,
    };

    static constexpr const char* kSink = "TestSink";
    static constexpr const char* kMonitor = "TestSink.monitor";
    static constexpr const char* kMic = "TestMic";
    static constexpr const char* kMicSink = "MicSink";
    static constexpr const char* kSink24 = "Sink24";
    static constexpr const char* kMic24 = "Mic24";

    PulseServer() : PulseServer(0u) {}
    explicit PulseServer(unsigned extras) {
        const bool s24 = extras & kS24, separate_mic = extras & kSeparateMic, high = extras & kHighPriority;
        socket_ = (dir_.path() / "native").string();
        server_ = "unix:" + socket_;
        std::filesystem::create_directories(dir_.path() / "runtime");
        std::filesystem::create_directories(dir_.path() / "state");
        const auto script = dir_.path() / "test.pa";
        {
            std::ofstream f(script);
            f << "load-module module-null-sink sink_name=TestSink rate=48000 sink_properties=device.description=TestSink\n";
            if (separate_mic)
                f << "load-module module-null-sink sink_name=MicSink rate=48000 sink_properties=device.description=MicSink\n";
            f << "load-module module-remap-source source_name=TestMic master=" << (separate_mic ? "MicSink" : "TestSink")
              << ".monitor source_properties=device.description=TestMic\n";
            if (s24)
                f << "load-module module-null-sink sink_name=Sink24 format=s24le rate=48000 "
                     "sink_properties=device.description=Sink24\n"
                     "load-module module-remap-source source_name=Mic24 master=Sink24.monitor format=s24le "
                     "source_properties=device.description=Mic24\n";
            f << "set-default-sink TestSink\n"
                 "set-default-source TestMic\n"
                 // The socket comes last: once it answers, everything above exists.
                 "load-module module-native-protocol-unix auth-anonymous=1 socket="
              << socket_ << "\n";
        }
        const auto home = dir_.path().string();
        auto env = environment_with({"HOME=" + home, "XDG_RUNTIME_DIR=" + home + "/runtime",
                                     "PULSE_RUNTIME_PATH=" + home + "/runtime", "PULSE_STATE_PATH=" + home + "/state",
                                     "XDG_CONFIG_HOME=" + home + "/config", "DBUS_SESSION_BUS_ADDRESS=disabled:"},
                                    {"DISPLAY", "PULSE_SERVER", "WAYLAND_DISPLAY"});
        log_ = (dir_.path() / "daemon.log").string();
        pid_ = spawn({"pulseaudio", "-n", "-F", script.string(), "--daemonize=no", "--exit-idle-time=-1",
                      "--use-pid-file=no", "--system=no", "--realtime=no", high ? "--high-priority=yes" : "--high-priority=no",
                      "--log-target=stderr", "--log-level=warn"},
                     env, log_);
        if (pid_ <= 0) {
            error_ = "cannot start pulseaudio";
            return;
        }
        if (!wait_ready()) return;
        if (const char* old = std::getenv("PULSE_SERVER")) old_server_ = old, had_server_ = true;
        ::setenv("PULSE_SERVER", server_.c_str(), 1);
        env_set_ = true;
    }

    ~PulseServer() {
        if (env_set_) {
            if (had_server_) ::setenv("PULSE_SERVER", old_server_.c_str(), 1);
            else ::unsetenv("PULSE_SERVER");
        }
        stop();
    }

    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // "unix:<socket>", the value of PULSE_SERVER while this object lives.
    const std::string& server() const { return server_; }
    pid_t pid() const { return pid_; }
    const std::filesystem::path& dir() const { return dir_.path(); }

    // Ends the daemon now (by its process id), as if the sound server died.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        if (wait_child(pid_, std::chrono::seconds(5)) == -1) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, WNOHANG);
        }
        pid_ = -1;
    }

    // Starts playing a sound file into `sink` with paplay; its process id.
    pid_t start_play(const std::filesystem::path& file, const std::string& sink = kSink) const {
        return spawn({"paplay", "--device=" + sink, file.string()}, environment_with({"PULSE_SERVER=" + server_}));
    }
    // Waits for a start_play to finish: true when paplay succeeded.
    static bool wait_play(pid_t pid) { return pid > 0 && wait_child(pid) == 0; }

    struct Played {
        bool ok = false;
        double launched = 0;  // monotonic seconds when paplay was started
        double finished = 0;  // and when it had played everything and exited
    };
    // Plays a sound file into `sink` and waits until it has been played.
    Played play(const std::filesystem::path& file, const std::string& sink = kSink) const {
        Played p;
        p.launched = monotonic_seconds();
        p.ok = wait_play(start_play(file, sink));
        p.finished = monotonic_seconds();
        return p;
    }

    // Runs pactl against this daemon; its exit status.
    int pactl(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{"pactl"};
        argv.insert(argv.end(), args.begin(), args.end());
        return wait_child(spawn(argv, environment_with({"PULSE_SERVER=" + server_})));
    }

private:
    bool socket_answers() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    }

    bool wait_ready() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                error_ = "pulseaudio ended at start-up: " + log_tail();
                return false;
            }
            if (socket_answers()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        error_ = "pulseaudio did not open its socket within 30 s: " + log_tail();
        stop();
        return false;
    }

    std::string log_tail() const {
        std::ifstream f(log_);
        std::stringstream ss;
        ss << f.rdbuf();
        std::string s = ss.str();
        return s.size() > 2000 ? s.substr(s.size() - 2000) : s;
    }

    TempDir dir_;
    std::string socket_, server_, log_, error_, old_server_;
    pid_t pid_ = -1;
    bool had_server_ = false;
    bool env_set_ = false;
};

}  // namespace test_support
