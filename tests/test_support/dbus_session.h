// A private D-Bus session bus for tests: dbus-daemon with a configuration of
// our own (no service activation, so nothing of the developer's desktop is
// started on it), listening on a socket in a temporary folder and ended by
// its process id. Optionally a gnome-keyring daemon serving the Secret
// Service on that bus, with its keyrings under a temporary HOME.
//
//     auto bus = test_support::DBusSession::start();
//     ASSERT_TRUE(bus) << bus.error().joined();
//     test_support::ScopedEnv on("DBUS_SESSION_BUS_ADDRESS", (*bus)->address());
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "test_support/env.h"
#include "test_support/process.h"
#include "util/error.h"

namespace test_support {

class DBusSession {
public:
    DBusSession(const DBusSession&) = delete;
    DBusSession& operator=(const DBusSession&) = delete;
    ~DBusSession() {
        keyring_.stop();
        daemon_.stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    static util::Result<std::unique_ptr<DBusSession>> start() {
        std::unique_ptr<DBusSession> s(new DBusSession);
        std::string tmpl = (std::filesystem::temp_directory_path() / "vellamor-dbus-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return util::fail("making the bus folder");
        s->dir_ = tmpl;
        const auto socket = s->dir_ / "bus";
        s->address_ = "unix:path=" + socket.string();
        std::ofstream(s->dir_ / "session.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>session</type>\n  <listen>"
            << s->address_
            << "</listen>\n  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
        s->daemon_ = Child::spawn({"dbus-daemon", "--nofork", "--nopidfile",
                                   "--config-file=" + (s->dir_ / "session.conf").string()});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!connectable(socket)) {
            if (!s->daemon_.running()) return util::fail("dbus-daemon ended at start");
            if (std::chrono::steady_clock::now() > deadline) return util::fail("dbus-daemon did not listen within 30 s");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return s;
    }

    // The bus of this test process, started on first use and never stopped
    // before the process ends.
    static util::Result<DBusSession*> shared() {
        static DBusSession* bus = nullptr;
        if (bus) return bus;
        auto started = start();
        if (!started) return std::unexpected(started.error());
        bus = started->release();
        static std::filesystem::path dir = bus->dir_;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
        return bus;
    }

    const std::string& address() const { return address_; }
    const std::filesystem::path& dir() const { return dir_; }

    // Starts gnome-keyring-daemon's Secret Service on this bus (once) with
    // its keyrings under keyring_home(), and waits until it owns
    // org.freedesktop.secrets.
    std::filesystem::path keyring_home() const { return dir_ / "keyring-home"; }
    util::Status start_keyring() {
        if (keyring_.running()) return {};
        const std::filesystem::path home = keyring_home();
        const std::vector<std::string> env = {
            "DBUS_SESSION_BUS_ADDRESS=" + address_, "HOME=" + home.string(),
            "XDG_DATA_HOME=" + (home / ".local/share").string(), "XDG_RUNTIME_DIR=" + dir_.string(),
            "XDG_CONFIG_HOME=" + (home / ".config").string()};
        std::filesystem::create_directories(home / ".local/share");
        // The login keyring is made with this password (read from standard
        // input), so what it stores on disk is encrypted.
        int pw[2];
        if (pipe2(pw, O_CLOEXEC) != 0) return util::fail("making a pipe");
        keyring_ = Child::spawn({"gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"}, env, -1,
                                -1, -1, pw[0]);
        close(pw[0]);
        (void)!write(pw[1], "test-keyring-password", 21);
        close(pw[1]);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            auto r = run_program({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                  "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                  "string:org.freedesktop.secrets"},
                                 {"DBUS_SESSION_BUS_ADDRESS=" + address_});
            if (r.status == 0 && r.out.find("boolean true") != std::string::npos) return {};
            if (!keyring_.running()) return util::fail("gnome-keyring-daemon ended at start");
            if (std::chrono::steady_clock::now() > deadline)
                return util::fail("gnome-keyring-daemon did not serve secrets within 30 s");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

private:
    DBusSession() = default;

    static bool connectable(const std::filesystem::path& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        return ok;
    }

    std::filesystem::path dir_;
    std::string address_;
    Child daemon_;
    Child keyring_;
};

}  // namespace test_support
