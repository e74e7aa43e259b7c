// A fake V4L2 device seam for tests: cameras that exist only in memory, serve
// recorded frames at their frame rate, and can refuse a step or be unplugged.
//
//   auto fake = std::make_shared<platform::v4l2::FakeIo>();
//   platform::v4l2::FakeCamera cam;            // "/dev/video0", "Fake Camera"
//   cam.formats = {{kYUYV, {{1280, 720, {30}}}}};
//   cam.frames[kYUYV] = {frame0, frame1};       // raw YUYV 1280x720 payloads
//   fake->add(cam);
//   platform::v4l2::ScopedIo use(fake);         // io() is now the fake
//
// Frames are served in a loop, one per 1/fps after STREAMON, into the
// buffers the client queued (a frame with no queued buffer is lost, as with a
// real driver), stamped with the monotonic clock. Without recorded frames of
// the negotiated format the buffers are filled with zero bytes (a damaged
// frame for Motion-JPEG). S_FMT keeps an offered size and format; anything
// else gets the first offered one, as drivers adjust requests.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/v4l2.h"

namespace platform::v4l2 {

struct FakeCamera {
    struct Size {
        uint32_t width = 0, height = 0;
        std::vector<uint32_t> fps;  // offered rates
    };
    struct Format {
        uint32_t fourcc = 0;
        std::vector<Size> sizes;
    };

    std::string node = "/dev/video0";
    std::optional<std::string> by_id;  // the /dev/v4l/by-id name
    std::string card = "Fake Camera";
    std::string bus = "usb-0000:00:14.0-1";
    bool metadata = false;  // a metadata node: not a camera
    std::vector<Format> formats;
    // The format it is set to before anybody asks (G_FMT); the first offered when 0.
    uint32_t current_fourcc = 0, current_width = 0, current_height = 0;
    // Recorded frame payloads by format, each of the negotiated size.
    std::map<uint32_t, std::vector<std::vector<uint8_t>>> frames;
    // Steps that fail (errno EBUSY for open, EINVAL for the others).
    bool refuse_open = false, refuse_format = false, refuse_buffers = false, refuse_streamon = false;
};

class FakeIo final : public Io {
public:
    void add(FakeCamera cam);
    // The device goes away: its node disappears and every call on an open
    // descriptor fails with ENODEV.
    void unplug(const std::string& node);
    // Descriptors open now.
    std::size_t open_count() const;
    // Frames served since the device started streaming.
    uint64_t served(const std::string& node) const;

    std::vector<std::string> nodes() override;
    std::optional<std::string> by_id_name(const std::string& node) override;
    int open(const std::string& node) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    void* mmap(std::size_t length, int fd, off_t offset) override;
    int munmap(void* addr, std::size_t length) override;
    int poll(int fd, int timeout_ms) override;

    struct Device;
    struct Handle;

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::shared_ptr<Device>> devices_;
    std::map<int, std::shared_ptr<Handle>> handles_;
    int next_fd_ = 1000;
};

}  // namespace platform::v4l2
