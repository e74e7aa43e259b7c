// The GPU side of an export: renders frame descriptions offscreen and gets
// the pixels to their consumer, and the video inputs that supply the screen
// and camera frames of each output frame to the renderer.
//
// Two ways lead to the movie writer. The read-back way renders into the
// pump's own texture, copies each frame into one of three pixel-pack buffers
// (asynchronously, fenced) and copies the rows into an encoder buffer on the
// CPU; three slots let the GPU render frame i + 2 while the CPU copies frame
// i. The zero-copy way renders straight into the encoder's buffer, wrapped as
// a texture by the texture cache, with up to three frames in flight; it
// needs an importer that can wrap the encoder's buffers.
//
// Threads: everything here runs on the export thread, which owns the GPU
// context while the pass lasts. Every wait has a time limit and sees the
// cancel flag, so a stuck GPU or decoder ends the pass with an error.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/frame.h"
#include "media/reader.h"
#include "media/writer.h"
#include "project/style.h"
#include "render/compositor.h"
#include "render/gpu.h"
#include "render/texture_cache.h"
#include "util/error.h"

namespace export_ {

// How long a wait may last, and the flag that ends it early.
struct Wait {
    const std::atomic<bool>* cancel = nullptr;
    std::chrono::milliseconds limit{60000};
    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
};

// "export cancelled".
util::Error cancelled_error();

// Bytes per row of a read-back slot: 4 × width rounded up to a multiple of 256.
uint32_t padded_row(uint32_t width);

// One slot of the read-back ring.
struct Readback {
    std::optional<uint64_t> submission;  // the frame whose copy the slot holds
    unsigned buffer = 0;                 // pixel-pack buffer, padded row × height bytes
    void* fence = nullptr;               // signalled when the copy is done
};

class FramePump {
public:
    static constexpr std::size_t kSlots = 3;

    // The offscreen texture "export" of width × height, three slots and a
    // renderer on the device. Rows are read back as BGRA when `order` says so
    // (else RGBA).
    static util::Result<FramePump> create(const render::gpu::Gpu& gpu, uint32_t width, uint32_t height,
                                          render::gpu::Order order);
    FramePump(FramePump&&) noexcept;
    FramePump& operator=(FramePump&&) noexcept;
    ~FramePump();

    render::Renderer& renderer() { return *renderer_; }
    const render::gpu::Gpu& gpu() const { return gpu_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    std::size_t pending() const { return pending_.size(); }
    // The slot the next submit uses.
    std::size_t next_slot() const { return next_; }
    // Whether the slots hold BGRA rows (else RGBA).
    bool reads_bgra() const { return read_bgra_; }

    // Renders the frame into the texture and starts its copy into the next slot.
    util::Status submit(const engine::scene::Frame& frame, const project::model::Style& style);

    // Waits for the oldest pending slot and hands its rows to `use` (rows at
    // the padded stride, 4 × width bytes of pixels each, in the pump's byte
    // order). False when nothing is pending.
    using RowsFn = std::function<util::Status(std::span<const uint8_t> rows, std::size_t stride)>;
    util::Result<bool> take_with(const RowsFn& use, const Wait& wait);
    // The oldest frame as RGBA bytes (width × height × 4, alpha 255); none when nothing is pending.
    util::Result<std::optional<std::vector<uint8_t>>> take(const Wait& wait);

    // Slot indices in the order their copies were submitted (tests).
    const std::deque<std::size_t>& pending_slots() const { return pending_; }

private:
    FramePump() = default;
    void release();

    render::gpu::Gpu gpu_;
    std::optional<render::Renderer> renderer_;
    std::shared_ptr<render::gpu::Texture> texture_;
    unsigned fbo_ = 0;
    std::vector<Readback> readbacks_;
    std::deque<std::size_t> pending_;
    std::size_t next_ = 0;
    uint64_t submitted_ = 0;
    uint32_t width_ = 0, height_ = 0;
    render::gpu::Order order_ = render::gpu::Order::Rgba;
    bool read_bgra_ = false;  // the GL reads BGRA itself
};

// Copies `height` rows of 4 × width bytes between strides, swapping red and
// blue when `swap` is set.
void copy_rows(std::span<const uint8_t> src, std::size_t src_stride, uint8_t* dst, std::size_t dst_stride,
               uint32_t width, uint32_t height, bool swap);

// Waits for a fence of fence_now() (the calling thread's context of the
// device current), within the wait's limit and watching its cancel flag.
util::Status wait_fence(void* fence, const Wait& wait);

// The read-back drain step: the oldest slot into a new encoder buffer, appended to the writer.
util::Status mp4_readback(FramePump& pump, media::writer::MovieWriter& writer, const Wait& wait, uint64_t& written);

// One zero-copy frame in flight: the encoder's buffer wrapped as a texture,
// and the fence of the render into it.
struct InFlight {
    render::interop::Wrapped wrapped;
    void* fence = nullptr;
};
// The zero-copy drain step: waits for the oldest in-flight frame and appends it.
util::Status mp4_zero_copy(std::deque<InFlight>& queue, media::writer::MovieWriter& writer, const Wait& wait,
                           uint64_t& written);
// A fence after the work submitted so far (zero-copy renders).
void* fence_now();
void drop_fence(void* fence);

// The video inputs of one pass.
class Inputs {
public:
    std::optional<media::Prefetch> screen_prefetch;
    std::optional<media::Prefetch> camera_prefetch;
    std::optional<media::FrameSource> screen;
    std::optional<media::FrameSource> camera;
    double camera_offset = 0;  // ms
    std::optional<std::pair<uint32_t, uint32_t>> synthetic;

    // The video of output frame i from the prefetching readers (its source
    // time is `source_ms`); by time with `feed` when neither reader runs. A
    // reader that is late beyond the wait's limit ends the pass with an error.
    util::Status feed_index(render::Renderer& renderer, uint64_t i, render::interop::TextureCache* cache,
                            double source_ms, const Wait& wait);
    // The video at source time t from the synthetic screen or the random-access sources.
    void feed(render::Renderer& renderer, render::interop::TextureCache* cache, double source_ms);

private:
    util::Status feed_reader(media::Prefetch& reader, bool screen_key, render::Renderer& renderer, uint64_t i,
                             render::interop::TextureCache* cache, const Wait& wait);
};

// Puts a decoded frame under the screen (or camera) key: wrapped when the
// cache can, else copied through the CPU; marks that video as supplied.
void use_frame(render::Renderer& renderer, render::interop::TextureCache* cache, const media::Frame& frame,
               bool screen_key);

}  // namespace export_
