/*
 * Answers whether the screen, microphone, camera and keys may be recorded by trying the resource
 * itself or, for keys, by reading a one-word file. ask_input_monitoring turns a typed reply into
 * that file through set_input_monitoring, and input_monitoring reads it back on each call.
 * request_all combines the probes with the futures of av_request_async and prints what it learned;
 * no state stays in memory between calls.
 */
#include "capture/tcc.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <istream>
#include <ostream>
#include <string>

#include "platform/pulse.h"
#include "platform/screen.h"
#include "project/settings.h"

namespace capture::tcc {

namespace fs = std::filesystem;

std::string_view name(Status s) {
    switch (s) {
        case Status::Granted: return "Granted";
        case Status::Denied: return "Denied";
        case Status::NotDetermined: return "NotDetermined";
        case Status::Restricted: return "Restricted";
    }
    // Reached only by a value outside the four enumerators, such as a cast integer.
    return "NotDetermined";
}

Status screen_recording() { return platform::screen::screen_access() ? Status::Granted : Status::Denied; }

Status microphone() {
    return platform::pulse::Connection::connect("Vellamor permissions") ? Status::Granted : Status::Denied;
}

Status camera() {
    // Zeroed, because globfree runs below even when glob found no match.
    glob_t g{};
    Status s = Status::NotDetermined;
    if (glob("/dev/video*", 0, nullptr, &g) == 0) {
        // With at least one node the answer starts as Denied, and a single usable node lifts it:
        // /dev/video0 refused and /dev/video1 open for reading and writing gives Granted.
        s = Status::Denied;
        for (std::size_t i = 0; i < g.gl_pathc; ++i)
            if (access(g.gl_pathv[i], R_OK | W_OK) == 0) s = Status::Granted;
    }
    globfree(&g);
    return s;
}

bool accessibility() { return platform::screen::content().has_value(); }

fs::path input_monitoring_path() { return app::home::settings_path().parent_path() / "input-monitoring"; }

Status input_monitoring() {
    std::ifstream f(input_monitoring_path());
    std::string word;
    // A missing, unreadable or empty file yields no word and counts as not asked yet; a word other
    // than "granted" reads as Denied.
    if (!(f >> word)) return Status::NotDetermined;
    if (word == "granted") return Status::Granted;
    return Status::Denied;
}

util::Status set_input_monitoring(bool granted) {
    const fs::path path = input_monitoring_path();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // The temporary file sits in the same folder because rename can replace the old answer in one
    // step only within one file system.
    std::string tmpl = (path.parent_path() / "input-monitoring.XXXXXX").string();
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) return util::fail(util::os_error(errno).context(fmt::format("writing {}", path.string())));
    const std::string text = granted ? "granted\n" : "denied\n";
    const bool ok = fchmod(fd, 0600) == 0 && write(fd, text.data(), text.size()) == ssize_t(text.size()) &&
                    fsync(fd) == 0;
    // close may overwrite errno, so the cause of a failed chmod, write or sync is saved first.
    const int err = errno;
    close(fd);
    if (!ok || std::rename(tmpl.c_str(), path.c_str()) != 0) {
        // When the writes went well the cause is rename's own errno, read before std::remove can
        // change it.
        const int e = ok ? errno : err;
        std::remove(tmpl.c_str());
        return util::fail(util::os_error(e).context(fmt::format("writing {}", path.string())));
    }
    return {};
}

util::Status ask_input_monitoring(std::istream& in, std::ostream& out) {
    out << "Log the keys you press while recording? X11 cannot hide password fields from the key log, so "
           "keys.json would hold everything typed during a recording. [y/N] "
        << std::flush;
    std::string answer;
    std::getline(in, answer);
    const bool yes = answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
    TRY(set_input_monitoring(yes));
    out << (yes ? "Input Monitoring: Granted\n" : "Input Monitoring: Denied\n");
    return {};
}

std::future<bool> av_request_async(bool video) {
    // There is no prompt to wait for: the answer is what the system allows now.
    std::promise<bool> answer;
    // The promise is fulfilled before its future is handed out, so waiting on the future returns
    // at once, and the result outlives the local promise.
    answer.set_value((video ? camera() : microphone()) == Status::Granted);
    return answer.get_future();
}

void request_all(bool screen, bool mic, bool cam, std::chrono::milliseconds wait) {
    std::optional<std::future<bool>> mic_answer, cam_answer;
    auto open = [](Status s) { return s != Status::Restricted && s != Status::Denied && s != Status::Granted; };
    if (mic && open(microphone())) mic_answer = av_request_async(false);
    if (cam && open(camera())) cam_answer = av_request_async(true);
    if (screen && screen_recording() != Status::Granted) {
        const bool now = screen_recording() == Status::Granted;
        std::fprintf(stderr, "screen recording: request issued (granted now: %s)\n", now ? "true" : "false");
    }
    // One deadline for both answers.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto report = [&](std::optional<std::future<bool>>& answer, const char* what) {
        if (!answer) return;
        if (answer->wait_until(deadline) == std::future_status::ready) {
            std::fprintf(stderr, "%s: %s\n", what, answer->get() ? "granted" : "denied");
        } else {
            std::fprintf(stderr, "%s: prompt still pending (answer it on screen)\n", what);
        }
    };
    report(mic_answer, "microphone");
    report(cam_answer, "camera");
}

}  // namespace capture::tcc
