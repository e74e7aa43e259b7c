// Downloading one model file with curl: a lock on the part file, a child
// process started with an argument vector, progress from the part file's
// size, and the pinned size and digest checked before the rename.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "transcribe/models.h"
#include "util/env.h"
#include "util/sha256.h"
#include "util/unicode.h"

extern char** environ;

namespace whisper {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCurl = "/usr/bin/curl";
constexpr auto kPollInterval = std::chrono::milliseconds(200);

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Opens the part file and takes an exclusive lock on it, waiting while
// another download of the same model holds it. The lock only counts when the
// locked file is still the one at the path (a finished download renames it
// away, a failed one deletes it), so that case opens the path again.
util::Result<Fd> lock_part_file(const fs::path& part) {
    for (;;) {
        Fd fd(::open(part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (fd.get() < 0) return util::fail(util::os_error(errno).context("opening " + part.string()));
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) return util::fail(util::os_error(errno).context("locking " + part.string()));
        }
        struct stat held {}, now {};
        if (::fstat(fd.get(), &held) != 0) return util::fail(util::os_error(errno).context("reading " + part.string()));
        if (::lstat(part.c_str(), &now) == 0 && now.st_ino == held.st_ino && now.st_dev == held.st_dev) return fd;
    }
}

// Everything available on a non-blocking pipe, appended to `out`.
void drain(int fd, std::string& out) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

struct Child {
    pid_t pid = -1;
    Fd err;  // read end of the child's standard error
};

util::Result<Child> start_curl(const std::vector<std::string>& args) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return util::fail(util::os_error(errno));
    Fd read_end(p[0]), write_end(p[1]);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, write_end.get(), 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, kCurl, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return util::fail(util::os_error(rc));
    ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
    return Child{pid, std::move(read_end)};
}

void stop(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// What to say when curl failed: the reason for its exit code, else how it ended.
std::string failure_text(const std::string& err_bytes, int status) {
    if (WIFSIGNALED(status)) return fmt::format("curl was stopped by signal {}", WTERMSIG(status));
    return curl_failure(WIFEXITED(status) ? WEXITSTATUS(status) : -1, util::is_utf8(err_bytes) ? err_bytes : "");
}

}  // namespace

std::string curl_failure(int code, std::string_view err_text) {
    switch (code) {
        case 5:
        case 6: return "no network";
        case 7: return "couldn't connect to the server";
        case 28: return "the download timed out";
        case 18: return "the download was cut short";
        case 52: return "the server sent nothing";
        case 55:
        case 56: return "the connection broke";
        case 23: return "couldn't write the file";
        case 35:
        case 51:
        case 53:
        case 54:
        case 58:
        case 59:
        case 60:
        case 66:
        case 77:
        case 80:
        case 83:
        case 90:
        case 91: return "a secure connection couldn't be made";
        case 22: {
            // "curl: (22) The requested URL returned error: 404"
            const auto at = err_text.rfind("error: ");
            if (at != std::string_view::npos) {
                std::string_view rest = err_text.substr(at + 7);
                size_t n = 0;
                while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
                if (n > 0) return fmt::format("the server answered HTTP {}", rest.substr(0, n));
            }
            return "the server refused the download";
        }
        default: break;
    }
    // Another failure: curl's last line (a retried failure repeats its line).
    std::string_view text = util::unicode::trim(err_text);
    if (auto nl = text.rfind('\n'); nl != std::string_view::npos) text = util::unicode::trim(text.substr(nl + 1));
    if (!text.empty()) return std::string(text);
    return fmt::format("curl exited with status {}", code);
}

util::Result<fs::path> download_file(const Source& s, std::atomic<uint32_t>& counter) {
    auto complete = [&] { return is_complete(s.target, s.min_size); };
    if (complete()) return s.target;

    const std::string failed = fmt::format("couldn't download the Whisper {} model", s.name);
    if (!allowed_url(s.url))
        return util::failf("{}: {} is not an https address", failed, s.url);

    std::error_code ec;
    fs::create_directories(s.target.parent_path(), ec);
    if (ec) return util::fail(util::os_error(ec.value()).context("creating " + s.target.parent_path().string()));

    const fs::path part = part_path(s.target);
    Fd lock = TRY(lock_part_file(part));
    // Another download may have finished while this one waited for the lock.
    if (complete()) {
        ::unlink(part.c_str());
        return s.target;
    }
    auto discard = [&] { ::unlink(part.c_str()); };
    if (::ftruncate(lock.get(), 0) != 0) {
        const int e = errno;
        discard();
        return util::fail(util::os_error(e).context("writing " + part.string()));
    }

    // Plain http is allowed only to a loopback host (tests); redirects only to https.
    const bool https = s.url.starts_with("https://");
    // The limits keep a server that never answers, or sends a byte now and
    // then, from holding the download for good.
    const std::vector<std::string> args{kCurl,
                                        "--fail",
                                        "--location",
                                        "--silent",
                                        "--show-error",
                                        "--retry",
                                        std::to_string(s.retries),
                                        "--connect-timeout",
                                        std::to_string(s.connect_seconds),
                                        "--speed-limit",
                                        std::to_string(s.low_speed_bytes),
                                        "--speed-time",
                                        std::to_string(s.low_speed_seconds),
                                        "--max-time",
                                        std::to_string(s.max_seconds),
                                        "--proto",
                                        https ? "=https" : "=http",
                                        "--proto-redir",
                                        "=https",
                                        "--output",
                                        part.string(),
                                        s.url};
    auto child = start_curl(args);
    if (!child) {
        discard();
        return util::fail(std::move(child.error()).context("starting the model download"));
    }

    std::string err_bytes;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(child->pid, &status, WNOHANG);
        if (r == child->pid) break;
        if (r < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            stop(child->pid);
            discard();
            return util::fail(util::os_error(e));
        }
        drain(child->err.get(), err_bytes);
        struct stat st {};
        const uint64_t size = ::fstat(lock.get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        if (size > s.size) {
            // More bytes than the published file has: not the file we pinned.
            stop(child->pid);
            discard();
            return util::failf("{}: damaged download (more than {} bytes)", failed, s.size);
        }
        counter.store(download_progress(size, s.expected_size), std::memory_order_relaxed);
        std::this_thread::sleep_for(kPollInterval);
    }
    drain(child->err.get(), err_bytes);

    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        discard();
        return util::failf("{}: {}", failed, failure_text(err_bytes, status));
    }

    struct stat st {};
    if (::fstat(lock.get(), &st) != 0 || static_cast<uint64_t>(st.st_size) != s.size) {
        discard();
        return util::failf("{}: damaged download ({} bytes, expected {})", failed, static_cast<uint64_t>(st.st_size),
                           s.size);
    }
    auto digest = util::sha256_fd(lock.get());
    if (!digest) {
        discard();
        return util::fail(std::move(digest.error()).context("reading " + part.string()));
    }
    if (*digest != s.sha256) {
        discard();
        return util::failf("{}: damaged download (its SHA-256 digest does not match)", failed);
    }

    if (::rename(part.c_str(), s.target.c_str()) != 0) {
        const int e = errno;
        discard();
        return util::fail(util::os_error(e).context("renaming " + part.string()));
    }
    if (!complete()) {
        ::unlink(s.target.c_str());
        return util::failf("the downloaded Whisper {} model is incomplete", s.name);
    }
    return s.target;
}

}  // namespace whisper
