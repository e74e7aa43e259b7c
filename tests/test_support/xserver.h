// A private X server for tests: Xvfb on a free display number, optionally
// with openbox as window manager and an Xft.dpi resource. Tests never touch
// the developer's display.
//
// Once per test process (the usual case; the server lives until the process
// exits):
//
//     auto x = test_support::XServer::shared(test_support::XServerOptions(1728, 1117));
//     ASSERT_TRUE(x) << x.error().joined();
//     test_support::ScopedDisplay on(**x);      // DISPLAY for the code under test
//     auto r = (*x)->run({"xdotool", "mousemove", "10", "10"});
//
// Options: .with_window_manager() (openbox), .with_dpi(N), .without_composite().
//
// Per test (a fresh server that the test may also kill):
//
//     auto x = test_support::XServer::start(XServerOptions().with_window_manager().with_dpi(144));
//     ASSERT_TRUE(x) << x.error().joined();
//     ...  (*x)->kill_server();  // the server vanishes under the code under test
//
// Child programs of the vellamor binary get the display through `env()`:
// run_vellamor(args, home, cwd, (*x)->env()). Background X clients (a window
// to record, ffmpeg's SDL output for motion) start with `spawn()` and end by
// their process id when the returned Child is dropped.
//
// Every process started here is ended by its own process id (the window
// manager first, then Xvfb), and also dies with the test process (its parent
// death signal), so a crashed test leaves nothing behind. The server runs with
// -noreset: resources, monitors and properties stay when the last client
// leaves. Under ctest each test is its own process, so `shared()` costs one
// Xvfb start (well under a second) per test that uses it.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/process.h"
#include "util/error.h"

namespace test_support {

// What server to start: XServerOptions(1728, 1117).with_window_manager().with_dpi(144).
struct XServerOptions {
    int width = 1920;
    int height = 1080;
    // Start openbox and wait until it manages the screen.
    bool window_manager = false;
    // Xft.dpi in the server's resource database (what toolkits read for scaling).
    std::optional<int> dpi;
    // A server without the Composite extension (as some remote and old servers are).
    bool composite = true;

    XServerOptions() = default;
    XServerOptions(int w, int h) : width(w), height(h) {}
    XServerOptions& with_window_manager() {
        window_manager = true;
        return *this;
    }
    XServerOptions& with_dpi(int d) {
        dpi = d;
        return *this;
    }
    XServerOptions& without_composite() {
        composite = false;
        return *this;
    }
    bool operator==(const XServerOptions&) const = default;
};

class XServer {
public:
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer() { stop(); }

    // Starts a new server; fails with the server's own output when it cannot.
    static util::Result<std::unique_ptr<XServer>> start(const XServerOptions& opt = {}) {
        std::unique_ptr<XServer> x(new XServer(opt));
        auto started = x->launch();
        if (!started) return std::unexpected(started.error());
        if (opt.dpi) {
            auto r = x->set_dpi(*opt.dpi);
            if (!r) return std::unexpected(r.error());
        }
        if (opt.window_manager) {
            auto r = x->start_window_manager();
            if (!r) return std::unexpected(r.error());
        }
        return x;
    }

    // The server of this test process, started on first use and ended when the
    // process exits. A call with other options (another test of the same
    // process) replaces it with a new server, so a pointer from an earlier call
    // is good only until then.
    static util::Result<XServer*> shared(const XServerOptions& opt = {}) {
        static std::unique_ptr<XServer> server;
        if (server && server->options() == opt) return server.get();
        server.reset();
        auto x = start(opt);
        if (!x) return std::unexpected(x.error());
        server = std::move(*x);
        return server.get();
    }

    // ":N", the value for DISPLAY.
    const std::string& display() const { return display_; }
    int number() const { return number_; }
    pid_t pid() const { return server_.pid(); }
    pid_t wm_pid() const { return wm_.pid(); }
    const XServerOptions& options() const { return opt_; }
    // Environment entries for child programs: {"DISPLAY=:N"}.
    std::vector<std::string> env() const { return {"DISPLAY=" + display_}; }

    // Runs an X client (xdotool, xprop, xwininfo ...) on this display to its end.
    ProgramOutput run(const std::vector<std::string>& args,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
        return run_program(args, client_env(), limit);
    }

    // Starts a background X client on this display; it ends when the Child is dropped.
    Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) const {
        auto env = client_env();
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        return Child::spawn(args, env);
    }

    // The id of the first visible window whose title matches `name` (a regular
    // expression, as xdotool reads it), waiting up to `limit` for it to appear.
    std::optional<unsigned long> wait_for_window(const std::string& name,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            auto r = run({"xdotool", "search", "--onlyvisible", "--name", name});
            if (r.status == 0) {
                std::istringstream s(r.out);
                unsigned long id = 0;
                if (s >> id) return id;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }

    // Whether no visible window's title matches `name` any more, waiting up to
    // `limit` for the last one to go.
    bool wait_until_gone(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            auto r = run({"xdotool", "search", "--onlyvisible", "--name", name});
            if (r.status != 0 || r.out.empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    // Starts openbox (when not running yet) and waits until it manages windows.
    // It names itself on the root window (_NET_SUPPORTING_WM_CHECK) before its
    // start-up is over, and a window mapped in between is never managed; the
    // work area it publishes last says it is nearly ready. Where the test
    // window helper is built, a probe window that openbox shows says it is:
    // on a very busy machine a window mapped just after the work area
    // appeared still stayed unmanaged.
    util::Status start_window_manager() {
        if (wm_.pid() > 0) return {};
        wm_ = Child::spawn({"openbox", "--sm-disable"}, client_env(), log_fd(), log_fd());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool named = false;
        while (!named && std::chrono::steady_clock::now() < deadline) {
            if (!wm_.running()) return util::fail("openbox ended at start:\n" + log_text());
            auto r = run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK", "_NET_WORKAREA"});
            named = r.status == 0 && r.out.find("window id") != std::string::npos &&
                    r.out.find("not found") == std::string::npos;
            if (!named) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!named) return util::fail("openbox did not take the screen within 60 s");
#ifdef VELLAMOR_TEST_WINDOW
        // A probe lost in the gap stays unmanaged for good: a new one is tried.
        const std::string probe_name = "^vellamor-wm-probe$";
        while (std::chrono::steady_clock::now() < deadline) {
            if (!wm_.running()) return util::fail("openbox ended at start:\n" + log_text());
            Child probe = Child::spawn({VELLAMOR_TEST_WINDOW, "--title", "vellamor-wm-probe"}, client_env(), log_fd(),
                                       log_fd());
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            const bool shown = wait_for_window(probe_name, std::clamp(left, std::chrono::milliseconds(0),
                                                                      std::chrono::milliseconds(5000)))
                                   .has_value();
            probe.stop();
            // The probe's window is gone before any test lists windows.
            if (shown) return wait_until_gone(probe_name) ? util::Status{} : util::fail("the probe window stayed");
        }
        return util::fail("openbox did not show a window within 60 s");
#else
        return {};
#endif
    }
    void stop_window_manager() { wm_.stop(); }

    // Puts "Xft.dpi: N" into the root window's resource database, the property
    // that xrdb would write and that toolkits read when they connect.
    util::Status set_dpi(int dpi) {
        auto r = run({"xprop", "-root", "-format", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                      "Xft.dpi:\t" + std::to_string(dpi) + "\n"});
        if (r.status != 0) return util::fail("setting Xft.dpi: " + r.err);
        return {};
    }

    // Kills Xvfb at once (SIGKILL) to test how clients cope with a lost server.
    // Its lock file and socket are removed afterwards, as a clean end would.
    void kill_server() {
        wm_.stop();
        if (server_.pid() <= 0) return;
        server_.stop(SIGKILL);
        std::error_code ec;
        std::filesystem::remove("/tmp/.X" + std::to_string(number_) + "-lock", ec);
        std::filesystem::remove("/tmp/.X11-unix/X" + std::to_string(number_), ec);
    }

    // Ends the window manager and the server, each by its process id.
    void stop() {
        wm_.stop();
        server_.stop();
        if (log_fd_ >= 0) close(log_fd_);
        log_fd_ = -1;
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
        dir_.clear();
    }

private:
    explicit XServer(XServerOptions opt) : opt_(opt) {}

    // Clients run with a private HOME and config folders, so the developer's
    // openbox or X resources never leak into a test.
    std::vector<std::string> client_env() const {
        return {"DISPLAY=" + display_,         "HOME=" + dir_.string(),
                "XDG_CONFIG_HOME=" + (dir_ / "config").string(), "XDG_CACHE_HOME=" + (dir_ / "cache").string(),
                "XDG_DATA_HOME=" + (dir_ / "data").string()};
    }

    int log_fd() const { return log_fd_; }
    std::string log_text() const {
        std::ifstream f(dir_ / "server.log");
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }

    // A display number that no server on this machine uses: neither a lock
    // file nor a socket exists for it. Numbers start at a place derived from
    // the process id so parallel test processes rarely collide; a collision
    // that slips through makes Xvfb exit, and the next number is tried.
    static bool number_free(int n) {
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
        struct stat st;
        return lstat(lock.c_str(), &st) != 0 && lstat(sock.c_str(), &st) != 0;
    }

    static bool accepts_connections(int n) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        return ok;
    }

    util::Status launch() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vellamor-xserver-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return util::fail("making the X server's folder");
        dir_ = tmpl;
        log_fd_ = open((dir_ / "server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const std::string screen =
            std::to_string(opt_.width) + "x" + std::to_string(opt_.height) + "x24";
        int n = 100 + int(getpid() % 800);
        for (int attempt = 0; attempt < 40; ++attempt, n = n >= 999 ? 100 : n + 1) {
            if (!number_free(n)) continue;
            std::vector<std::string> args{"Xvfb", ":" + std::to_string(n), "-screen", "0", screen, "-nolisten", "tcp",
                                          "-noreset"};
            if (!opt_.composite) args.insert(args.end(), {"-extension", "Composite"});
            Child c = Child::spawn(args, {}, log_fd_, log_fd_);
            // Ready once its socket takes connections; an early end means it
            // gave up (usually: another server took the number first).
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            bool ready = false;
            while (!ready && c.running() && std::chrono::steady_clock::now() < deadline) {
                ready = accepts_connections(n);
                if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (ready && c.running()) {
                server_ = std::move(c);
                number_ = n;
                display_ = ":" + std::to_string(n);
                return {};
            }
            c.stop();
        }
        return util::fail("Xvfb did not start:\n" + log_text());
    }

    XServerOptions opt_;
    std::filesystem::path dir_;
    int log_fd_ = -1;
    int number_ = -1;
    std::string display_;
    Child server_;
    Child wm_;
};

// Points DISPLAY at a server for the code under test while it lives, and
// restores the previous value afterwards.
class ScopedDisplay {
public:
    explicit ScopedDisplay(const XServer& x) : ScopedDisplay(x.display()) {}
    explicit ScopedDisplay(const std::string& display) {
        if (const char* d = std::getenv("DISPLAY")) old_ = d;
        ::setenv("DISPLAY", display.c_str(), 1);
    }
    // No display at all (for the "no X11 display" paths).
    static ScopedDisplay none() { return ScopedDisplay(); }
    ~ScopedDisplay() {
        if (old_) ::setenv("DISPLAY", old_->c_str(), 1);
        else ::unsetenv("DISPLAY");
    }
    ScopedDisplay(const ScopedDisplay&) = delete;
    ScopedDisplay& operator=(const ScopedDisplay&) = delete;

private:
    ScopedDisplay() {
        if (const char* d = std::getenv("DISPLAY")) old_ = d;
        ::unsetenv("DISPLAY");
    }
    std::optional<std::string> old_;
};

}  // namespace test_support
