// Runs the windowed application under the tests' private X server with a
// private HOME, runtime folder and desktop settings (GSettings' keyfile
// backend), and reads its window back.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main/run_binary.h"
#include "test_support/temp_dir.h"
#include "test_support/xserver.h"

namespace test_support {

// 3000 × 2000 pixels at Xft.dpi 192: the 1320 × 840-point main window is
// 2640 × 1680 pixels, as the snapshot harness draws it.
inline XServerOptions gui_server_options() { return XServerOptions(3000, 2000).with_dpi(192); }

class Gui {
public:
    explicit Gui(const XServer& x) : x_(x) {
        std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all);
        std::filesystem::create_directories(home_.path() / ".config" / "glib-2.0" / "settings");
        set_desktop("color-scheme='prefer-dark'");
    }
    ~Gui() { stop(); }

    const std::filesystem::path& home() const { return home_.path(); }
    std::filesystem::path projects() const { return home_.path() / "Projects"; }
    std::filesystem::path settings_file() const {
        return home_.path() / ".config" / "vellamor" / "settings.json";
    }
    // The interface keys of the desktop's settings (GSettings keyfile lines).
    void set_desktop(const std::string& interface_lines, const std::string& background_lines = "") {
        std::ofstream f(home_.path() / ".config" / "glib-2.0" / "settings" / "keyfile");
        f << "[org/gnome/desktop/interface]\n" << interface_lines << "\n";
        if (!background_lines.empty()) f << "[org/gnome/desktop/background]\n" << background_lines << "\n";
    }

    std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> e = x_.env();
        e.push_back("XDG_RUNTIME_DIR=" + runtime_.path().string());
        e.push_back("XDG_CONFIG_HOME=" + (home_.path() / ".config").string());
        e.push_back("GSETTINGS_BACKEND=keyfile");
        e.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
        e.push_back("VELLAMOR_OUTPUT_DIR=" + projects().string());
        // An extra entry replaces the default of the same name.
        for (const std::string& x : extra) {
            const std::string name = x.substr(0, x.find('=') + 1);
            std::erase_if(e, [&](const std::string& have) { return have.starts_with(name); });
            e.push_back(x);
        }
        return e;
    }

    // Starts `vellamor` with the arguments; the previous instance must have ended.
    void start(const std::vector<std::string>& args = {}, const std::vector<std::string>& extra_env = {}) {
        started_ = start_vellamor(args, home_.path(), home_.path(), io_.path(), env(extra_env));
    }
    // Runs another `vellamor` to its end (a second start, a command).
    RunResult run(const std::vector<std::string>& args) {
        TempDir io;
        return wait_vellamor(start_vellamor(args, home_.path(), home_.path(), io.path(), env()));
    }
    pid_t pid() const { return started_.pid; }

    // The main window once it is mapped with this title.
    std::optional<unsigned long> wait_window(const std::string& title_regex = "^Vellamor$",
                                             std::chrono::seconds limit = std::chrono::seconds(60)) {
        return x_.wait_for_window(title_regex, limit);
    }
    std::string title(unsigned long id) const {
        auto r = x_.run({"xdotool", "getwindowname", std::to_string(id)});
        std::string t = r.out;
        while (!t.empty() && t.back() == '\n') t.pop_back();
        return t;
    }
    // Waits until the window's title reads `want`.
    bool wait_title(unsigned long id, const std::string& want, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (title(id) == want) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::pair<int, int> size(unsigned long id) const {
        auto r = x_.run({"xwininfo", "-id", std::to_string(id)});
        int w = 0, h = 0;
        std::istringstream s(r.out);
        for (std::string line; std::getline(s, line);) {
            if (line.find("Width:") != std::string::npos) w = std::stoi(line.substr(line.find(':') + 1));
            if (line.find("Height:") != std::string::npos) h = std::stoi(line.substr(line.find(':') + 1));
        }
        return {w, h};
    }

    // CPU seconds the application has used so far.
    double cpu_seconds() const {
        std::ifstream f("/proc/" + std::to_string(started_.pid) + "/stat");
        std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const auto close = all.rfind(')');
        if (close == std::string::npos) return -1;
        std::istringstream s(all.substr(close + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && s >> field; ++i)
            if (i == 14 || i == 15) ticks += std::stod(field);
        return ticks / double(sysconf(_SC_CLK_TCK));
    }

    // Sends a signal and waits (at most `limit`) for the end; the result.
    std::optional<RunResult> end(int sig, std::chrono::seconds limit = std::chrono::seconds(60)) {
        if (started_.pid <= 0) return std::nullopt;
        kill(started_.pid, sig);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int ws = 0;
        for (;;) {
            const pid_t r = waitpid(started_.pid, &ws, WNOHANG);
            if (r == started_.pid) break;
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        RunResult res;
        res.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
        res.out = slurp(started_.out_path);
        res.err = slurp(started_.err_path);
        started_.pid = -1;
        return res;
    }
    void stop() {
        if (started_.pid <= 0) return;
        if (!end(SIGTERM, std::chrono::seconds(20))) {
            kill(started_.pid, SIGKILL);
            int ws = 0;
            waitpid(started_.pid, &ws, 0);
            started_.pid = -1;
        }
    }

private:
    const XServer& x_;
    TempDir home_, runtime_, io_;
    Started started_;
};

}  // namespace test_support
