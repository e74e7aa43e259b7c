// The seam between the camera code and the kernel's video devices (V4L2):
// the handful of calls it makes on device nodes. The system implementation
// passes them to the kernel; tests install a fake device (v4l2_fake.h) that
// serves recorded frames, refuses formats and can be unplugged.
//
// Calls follow the kernel's conventions: -1 and errno on failure, the V4L2
// request codes and structures of <linux/videodev2.h>.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::v4l2 {

class Io {
public:
    virtual ~Io() = default;
    // The video device nodes ("/dev/video0" ...), by node number.
    virtual std::vector<std::string> nodes() = 0;
    // The stable name under /dev/v4l/by-id that points at `node`, if any.
    virtual std::optional<std::string> by_id_name(const std::string& node) = 0;
    // open(node, O_RDWR | O_NONBLOCK | O_CLOEXEC): a descriptor, or -1.
    virtual int open(const std::string& node) = 0;
    virtual int close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    // mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset); MAP_FAILED on failure.
    virtual void* mmap(std::size_t length, int fd, off_t offset) = 0;
    virtual int munmap(void* addr, std::size_t length) = 0;
    // Waits up to `timeout_ms` until a frame can be taken: 1 ready, 0 not yet,
    // -1 with errno on failure (ENODEV once the device is gone).
    virtual int poll(int fd, int timeout_ms) = 0;
};

// The process's devices: the fake a test installed with ScopedIo, else the kernel's.
std::shared_ptr<Io> io();
// The kernel's devices.
std::shared_ptr<Io> system_io();

// Installs a device seam (a fake) for its lifetime; the previous one comes back afterwards.
class ScopedIo {
public:
    explicit ScopedIo(std::shared_ptr<Io> io);
    ~ScopedIo();
    ScopedIo(const ScopedIo&) = delete;
    ScopedIo& operator=(const ScopedIo&) = delete;

private:
    std::shared_ptr<Io> previous_;
};

// Calls `io.ioctl` again while it is interrupted by a signal.
int xioctl(Io& io, int fd, unsigned long request, void* arg);

}  // namespace platform::v4l2
