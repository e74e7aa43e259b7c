/*
 * Simulates V4L2 cameras in memory, with no thread producing frames. Time drives everything:
 * poll() and VIDIOC_DQBUF call Device::advance(), which works out the frames due since streaming
 * began and moves buffers from `queued` to `done`. A client follows the usual order: open, S_FMT,
 * REQBUFS, QUERYBUF and mmap, QBUF, STREAMON, then poll, DQBUF and QBUF in a loop. One mutex
 * guards the devices and descriptors, and a condition variable wakes waiting polls when streaming
 * starts or a device is unplugged.
 */
#include "platform/v4l2_fake.h"

#include <linux/videodev2.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>

#include "platform/clock.h"

namespace platform::v4l2 {

namespace {

using Clock = std::chrono::steady_clock;

// `mem` is the memory that mmap() hands to the client; the other fields are what DQBUF reports for
// the frame last written to it.
struct Buffer {
    std::vector<uint8_t> mem;
    uint32_t bytesused = 0;
    double time = 0;
    uint32_t sequence = 0;
};

// Copies at most n - 1 bytes into zeroed memory, so the text stays terminated: a 32-byte field
// holds up to 31 characters.
void copy_text(uint8_t* dst, std::size_t n, const std::string& s) {
    std::memset(dst, 0, n);
    std::memcpy(dst, s.data(), std::min(n - 1, s.size()));
}

}  // namespace

// Held by shared_ptr from both devices_ and the open handles, so a device that was unplugged lives
// on until its last descriptor is closed. The members do no locking; callers hold mu_.
struct FakeIo::Device {
    FakeCamera cam;
    bool gone = false;
    uint32_t fourcc = 0, width = 0, height = 0, fps = 30;
    std::vector<Buffer> buffers;
    // Indexes into `buffers`. An index moves from `queued` to `done` when filled, and leaves
    // `done` when the client dequeues it.
    std::deque<uint32_t> queued, done;
    int owner = -1;  // the descriptor that holds the buffers
    bool streaming = false;
    Clock::time_point start;
    double start_host = 0;
    uint64_t next_frame = 0, served = 0;

    // At 1280 wide this is 2560 for YUYV and 1280 for NV12. Other formats report 0, as compressed
    // frames have no fixed line length.
    uint32_t bytes_per_line() const { return fourcc == camera_yuyv() ? width * 2 : fourcc == camera_nv12() ? width : 0; }
    // At 1280x720, NV12 takes 1382400 bytes and YUYV 1843200. Other formats get the YUYV size as
    // room for a payload of varying length.
    uint32_t size_image() const {
        if (fourcc == camera_nv12()) return width * height * 3 / 2;
        return width * height * 2;
    }
    static uint32_t camera_yuyv() { return V4L2_PIX_FMT_YUYV; }
    static uint32_t camera_nv12() { return V4L2_PIX_FMT_NV12; }

    // Selects the first listed rate of the matching size, or 30 when that size is not offered or
    // lists no rates.
    void set(uint32_t f, uint32_t w, uint32_t h) {
        fourcc = f;
        width = w;
        height = h;
        fps = 30;
        for (const auto& fmt : cam.formats)
            if (fmt.fourcc == f)
                for (const auto& s : fmt.sizes)
                    if (s.width == w && s.height == h && !s.fps.empty()) fps = s.fps.front();
    }

    bool offers(uint32_t f, uint32_t w, uint32_t h) const {
        for (const auto& fmt : cam.formats)
            if (fmt.fourcc == f)
                for (const auto& s : fmt.sizes)
                    if (s.width == w && s.height == h) return true;
        return false;
    }

    // Counted from the start instead of from the previous frame, so rounding does not add up. At
    // 30 fps frame 0 is due at once and frame 15 after 0.5 s.
    Clock::time_point due(uint64_t k) const {
        return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(k) / fps));
    }

    // Fills queued buffers with every frame that is due by `now`.
    void advance(Clock::time_point now) {
        if (!streaming) return;
        // Catches up after a late call. At 30 fps, 110 ms after the start, frames 0 to 3 are due;
        // with two buffers queued, 0 and 1 are delivered, 2 and 3 are lost, and next_frame becomes
        // 4.
        while (due(next_frame) <= now) {
            if (!queued.empty()) {
                const uint32_t i = queued.front();
                queued.pop_front();
                Buffer& b = buffers[i];
                auto it = cam.frames.find(fourcc);
                if (it != cam.frames.end() && !it->second.empty()) {
                    // Picked by frame number, so lost frames use up their recording too: with two
                    // recordings, frame 5 shows the second.
                    const auto& payload = it->second[next_frame % it->second.size()];
                    // A recording larger than the buffer is cut to fit.
                    const std::size_t n = std::min(payload.size(), b.mem.size());
                    std::memcpy(b.mem.data(), payload.data(), n);
                    b.bytesused = uint32_t(n);
                } else {
                    std::fill(b.mem.begin(), b.mem.end(), 0);
                    b.bytesused = uint32_t(b.mem.size());
                }
                // The nominal time of the frame, not the time of this call, so timestamps stay
                // evenly spaced however late the client polls.
                b.time = start_host + double(next_frame) / fps;
                // Lost frames leave gaps in the sequence, by which a client can notice them.
                b.sequence = uint32_t(next_frame);
                done.push_back(i);
                ++served;
            }
            ++next_frame;
        }
    }

    // Frames filled but not yet dequeued are dropped as well. The buffers themselves stay
    // allocated, so mappings remain valid.
    void stop_streaming() {
        streaming = false;
        queued.clear();
        done.clear();
    }
};

struct FakeIo::Handle {
    std::shared_ptr<Device> dev;
};

void FakeIo::add(FakeCamera cam) {
    auto d = std::make_shared<Device>();
    d->cam = std::move(cam);
    const auto& c = d->cam;
    // A configured current format is taken as it is, even if it is not among the offered ones.
    if (c.current_fourcc) d->set(c.current_fourcc, c.current_width, c.current_height);
    else if (!c.formats.empty() && !c.formats[0].sizes.empty())
        d->set(c.formats[0].fourcc, c.formats[0].sizes[0].width, c.formats[0].sizes[0].height);
    std::lock_guard lock(mu_);
    devices_.push_back(std::move(d));
}

void FakeIo::unplug(const std::string& node) {
    {
        std::lock_guard lock(mu_);
        // The flag reaches descriptors that are already open, since they share the Device; erasing
        // it from devices_ hides the node from new callers.
        for (auto& d : devices_)
            if (d->cam.node == node) d->gone = true;
        std::erase_if(devices_, [&](const auto& d) { return d->cam.node == node; });
    }
    // Wakes polls in progress so that they fail with ENODEV now instead of at their timeout.
    cv_.notify_all();
}

std::size_t FakeIo::open_count() const {
    std::lock_guard lock(mu_);
    return handles_.size();
}

// Counts frames written to buffers, not lost ones. An unknown or unplugged node gives 0.
uint64_t FakeIo::served(const std::string& node) const {
    std::lock_guard lock(mu_);
    for (const auto& d : devices_)
        if (d->cam.node == node) return d->served;
    return 0;
}

std::vector<std::string> FakeIo::nodes() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& d : devices_) out.push_back(d->cam.node);
    return out;
}

std::optional<std::string> FakeIo::by_id_name(const std::string& node) {
    std::lock_guard lock(mu_);
    for (const auto& d : devices_)
        if (d->cam.node == node) return d->cam.by_id;
    return std::nullopt;
}

int FakeIo::open(const std::string& node) {
    std::lock_guard lock(mu_);
    for (const auto& d : devices_) {
        if (d->cam.node != node) continue;
        if (d->cam.refuse_open) {
            errno = EBUSY;
            return -1;
        }
        const int fd = next_fd_++;
        handles_[fd] = std::make_shared<Handle>(Handle{d});
        return fd;
    }
    errno = ENOENT;
    return -1;
}

int FakeIo::close(int fd) {
    std::lock_guard lock(mu_);
    auto it = handles_.find(fd);
    if (it == handles_.end()) {
        errno = EBADF;
        return -1;
    }
    auto& d = *it->second->dev;
    // Only the descriptor that requested the buffers releases them; closing another one on the
    // same device leaves the stream running. Pointers from mmap() end here.
    if (d.owner == fd) {
        d.stop_streaming();
        d.buffers.clear();
        d.owner = -1;
    }
    handles_.erase(it);
    return 0;
}

// Runs wholly under the mutex, except for the wake-up after STREAMON. Failures set errno and
// return -1, as the kernel's calls do.
int FakeIo::ioctl(int fd, unsigned long request, void* arg) {
    std::unique_lock lock(mu_);
    auto it = handles_.find(fd);
    if (it == handles_.end()) {
        errno = EBADF;
        return -1;
    }
    Device& d = *it->second->dev;
    auto fail = [](int e) {
        errno = e;
        return -1;
    };
    if (d.gone) return fail(ENODEV);
    const FakeCamera& c = d.cam;
    switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* cap = static_cast<v4l2_capability*>(arg);
            std::memset(cap, 0, sizeof *cap);
            copy_text(cap->driver, sizeof cap->driver, "fake");
            copy_text(cap->card, sizeof cap->card, c.card);
            copy_text(cap->bus_info, sizeof cap->bus_info, c.bus);
            cap->device_caps = c.metadata ? (V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING)
                                          : (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING);
            // `capabilities` covers the whole physical device, so it includes video capture even
            // for a metadata node. A client has to look at device_caps to tell the two apart.
            cap->capabilities = cap->device_caps | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_DEVICE_CAPS;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* f = static_cast<v4l2_fmtdesc*>(arg);
            // Clients enumerate by raising the index until EINVAL, which marks the end of the
            // list; the two enumerations below end the same way.
            if (c.metadata || f->index >= c.formats.size()) return fail(EINVAL);
            f->pixelformat = c.formats[f->index].fourcc;
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* s = static_cast<v4l2_frmsizeenum*>(arg);
            for (const auto& f : c.formats)
                if (f.fourcc == s->pixel_format && s->index < f.sizes.size()) {
                    s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                    s->discrete.width = f.sizes[s->index].width;
                    s->discrete.height = f.sizes[s->index].height;
                    return 0;
                }
            return fail(EINVAL);
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* iv = static_cast<v4l2_frmivalenum*>(arg);
            for (const auto& f : c.formats)
                if (f.fourcc == iv->pixel_format)
                    for (const auto& s : f.sizes)
                        if (s.width == iv->width && s.height == iv->height && iv->index < s.fps.size()) {
                            iv->type = V4L2_FRMIVAL_TYPE_DISCRETE;
                            iv->discrete.numerator = 1;
                            iv->discrete.denominator = s.fps[iv->index];
                            return 0;
                        }
            return fail(EINVAL);
        }
        case VIDIOC_G_FMT:
        case VIDIOC_S_FMT: {
            auto* f = static_cast<v4l2_format*>(arg);
            if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
            if (request == VIDIOC_S_FMT) {
                if (c.refuse_format) return fail(EINVAL);
                // Existing buffers were sized for the old format, so they have to be released with
                // a REQBUFS count of 0 first.
                if (!d.buffers.empty()) return fail(EBUSY);
                const auto& p = f->fmt.pix;
                if (d.offers(p.pixelformat, p.width, p.height)) d.set(p.pixelformat, p.width, p.height);
                else if (!c.formats.empty() && !c.formats[0].sizes.empty())
                    d.set(c.formats[0].fourcc, c.formats[0].sizes[0].width, c.formats[0].sizes[0].height);
            }
            // Both requests answer with the format now in force. If 1920x1080 is asked for and the
            // first offer is 1280x720, the call succeeds and reports 1280x720, so the client has
            // to read the reply.
            std::memset(&f->fmt.pix, 0, sizeof f->fmt.pix);
            f->fmt.pix.width = d.width;
            f->fmt.pix.height = d.height;
            f->fmt.pix.pixelformat = d.fourcc;
            f->fmt.pix.field = V4L2_FIELD_NONE;
            f->fmt.pix.bytesperline = d.bytes_per_line();
            f->fmt.pix.sizeimage = d.size_image();
            return 0;
        }
        case VIDIOC_G_PARM:
        case VIDIOC_S_PARM: {
            auto* p = static_cast<v4l2_streamparm*>(arg);
            auto& tpf = p->parm.capture.timeperframe;
            // Picks the offered rate nearest to the request, and a tie keeps the current one. With
            // 30 and 15 offered and 30 set, a request for 1/20 s wants 20 fps: 15 is 5 away
            // against 10, so it wins. A zero in the fraction leaves the rate alone.
            if (request == VIDIOC_S_PARM && tpf.numerator && tpf.denominator) {
                const double want = double(tpf.denominator) / tpf.numerator;
                for (const auto& f : c.formats)
                    if (f.fourcc == d.fourcc)
                        for (const auto& s : f.sizes)
                            if (s.width == d.width && s.height == d.height)
                                for (uint32_t r : s.fps)
                                    if (std::fabs(r - want) < std::fabs(double(d.fps) - want)) d.fps = r;
            }
            std::memset(&p->parm, 0, sizeof p->parm);
            p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
            p->parm.capture.timeperframe.numerator = 1;
            p->parm.capture.timeperframe.denominator = d.fps;
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* rb = static_cast<v4l2_requestbuffers*>(arg);
            if (c.refuse_buffers) return fail(EINVAL);
            if (d.streaming) return fail(EBUSY);
            // Old buffers go before new ones are made, which ends the pointers mmap() gave out for
            // them. A count of 0 only releases, and leaves no owner.
            d.queued.clear();
            d.done.clear();
            d.buffers.clear();
            d.owner = rb->count ? fd : -1;
            for (uint32_t i = 0; i < rb->count; ++i) d.buffers.push_back(Buffer{std::vector<uint8_t>(d.size_image()), 0, 0, 0});
            return 0;
        }
        case VIDIOC_QUERYBUF:
        case VIDIOC_QBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (b->index >= d.buffers.size()) return fail(EINVAL);
            if (request == VIDIOC_QUERYBUF) {
                b->length = uint32_t(d.buffers[b->index].mem.size());
                // The offset carries the buffer index in the bits from 24 up: buffer 2 gets
                // 0x2000000, and mmap() shifts it back to 2.
                b->m.offset = b->index << 24;
                return 0;
            }
            // A buffer queued twice would be filled twice and returned twice.
            if (std::find(d.queued.begin(), d.queued.end(), b->index) != d.queued.end()) return fail(EINVAL);
            d.queued.push_back(b->index);
            return 0;
        }
        case VIDIOC_DQBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            // Brings the queues up to date first, so a client can dequeue without having called
            // poll().
            d.advance(Clock::now());
            // Nothing ready is EAGAIN rather than a wait, matching devices opened with O_NONBLOCK.
            if (d.done.empty()) return fail(EAGAIN);
            const uint32_t i = d.done.front();
            d.done.pop_front();
            const Buffer& buf = d.buffers[i];
            b->index = i;
            b->bytesused = buf.bytesused;
            b->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_DONE;
            b->sequence = buf.sequence;
            // Splits seconds into whole and fractional parts: 12.5 becomes 12 s and 500000 us.
            b->timestamp.tv_sec = time_t(buf.time);
            b->timestamp.tv_usec = suseconds_t((buf.time - std::floor(buf.time)) * 1e6);
            return 0;
        }
        case VIDIOC_STREAMON:
            if (c.refuse_streamon) return fail(EINVAL);
            if (d.buffers.empty()) return fail(EINVAL);
            d.streaming = true;
            // Both clocks are read together: `start` decides when frames are due, `start_host` is
            // the base of their timestamps.
            d.start = Clock::now();
            d.start_host = host_seconds();
            d.next_frame = 0;
            // A poll that began before streaming sleeps until its own deadline, so it is woken to
            // take the first frame's time into account. Unlocking first lets it take the mutex
            // straight away.
            lock.unlock();
            cv_.notify_all();
            return 0;
        case VIDIOC_STREAMOFF: d.stop_streaming(); return 0;
        default: return fail(ENOTTY);
    }
}

void* FakeIo::mmap(std::size_t length, int fd, off_t offset) {
    std::lock_guard lock(mu_);
    auto it = handles_.find(fd);
    if (it == handles_.end()) {
        errno = EBADF;
        return MAP_FAILED;
    }
    auto& d = *it->second->dev;
    const std::size_t i = std::size_t(offset) >> 24;
    if (d.gone || i >= d.buffers.size() || length > d.buffers[i].mem.size()) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    // Points straight into the buffer's own storage, so frames written by advance() show up
    // without copying. It stays valid until the next REQBUFS or until the owning descriptor is
    // closed.
    return d.buffers[i].mem.data();
}

// Nothing to undo, as mmap() allocated nothing.
int FakeIo::munmap(void*, std::size_t) { return 0; }

int FakeIo::poll(int fd, int timeout_ms) {
    std::unique_lock lock(mu_);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Looked up again on each pass, because wait_until releases the mutex and the descriptor
        // may be closed meanwhile.
        auto it = handles_.find(fd);
        if (it == handles_.end()) {
            errno = EBADF;
            return -1;
        }
        auto dev = it->second->dev;
        if (dev->gone) {
            errno = ENODEV;
            return -1;
        }
        const auto now = Clock::now();
        dev->advance(now);
        // Tested before the deadline, so a timeout of 0 still reports a frame that is already due.
        if (!dev->done.empty()) return 1;
        if (now >= deadline) return 0;
        // Sleeps until the next frame is due or the deadline, whichever comes first. If that frame
        // finds no queued buffer, the loop goes on to wait for the one after.
        auto wake = deadline;
        if (dev->streaming) wake = std::min(wake, dev->due(dev->next_frame));
        cv_.wait_until(lock, wake);
    }
}

}  // namespace platform::v4l2
