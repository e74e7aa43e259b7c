// Decoding the first video track of a movie into BGRA frames, with random
// access by time and a prefetching thread for export.
//
// Times are milliseconds (64-bit floats) on the track's own timeline: the
// track's first moment is 0.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "platform/pixel_buffer.h"
#include "util/error.h"

namespace media {

// One decoded frame: a shared BGRA pixel buffer and its time. Copies share the pixels.
struct Frame {
    platform::PixelBuffer buffer;
    double time_ms = 0;

    // Calls f(bytes, width, height, bytes_per_row) with the pixels
    // (bytes_per_row × height of them) and returns what f returns.
    template <typename F>
    decltype(auto) with_bgra(F&& f) const {
        const std::size_t stride = buffer.stride();
        std::span<const uint8_t> bytes(buffer.data(), stride * buffer.height());
        return std::forward<F>(f)(bytes, buffer.width(), buffer.height(), stride);
    }
};

// A sequential decoder over a movie's first video track. Used by one thread at
// a time; may be moved between threads.
class VideoReader {
public:
    // Opens the file and positions the reader at 0. Errors: "missing media
    // file {}", "cannot read media file {}", "no video track in {}",
    // "unsupported video size {}x{} in {}", "asset reader: {}", "start reading: {}".
    static util::Result<VideoReader> open(const std::filesystem::path& path);

    VideoReader(VideoReader&&) noexcept;
    VideoReader& operator=(VideoReader&&) noexcept;
    ~VideoReader();

    // Restarts decoding one frame before `t_ms`. After a failure the reader
    // yields no frames until the next successful seek.
    util::Status seek(double t_ms);
    // The next frame in presentation order, or none at the end (a decoder that
    // stops on damaged data looks like the end).
    std::optional<Frame> next_frame();
    // How many times decoding was restarted by seek (for checks of access patterns).
    uint64_t seek_count() const;

    uint32_t width = 0;       // natural size, whole pixels
    uint32_t height = 0;
    double fps = 60;          // nominal rate; 60 when the track reports none
    double duration_ms = 0;   // the track's duration
    double start_ms = 0;      // the track's start on the file's clock

    struct Impl;

private:
    VideoReader();
    std::unique_ptr<Impl> impl_;
};

// A reader plus the frame shown now and the one after it: answers "which frame
// is on screen at t" with one decode per frame for forward playback, seeking
// only backwards or more than 1.5 s forwards.
class FrameSource {
public:
    explicit FrameSource(VideoReader reader) : reader(std::move(reader)) {}

    // The frame on screen at t (the latest frame stamped at most half a frame
    // after t), or none when the movie yields no frame there. Never fails.
    std::optional<Frame> frame_at(double t_ms);

    VideoReader reader;
    std::optional<Frame> current;
    std::optional<Frame> next;
};

// Runs a FrameSource over a list of times on its own thread, handing frames
// over a channel with room for 6 pairs.
class Prefetch {
public:
    // Opens the file (its error is returned and no thread starts) and starts
    // decoding. The consumer gets exactly one (index, frame or none) pair per
    // time, in list order, then the end.
    static util::Result<Prefetch> spawn(const std::filesystem::path& path, std::vector<double> times_ms);
    // The same over any source of frames by time (called on the thread).
    static Prefetch spawn_with(std::function<std::optional<Frame>(double)> frame_at, std::vector<double> times_ms);

    Prefetch(Prefetch&&) noexcept;
    Prefetch& operator=(Prefetch&&) noexcept;
    // Dropping early stops the thread at its next hand-over without waiting for it.
    ~Prefetch();

    // The next pair, waiting for it; none after the last one.
    std::optional<std::pair<std::size_t, std::optional<Frame>>> recv();
    // The same waiting at most `limit`: Item fills `out`; End after the last
    // pair; TimedOut when nothing came in time (the thread may still deliver).
    enum class Recv { Item, End, TimedOut };
    Recv recv_for(std::chrono::milliseconds limit, std::pair<std::size_t, std::optional<Frame>>& out);

    struct Channel;

private:
    Prefetch() = default;
    void abandon();
    std::shared_ptr<Channel> frames_;
    std::thread thread_;
};

}  // namespace media
