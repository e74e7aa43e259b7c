// Cameras through V4L2 (by way of the v4l2.h seam): which capture nodes
// exist, which sizes and rates they offer, and a running capture that delivers
// BGRA frames stamped with the host clock on a thread of its own.
//
// A capture streams with memory-mapped buffers and hands on only the newest
// ready frame: frames that arrived while the previous one was being handed on
// are dropped, never queued.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pixel_buffer.h"
#include "platform/v4l2.h"
#include "util/error.h"

namespace platform::camera {

struct FrameSize {
    uint32_t width = 0, height = 0;
    std::vector<double> rates;  // frames per second, as offered
    double best_rate() const;
};

struct PixelFormatInfo {
    uint32_t fourcc = 0;
    std::vector<FrameSize> sizes;
};

// One camera: a video capture node (metadata nodes are not cameras).
struct Info {
    std::string node;  // "/dev/video0"
    std::string id;    // the node's name under /dev/v4l/by-id, else the bus it hangs on
    std::string name;  // the card's name
    std::vector<PixelFormatInfo> formats;  // only formats that can be converted to BGRA
};

// The cameras, by node number. Nodes that cannot be opened or asked are left out.
std::vector<Info> list(v4l2::Io& io);

// A way to run a camera.
struct Mode {
    uint32_t fourcc = 0;
    uint32_t width = 0, height = 0;
    double fps = 0;
    bool operator==(const Mode&) const = default;
};

// 1280 × 720 at the best rate it is offered at; none when it is not offered.
std::optional<Mode> mode_720p(const Info& info);
// "High": the largest size offered at 30 frames per second or more (then the
// best rate); none when no size reaches 30.
std::optional<Mode> mode_high(const Info& info);

// Why a capture did not start, by the step that failed.
enum class Step { Open, Format, Buffers, StreamOn };
struct StartError {
    Step step;
    std::string detail;  // the system's text ("Device or resource busy" ...)
};

struct Request {
    std::string node;
    std::string name;          // for messages
    std::optional<Mode> mode;  // none: the format the device is set to now
    // The frames' size; 0 × 0 for the mode's own size. Other sizes take one scaling pass.
    uint32_t out_width = 0, out_height = 0;
    // When set (and no size is given): the frames' size from the size the
    // device was set to.
    std::function<std::pair<uint32_t, uint32_t>(uint32_t, uint32_t)> fit;
};

// Called on the capture's thread with each frame (BGRA, the output size) and
// its host time in seconds.
using OnFrame = std::function<void(PixelBuffer&&, double)>;
// Called at most once on the capture's thread when the camera goes away; no frame follows.
using OnError = std::function<void(const util::Error&)>;

class Capture {
public:
    // Opens the node, sets the mode, maps the buffers, starts streaming and
    // the capture thread.
    static std::expected<std::unique_ptr<Capture>, StartError> start(std::shared_ptr<v4l2::Io> io, const Request& r,
                                                                     OnFrame on_frame, OnError on_error);
    // Stops streaming and the thread; no callback runs after it returns.
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // What the device was set to, and the frames' size.
    const Mode& mode() const;
    uint32_t out_width() const;
    uint32_t out_height() const;
    // Frames handed on, and ready frames dropped because a newer one was ready too.
    uint64_t frames() const;
    uint64_t dropped() const;

    struct Impl;

private:
    explicit Capture(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::camera
