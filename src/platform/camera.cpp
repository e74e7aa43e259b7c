/*
 * Finds V4L2 cameras, chooses a picture mode and captures converted frames on a thread. list()
 * probes each node for the formats, sizes and rates that mode_720p() and mode_high() choose from,
 * and the chosen mode goes into the request for Capture::start(). That sets the format and rate,
 * maps and queues the buffers, turns streaming on and starts the thread, in this order; Impl's
 * destructor undoes whatever part was reached. The thread alone dequeues buffers and calls
 * on_frame and on_error, and shares only atomics with the caller while it runs.
 */
#include "platform/camera.h"

#include <linux/videodev2.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <tuple>

#include "platform/camera_convert.h"
#include "platform/clock.h"

namespace platform::camera {

namespace {

// The number asked for; the driver may grant another, so start() goes by the count it gets back.
constexpr uint32_t kBuffers = 4;
// Also bounds how long the destructor waits for an idle thread, which looks at stop once per poll.
constexpr int kPollMs = 100;

// The kernel's text fields have a fixed size, and the length limit stops the read at the field's
// end if no terminator is found.
std::string cstr(const uint8_t* s, std::size_t n) { return std::string(reinterpret_cast<const char*>(s), strnlen(reinterpret_cast<const char*>(s), n)); }

// A fourcc is cheaper to convert when it is not compressed: such formats win ties.
int cost(uint32_t fourcc) { return fourcc == kMJPG ? 1 : 0; }

// Drivers list the time per frame, so a rate is its inverse: 1/30 s gives 30 and 1001/30000 s
// about 29.97. The loop ends at the first index the driver refuses. Entries with a zero numerator
// are skipped, as they would divide by zero.
void add_rates(v4l2::Io& io, int fd, uint32_t fourcc, FrameSize& size) {
    for (uint32_t i = 0;; ++i) {
        v4l2_frmivalenum iv{};
        iv.index = i;
        iv.pixel_format = fourcc;
        iv.width = size.width;
        iv.height = size.height;
        if (v4l2::xioctl(io, fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) < 0) break;
        if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            if (iv.discrete.numerator) size.rates.push_back(double(iv.discrete.denominator) / iv.discrete.numerator);
        } else {
            // A range: its fastest rate, and 30 when the range holds it.
            const auto& sw = iv.stepwise;
            // The shortest interval is the fastest rate. A range from 1/60 s to 1/5 s adds 60 here
            // and then 30, which lies between 5 and 60.
            if (sw.min.numerator) size.rates.push_back(double(sw.min.denominator) / sw.min.numerator);
            if (sw.max.numerator && sw.min.numerator &&
                double(sw.max.denominator) / sw.max.numerator <= 30 && double(sw.min.denominator) / sw.min.numerator >= 30)
                size.rates.push_back(30);
            break;
        }
    }
}

std::vector<FrameSize> sizes_of(v4l2::Io& io, int fd, uint32_t fourcc) {
    std::vector<FrameSize> out;
    for (uint32_t i = 0;; ++i) {
        v4l2_frmsizeenum fs{};
        fs.index = i;
        fs.pixel_format = fourcc;
        if (v4l2::xioctl(io, fd, VIDIOC_ENUM_FRAMESIZES, &fs) < 0) break;
        if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            out.push_back(FrameSize{fs.discrete.width, fs.discrete.height, {}});
        } else {
            // A range: its largest size, and 1280 × 720 when the range holds it.
            const auto& sw = fs.stepwise;
            out.push_back(FrameSize{sw.max_width, sw.max_height, {}});
            // A range up to 1920 × 1080 yields both sizes. The last condition keeps 1280 × 720
            // from being listed twice when it is itself the largest. mode_720p() finds only sizes
            // listed exactly.
            if (sw.min_width <= 1280 && sw.max_width >= 1280 && sw.min_height <= 720 && sw.max_height >= 720 &&
                (sw.max_width != 1280 || sw.max_height != 720))
                out.push_back(FrameSize{1280, 720, {}});
            break;
        }
    }
    for (auto& s : out) add_rates(io, fd, fourcc, s);
    return out;
}

std::string os_text(int err) { return util::errno_text(err); }

}  // namespace

// 0 means that the driver named no rate: mode_720p() can still take such a size, but mode_high()
// passes over it.
double FrameSize::best_rate() const { return rates.empty() ? 0.0 : *std::max_element(rates.begin(), rates.end()); }

std::vector<Info> list(v4l2::Io& io) {
    std::vector<Info> out;
    for (const auto& node : io.nodes()) {
        const int fd = io.open(node);
        // A node that cannot be opened is left out without an error.
        if (fd < 0) continue;
        v4l2_capability cap{};
        if (v4l2::xioctl(io, fd, VIDIOC_QUERYCAP, &cap) == 0) {
            // One camera may have several nodes. capabilities then covers the whole device and
            // device_caps only this node, so the narrower set keeps a node that cannot capture
            // video from being listed as a camera.
            const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
            if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING)) {
                Info info;
                info.node = node;
                info.name = cstr(cap.card, sizeof cap.card);
                // The by-id name is preferred; the bus position is the fallback and can change
                // when the camera is plugged in elsewhere.
                info.id = io.by_id_name(node).value_or(cstr(cap.bus_info, sizeof cap.bus_info));
                for (uint32_t i = 0;; ++i) {
                    v4l2_fmtdesc fd_desc{};
                    fd_desc.index = i;
                    fd_desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
                    if (v4l2::xioctl(io, fd, VIDIOC_ENUM_FMT, &fd_desc) < 0) break;
                    // Formats that Converter cannot read are dropped, but the camera is listed
                    // even if none remain.
                    if (!convertible(fd_desc.pixelformat)) continue;
                    info.formats.push_back(PixelFormatInfo{fd_desc.pixelformat, sizes_of(io, fd, fd_desc.pixelformat)});
                }
                out.push_back(std::move(info));
            }
        }
        io.close(fd);
    }
    return out;
}

std::optional<Mode> mode_720p(const Info& info) {
    std::optional<Mode> best;
    for (const auto& f : info.formats)
        for (const auto& s : f.sizes) {
            if (s.width != 1280 || s.height != 720) continue;
            const Mode m{f.fourcc, s.width, s.height, s.best_rate()};
            // The faster mode wins and cost() settles only a tie: MJPG at 30 beats an uncompressed
            // format at 10, but loses to one at 30. On a full tie the mode found first stays.
            if (!best || m.fps > best->fps || (m.fps == best->fps && cost(m.fourcc) < cost(best->fourcc))) best = m;
        }
    return best;
}

// Ranks by picture area, then rate, then cost(), among modes of at least 30 frames a second. So
// 1920 × 1080 at 30 (2073600 pixels) beats 1280 × 720 at 60 (921600). Empty when no mode is fast
// enough.
std::optional<Mode> mode_high(const Info& info) {
    std::optional<Mode> best;
    for (const auto& f : info.formats)
        for (const auto& s : f.sizes) {
            const Mode m{f.fourcc, s.width, s.height, s.best_rate()};
            if (m.fps < 30) continue;
            if (!best) {
                best = m;
                continue;
            }
            // Widened before multiplying, so that large sizes reported by a driver cannot overflow
            // 32 bits.
            const uint64_t area = uint64_t(m.width) * m.height, best_area = uint64_t(best->width) * best->height;
            if (area != best_area) {
                if (area > best_area) best = m;
            } else if (m.fps != best->fps) {
                if (m.fps > best->fps) best = m;
            } else if (cost(m.fourcc) < cost(best->fourcc)) {
                best = m;
            }
        }
    return best;
}

struct Capture::Impl {
    std::shared_ptr<v4l2::Io> io;
    int fd = -1;
    std::string name;
    Mode mode;
    uint32_t bytes_per_line = 0;
    std::vector<std::pair<void*, std::size_t>> maps;
    bool streaming = false;
    std::unique_ptr<Converter> converter;
    OnFrame on_frame;
    OnError on_error;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> frames{0}, dropped{0};
    std::thread thread;

    // Also cleans up after a start() that failed halfway, so each step checks what was reached.
    // The thread goes first because it uses the descriptor, the mappings and the converter. A
    // Capture must not be destroyed from its own callbacks, since the join would then wait for the
    // very thread that calls it.
    ~Impl() {
        stop = true;
        if (thread.joinable()) thread.join();
        if (fd < 0) return;
        if (streaming) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            v4l2::xioctl(*io, fd, VIDIOC_STREAMOFF, &type);
        }
        // The mappings go before the request for zero buffers, because a driver may refuse to free
        // buffers that are still mapped.
        for (auto& [p, n] : maps) io->munmap(p, n);
        if (!maps.empty()) {
            v4l2_requestbuffers rb{};
            rb.count = 0;
            rb.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            rb.memory = V4L2_MEMORY_MMAP;
            v4l2::xioctl(*io, fd, VIDIOC_REQBUFS, &rb);
        }
        io->close(fd);
    }

    void requeue(v4l2_buffer& b) { v4l2::xioctl(*io, fd, VIDIOC_QBUF, &b); }

    void fail(int err) {
        if (on_error)
            on_error(err == ENODEV ? util::Error::format("the camera {} was disconnected", name)
                                   : util::Error::format("camera {}: {}", name, os_text(err)));
    }

    // Runs until stop is set or an error occurs. An error is reported once through fail() and ends
    // the thread; nothing restarts it.
    void run() {
        while (!stop) {
            const int r = io->poll(fd, kPollMs);
            if (r < 0) {
                if (errno == EINTR) continue;
                fail(errno);
                return;
            }
            // A timeout is no error: it only gives the loop a chance to see stop.
            if (r == 0) continue;
            // Take every ready buffer; only the newest is handed on.
            v4l2_buffer newest{};
            bool have = false;
            for (;;) {
                v4l2_buffer b{};
                b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
                b.memory = V4L2_MEMORY_MMAP;
                // EAGAIN ends the draining, so the descriptor has to be non-blocking; otherwise
                // this call would wait for the next picture instead of handing on the one it has.
                if (v4l2::xioctl(*io, fd, VIDIOC_DQBUF, &b) < 0) {
                    if (errno == EAGAIN) break;
                    if (have) requeue(newest);
                    fail(errno);
                    return;
                }
                // A newer picture replaces the one held, whose buffer goes straight back to the
                // driver. If three are ready, two count as dropped and the third is converted.
                if (have) {
                    requeue(newest);
                    ++dropped;
                }
                newest = b;
                have = true;
            }
            if (!have) continue;
            // A damaged picture is returned without touching either counter. The index check comes
            // before maps is indexed with a number from the driver.
            if ((newest.flags & V4L2_BUF_FLAG_ERROR) || newest.index >= maps.size()) {
                requeue(newest);
                continue;
            }
            // The arrival time is the fallback; the driver's stamp is closer to the exposure but
            // is used only when it is on the monotonic clock. 12 s and 500000 µs become 12.5.
            double t = host_seconds();
            if ((newest.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC)
                t = double(newest.timestamp.tv_sec) + double(newest.timestamp.tv_usec) / 1e6;
            // bytesused comes from the driver, so it is capped at the mapped length to keep the
            // converter from reading past the mapping.
            auto frame = converter->convert(static_cast<const uint8_t*>(maps[newest.index].first),
                                            std::min<std::size_t>(newest.bytesused, maps[newest.index].second),
                                            bytes_per_line);
            // Queued only after the conversion, since the driver may write to the buffer from here
            // on, and before on_frame, so that a slow consumer does not hold a buffer back.
            requeue(newest);
            if (frame && on_frame) {
                ++frames;
                on_frame(std::move(*frame), t);
            }
        }
    }
};

Capture::Capture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Capture::~Capture() = default;
const Mode& Capture::mode() const { return impl_->mode; }
uint32_t Capture::out_width() const { return impl_->converter->out_width(); }
uint32_t Capture::out_height() const { return impl_->converter->out_height(); }
uint64_t Capture::frames() const { return impl_->frames; }
uint64_t Capture::dropped() const { return impl_->dropped; }

// Every early return destroys m, which releases the descriptor, mappings and buffers gained so
// far. The error text is built from errno before that cleanup can change it.
std::expected<std::unique_ptr<Capture>, StartError> Capture::start(std::shared_ptr<v4l2::Io> io, const Request& r,
                                                                   OnFrame on_frame, OnError on_error) {
    auto m = std::make_unique<Impl>();
    m->io = std::move(io);
    m->name = r.name;
    auto& dev = *m->io;
    m->fd = dev.open(r.node);
    if (m->fd < 0) return std::unexpected(StartError{Step::Open, os_text(errno)});

    // The format: the mode asked for, or what the device is set to.
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (r.mode) {
        fmt.fmt.pix.width = r.mode->width;
        fmt.fmt.pix.height = r.mode->height;
        fmt.fmt.pix.pixelformat = r.mode->fourcc;
        fmt.fmt.pix.field = V4L2_FIELD_ANY;
        // The driver may adjust the size and format instead of failing, and writes back what it
        // chose. Everything below therefore reads fmt and not the request.
        if (v4l2::xioctl(dev, m->fd, VIDIOC_S_FMT, &fmt) < 0) return std::unexpected(StartError{Step::Format, os_text(errno)});
    } else if (v4l2::xioctl(dev, m->fd, VIDIOC_G_FMT, &fmt) < 0) {
        return std::unexpected(StartError{Step::Format, os_text(errno)});
    }
    const auto& pix = fmt.fmt.pix;
    if (!convertible(pix.pixelformat) || pix.width == 0 || pix.height == 0 || pix.width > kMaxPixelSide ||
        pix.height > kMaxPixelSide)
        return std::unexpected(StartError{Step::Format, "the camera's picture format cannot be read"});
    m->mode = Mode{pix.pixelformat, pix.width, pix.height, r.mode ? r.mode->fps : 0};
    m->bytes_per_line = pix.bytesperline;
    if (r.mode && r.mode->fps > 0) {
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        parm.parm.capture.timeperframe.numerator = 1000;
        // The interval is sent as 1000 over the rate in thousandths, rounded: 30 gives 1000/30000
        // and 29.97 gives 1000/29970.
        parm.parm.capture.timeperframe.denominator = uint32_t(r.mode->fps * 1000 + 0.5);
        v4l2::xioctl(dev, m->fd, VIDIOC_S_PARM, &parm);  // a camera that keeps its own rate still works
    }
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The rate really in force replaces the requested one. If the driver does not tell, the mode
    // keeps the request's rate, or 0 when no mode was asked for.
    if (v4l2::xioctl(dev, m->fd, VIDIOC_G_PARM, &parm) == 0 && parm.parm.capture.timeperframe.numerator)
        m->mode.fps = double(parm.parm.capture.timeperframe.denominator) / parm.parm.capture.timeperframe.numerator;

    // Buffers, mapped and queued.
    v4l2_requestbuffers rb{};
    rb.count = kBuffers;
    rb.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    rb.memory = V4L2_MEMORY_MMAP;
    if (v4l2::xioctl(dev, m->fd, VIDIOC_REQBUFS, &rb) < 0) return std::unexpected(StartError{Step::Buffers, os_text(errno)});
    if (rb.count == 0) return std::unexpected(StartError{Step::Buffers, "no buffers"});
    for (uint32_t i = 0; i < rb.count; ++i) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        if (v4l2::xioctl(dev, m->fd, VIDIOC_QUERYBUF, &b) < 0) return std::unexpected(StartError{Step::Buffers, os_text(errno)});
        void* p = dev.mmap(b.length, m->fd, off_t(b.m.offset));
        if (p == MAP_FAILED) return std::unexpected(StartError{Step::Buffers, os_text(errno)});
        // Recorded in index order, so that maps[i] belongs to buffer i as run() expects, and
        // before queueing, so that the destructor unmaps it if queueing fails.
        m->maps.emplace_back(p, b.length);
        if (v4l2::xioctl(dev, m->fd, VIDIOC_QBUF, &b) < 0) return std::unexpected(StartError{Step::Buffers, os_text(errno)});
    }

    uint32_t out_w = r.out_width, out_h = r.out_height;
    // fit is asked only when the request names neither side, and gets the size the driver settled
    // on.
    if (out_w == 0 && out_h == 0 && r.fit) std::tie(out_w, out_h) = r.fit(m->mode.width, m->mode.height);
    m->converter = std::make_unique<Converter>(m->mode.fourcc, m->mode.width, m->mode.height, out_w, out_h);
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (v4l2::xioctl(dev, m->fd, VIDIOC_STREAMON, &type) < 0) return std::unexpected(StartError{Step::StreamOn, os_text(errno)});
    m->streaming = true;
    // Set before the thread starts, because run() reads both callbacks without a lock.
    m->on_frame = std::move(on_frame);
    m->on_error = std::move(on_error);
    // The bare pointer stays valid: moving m into the Capture does not move the Impl, whose
    // destructor joins the thread before any member goes.
    Impl* raw = m.get();
    m->thread = std::thread([raw] {
        // An exception leaving a thread function would end the whole program. One thrown by the
        // conversion or by on_frame ends only this capture, with a report to on_error.
        try {
            raw->run();
        } catch (const std::exception& e) {
            if (raw->on_error) raw->on_error(util::Error::format("the camera {} crashed: {}", raw->name, e.what()));
        }
    });
    return std::unique_ptr<Capture>(new Capture(std::move(m)));
}

}  // namespace platform::camera
