/*
 * Lets one process hand a document path or a command to an application already running for the
 * same user, over a Unix socket. The sender, hand_over, writes a four-byte little-endian length
 * and the text, then waits for a one-byte answer. The receiver, set up by listen, reads requests
 * on its own thread in serve and pushes them as commands onto the application's queue. Both sides
 * compute the socket's path with open_socket_path, so they meet only if XDG_RUNTIME_DIR and
 * DISPLAY lead to the same name.
 */
#include "app/desktop/open_handler.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/queue.h"

namespace app::desktop {

namespace fs = std::filesystem;

namespace {

// The sender checks this limit before writing, and serve checks it before allocating the buffer.
constexpr uint32_t kMaxRequest = 64 * 1024;

// A folder only this user can enter, or an error.
util::Status check_private_dir(const fs::path& dir) {
    // lstat does not follow a symbolic link, so a link in the folder's place is refused. Mode 0700
    // passes; 0755 fails the 077 test.
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) return util::fail(util::os_error(errno).context(dir.string()));
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
        return util::failf("{} is not a private folder of this user", dir.string());
    return {};
}

// The zeroed struct and the size minus one keep the path terminated; open_socket_path refuses
// paths that would be cut here.
sockaddr_un address_of(const fs::path& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

// The kernel supplies the peer's credentials; failing to read them counts as a different user.
bool same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

bool send_all(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE that could end the process.
        const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool recv_all(int fd, void* data, size_t n) {
    char* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t r = recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        // Zero means the peer closed before all n bytes came. Asking for zero bytes succeeds
        // without a read, which an empty request relies on.
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// When a limit passes, the blocked call returns -1 with EAGAIN, which send_all and recv_all report
// as failure.
void set_timeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

int connect_to(const fs::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_un a = address_of(path);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

util::Result<fs::path> open_socket_path() {
    fs::path dir;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/') {
        dir = runtime;
    } else {
        dir = fs::path("/tmp") / ("vellamor-" + std::to_string(getuid()));
        // An existing folder is accepted here because check_private_dir examines it next, whoever
        // made it.
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return util::fail(util::os_error(errno).context(dir.string()));
    }
    TRY(check_private_dir(dir));
    std::string display = "none";
    if (const char* d = std::getenv("DISPLAY"); d && *d) {
        display.clear();
        for (const char* c = d; *c; ++c) {
            // Replacing other characters, "/" among them, keeps this a single file name: ":0"
            // becomes "_0", giving "vellamor-open-_0.sock".
            const bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                            *c == '.' || *c == '-' || *c == '_';
            display.push_back(ok ? *c : '_');
        }
    }
    fs::path path = dir / ("vellamor-open-" + display + ".sock");
    if (path.native().size() >= sizeof(sockaddr_un{}.sun_path)) return util::failf("{}: the path is too long", path.string());
    return path;
}

namespace {

constexpr std::string_view kRecordRequest = "record", kStopRequest = "stop";

// Sends one request; true when the application took it.
bool send_request(const std::string& doc) {
    auto path = open_socket_path();
    if (!path) return false;
    const int fd = connect_to(*path);
    if (fd < 0) return false;
    bool taken = false;
    if (same_user(fd)) {
        set_timeouts(fd, 5);
        const uint32_t n = uint32_t(doc.size());
        // Least significant byte first, as serve reassembles it: 300 is sent as 2c 01 00 00.
        const unsigned char len[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
        char answer = 0;
        taken = n <= kMaxRequest && send_all(fd, len, 4) && send_all(fd, doc.data(), doc.size()) &&
                recv_all(fd, &answer, 1) && answer == 1;
    }
    close(fd);
    return taken;
}

}  // namespace

// No document sends an empty request, which serve answers by showing the window. A path is made
// absolute because the receiver may have another working directory and recognises documents by
// their leading "/".
bool hand_over(const std::optional<fs::path>& document) {
    std::string doc;
    if (document) {
        std::error_code ec;
        fs::path a = fs::absolute(*document, ec);
        doc = (ec ? *document : a).string();
    }
    return send_request(doc);
}

bool hand_over(Request request) {
    return send_request(std::string(request == Request::Record ? kRecordRequest : kStopRequest));
}

util::Result<std::unique_ptr<OpenHandler>> OpenHandler::listen() {
    const fs::path path = TRY(open_socket_path());
    // An early return below destroys h, and its destructor releases whatever was set up by then.
    std::unique_ptr<OpenHandler> h(new OpenHandler());
    // A socket file left by an application that ended without removing it
    // (nobody answers) is ours to replace; a live one is not.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != getuid())
            return util::failf("{} is in the way of the open handler", path.string());
        if (int fd = connect_to(path); fd >= 0) {
            close(fd);
            return util::failf("another Vellamor answers on {}", path.string());
        }
        // bind fails while a file exists at the path, even if no process listens on it.
        unlink(path.c_str());
    }
    h->fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (h->fd_ < 0) return util::fail(util::os_error(errno).context("the open handler's socket"));
    const sockaddr_un a = address_of(path);
    // The umask belongs to the whole process, so it is put back right after bind.
    const mode_t old = umask(0177);  // the socket is created 0600
    const int bound = bind(h->fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    const int bind_err = errno;
    umask(old);
    if (bound != 0) return util::fail(util::os_error(bind_err).context(path.string()));
    // Set only once bind has succeeded, so the destructor never unlinks a file this object did not
    // create.
    h->path_ = path;
    if (::listen(h->fd_, 8) != 0) return util::fail(util::os_error(errno).context(path.string()));
    if (pipe2(h->stop_pipe_, O_CLOEXEC) != 0) return util::fail(util::os_error(errno).context("the open handler"));
    try {
        // The raw pointer stays valid because the destructor joins the thread before the object
        // goes away.
        h->thread_ = std::thread([raw = h.get()] { raw->serve(); });
    } catch (const std::system_error& e) {
        return util::fail(util::Error(e.what()).context("failed to spawn thread"));
    }
    return h;
}

// The byte in the pipe wakes serve from poll. The descriptors are closed only after the join,
// since the thread uses them until it returns.
OpenHandler::~OpenHandler() {
    if (thread_.joinable()) {
        const char b = 1;
        [[maybe_unused]] ssize_t n = write(stop_pipe_[1], &b, 1);
        thread_.join();
    }
    for (int fd : {fd_, stop_pipe_[0], stop_pipe_[1]})
        if (fd >= 0) close(fd);
    if (!path_.empty()) unlink(path_.c_str());
}

void OpenHandler::serve() {
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        // Clients are served one at a time on this thread, so a silent one would hold up later
        // requests and the destructor's join.
        set_timeouts(c, 2);
        unsigned char len[4];
        if (same_user(c) && recv_all(c, len, 4)) {
            const uint32_t n = uint32_t(len[0]) | uint32_t(len[1]) << 8 | uint32_t(len[2]) << 16 | uint32_t(len[3]) << 24;
            std::string doc(n <= kMaxRequest ? n : 0, '\0');
            // An oversized or incomplete request, or one with a NUL byte, gets no answer; the
            // sender sees the connection close and reports false.
            if (n <= kMaxRequest && recv_all(c, doc.data(), n) && doc.find('\0') == std::string::npos) {
                bool taken = true;
                if (doc.empty()) push(Cmd::ShowWindow{});
                else if (doc.front() == '/') push(Cmd::Open{fs::path(doc)});
                else if (doc == kRecordRequest) push(Cmd::StartRecording{});
                else if (doc == kStopRequest) push(Cmd::StopRecording{});
                else taken = false;
                // 1 means the command was queued, not that it has been carried out; an unknown
                // word gets 0.
                const char answer = taken ? 1 : 0;
                send_all(c, &answer, 1);
            }
        }
        close(c);
    }
}

}  // namespace app::desktop
