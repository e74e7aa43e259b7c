/*
 * Gives the camera code one replaceable way to reach video devices. SystemIo passes calls to the
 * kernel and evens out a few results, while io() hands out either it or the implementation a
 * ScopedIo has installed. The installed pointer is process-wide and guarded by a mutex; callers
 * receive a shared_ptr, so an implementation stays alive while somebody still uses it.
 */
#include "platform/v4l2.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

namespace platform::v4l2 {

namespace {

// The number in "/dev/videoN", for ordering; nodes without one sort last.
long node_number(const std::string& node) {
    const auto name = std::filesystem::path(node).filename().string();
    // "video10" gives 10 and so sorts after "video2", which a text comparison would reverse. A
    // bare "video" makes stol throw and gives -1, and nodes() leaves such entries out.
    if (!name.starts_with("video")) return -1;
    try {
        return std::stol(name.substr(5));
    } catch (...) {
        return -1;
    }
}

class SystemIo final : public Io {
public:
    std::vector<std::string> nodes() override {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/dev", ec)) {
            const auto name = e.path().filename().string();
            if (name.starts_with("video") && node_number(e.path().string()) >= 0) out.push_back(e.path().string());
        }
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return node_number(a) < node_number(b); });
        return out;
    }

    std::optional<std::string> by_id_name(const std::string& node) override {
        std::error_code ec;
        // Both sides are resolved to real paths, because the by-id entries are symbolic links. A
        // link that fails to resolve is skipped through ec2.
        const auto target = std::filesystem::canonical(node, ec);
        if (ec) return std::nullopt;
        for (const auto& e : std::filesystem::directory_iterator("/dev/v4l/by-id", ec)) {
            std::error_code ec2;
            if (std::filesystem::canonical(e.path(), ec2) == target && !ec2) return e.path().filename().string();
        }
        return std::nullopt;
    }

    int open(const std::string& node) override { return ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }
    int close(int fd) override { return ::close(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
    void* mmap(std::size_t length, int fd, off_t offset) override {
        return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    }
    int munmap(void* addr, std::size_t length) override { return ::munmap(addr, length); }
    int poll(int fd, int timeout_ms) override {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, timeout_ms);
        // An error or hang-up counts as a lost device only when no frame is readable; with POLLIN
        // set as well, the caller can still take the frame.
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLIN)) {
            errno = ENODEV;
            return -1;
        }
        // A signal is reported as "not yet", so 0 can come back before the timeout has passed.
        if (r < 0 && errno == EINTR) return 0;
        return r;
    }
};

struct Choice {
    std::mutex mu;
    std::shared_ptr<Io> installed;
};

// Created on first use, so it is ready even for callers that run during static initialisation.
Choice& choice() {
    static Choice c;
    return c;
}

}  // namespace

std::shared_ptr<Io> system_io() {
    static const auto io = std::make_shared<SystemIo>();
    return io;
}

std::shared_ptr<Io> io() {
    auto& c = choice();
    std::lock_guard lock(c.mu);
    // A null `installed` means the kernel's devices. system_io() does not take this mutex, so
    // calling it under the lock cannot deadlock.
    return c.installed ? c.installed : system_io();
}

ScopedIo::ScopedIo(std::shared_ptr<Io> io) {
    auto& c = choice();
    std::lock_guard lock(c.mu);
    // Nested scopes form a chain through previous_, so they have to end in reverse order of
    // creation.
    previous_ = std::exchange(c.installed, std::move(io));
}

ScopedIo::~ScopedIo() {
    auto& c = choice();
    std::lock_guard lock(c.mu);
    c.installed = std::move(previous_);
}

int xioctl(Io& io, int fd, unsigned long request, void* arg) {
    int r;
    do r = io.ioctl(fd, request, arg);
    while (r == -1 && errno == EINTR);
    return r;
}

}  // namespace platform::v4l2
