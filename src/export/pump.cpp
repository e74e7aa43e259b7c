/*
 * Carries frames from the renderer to an encoder or a plain pixel vector. submit renders into the
 * export texture and starts a copy into a pack buffer; take_with later waits for that copy's
 * fence, maps the buffer and hands the rows to a callback. The buffers form a ring drained oldest
 * first, which keeps the frames in order. take and mp4_readback build on take_with, whereas
 * mp4_zero_copy drains a separate queue whose pixel buffers go straight to the writer. Inputs
 * supplies the renderer with the video pictures for a frame, so it has to run before that frame's
 * submit.
 */
#include "export/pump.h"

#include <GLES3/gl3.h>

#include <cstring>

#include "synth/synth.h"
#include "util/num.h"

namespace export_ {

namespace {

constexpr GLenum kBgraExt = 0x80E1;  // GL_BGRA_EXT of EXT_read_format_bgra
constexpr auto kPoll = std::chrono::milliseconds(20);

bool has_extension(const char* name) {
    const char* ext = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (!ext) return false;
    const std::size_t n = std::strlen(name);
    // Only a whole word counts, so a longer extension name that merely begins with this one is not
    // taken for it.
    for (const char* p = ext; (p = std::strstr(p, name)) != nullptr; p += n)
        if ((p == ext || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

// Waits for a fence in short slices so the cancel flag and the time limit are seen.
util::Status wait_fence(GLsync fence, const Wait& wait, const char* what) {
    const auto start = std::chrono::steady_clock::now();
    // Only the first wait flushes: without it the fence could sit unsubmitted and never signal,
    // and later rounds need no second flush.
    GLbitfield flags = GL_SYNC_FLUSH_COMMANDS_BIT;
    for (;;) {
        const GLenum r = glClientWaitSync(fence, flags, GLuint64(std::chrono::nanoseconds(kPoll).count()));
        flags = 0;
        if (r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED) return {};
        if (r == GL_WAIT_FAILED) {
            auto errs = render::gpu::take_gl_errors();
            return util::fail(util::Error(errs.empty() ? "wait failed" : errs.front())
                                  .context(fmt::format("waiting for the GPU ({})", what)));
        }
        // Reached when a slice timed out. The limit is compared only between slices, so the wait
        // can overrun it by about one poll.
        if (wait.cancelled()) return util::fail(cancelled_error());
        if (std::chrono::steady_clock::now() - start > wait.limit)
            return util::failf("the GPU did not finish {} within {} s", what,
                               std::chrono::duration<double>(wait.limit).count());
    }
}

}  // namespace

util::Error cancelled_error() { return util::Error("export cancelled"); }

// Bytes in a row, rounded up to a multiple of 256: 100 pixels are 400 bytes and give 163 / 64 *
// 256 = 512, while 1920 pixels fit exactly at 7680. The sum is done in 64 bits so a huge width
// cannot wrap.
uint32_t padded_row(uint32_t width) { return uint32_t((uint64_t(width) + 63) / 64 * 256); }

void copy_rows(std::span<const uint8_t> src, std::size_t src_stride, uint8_t* dst, std::size_t dst_stride,
               uint32_t width, uint32_t height, bool swap) {
    // Only width * 4 bytes of each row are written, so padding in the destination keeps its old
    // content. Both strides must be at least that long.
    const std::size_t row = std::size_t(width) * 4;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = src.data() + std::size_t(y) * src_stride;
        uint8_t* d = dst + std::size_t(y) * dst_stride;
        if (!swap) {
            std::memcpy(d, s, row);
            continue;
        }
        // Exchanging bytes 0 and 2 is its own inverse, so the same loop serves BGRA to RGBA and
        // back.
        for (std::size_t x = 0; x < row; x += 4) {
            d[x] = s[x + 2];
            d[x + 1] = s[x + 1];
            d[x + 2] = s[x];
            d[x + 3] = s[x + 3];
        }
    }
}

// ---------------------------------------------------------------- pump

util::Result<FramePump> FramePump::create(const render::gpu::Gpu& gpu, uint32_t width, uint32_t height,
                                          render::gpu::Order order) {
    if (width == 0 || height == 0) return util::failf("an export of {}×{} pixels cannot be rendered", width, height);
    FramePump p;
    // Set before any GL object is made, because the destructor runs release on the early returns
    // below and needs the device to free them.
    p.gpu_ = gpu;
    p.width_ = width;
    p.height_ = height;
    p.order_ = order;
    p.renderer_.emplace(TRY(render::Renderer::create(gpu)));
    p.texture_ = TRY(render::gpu::Texture::create(gpu, width, height, 1, false, "export"));
    TRY(gpu.make_current());
    // Drains errors left by earlier GL work, so the check at the end reports only what follows.
    render::gpu::take_gl_errors();
    p.read_bgra_ = order == render::gpu::Order::Bgra && has_extension("GL_EXT_read_format_bgra");
    glGenFramebuffers(1, &p.fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, p.fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, p.texture_->name(), 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) return util::fail("the export texture cannot be read back");
    const std::size_t size = std::size_t(padded_row(width)) * height;
    p.readbacks_.resize(kSlots);
    for (auto& r : p.readbacks_) {
        glGenBuffers(1, &r.buffer);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, r.buffer);
        glBufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(size), nullptr, GL_STREAM_READ);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (auto errs = render::gpu::take_gl_errors(); !errs.empty())
        return util::fail(util::Error(errs.front()).context("creating the export read-back buffers"));
    return p;
}

FramePump::FramePump(FramePump&& o) noexcept { *this = std::move(o); }

FramePump& FramePump::operator=(FramePump&& o) noexcept {
    if (this != &o) {
        // Frees this pump's own GL objects first. The source ends up with no framebuffer and no
        // slots, so its destructor cannot delete the same names again.
        release();
        gpu_ = o.gpu_;
        renderer_ = std::move(o.renderer_);
        texture_ = std::move(o.texture_);
        fbo_ = std::exchange(o.fbo_, 0);
        readbacks_ = std::move(o.readbacks_);
        o.readbacks_.clear();
        pending_ = std::move(o.pending_);
        next_ = o.next_;
        submitted_ = o.submitted_;
        width_ = o.width_;
        height_ = o.height_;
        order_ = o.order_;
        read_bgra_ = o.read_bgra_;
    }
    return *this;
}

FramePump::~FramePump() { release(); }

void FramePump::release() {
    if ((fbo_ == 0 && readbacks_.empty()) || !gpu_.device()) return;
    if (gpu_.make_current()) {
        for (auto& r : readbacks_) {
            if (r.fence) glDeleteSync(GLsync(r.fence));
            if (r.buffer) glDeleteBuffers(1, &r.buffer);
        }
        if (fbo_) glDeleteFramebuffers(1, &fbo_);
    }
    // The handles are forgotten even when the context could not be made current, so a second call
    // does nothing.
    readbacks_.clear();
    fbo_ = 0;
}

util::Status FramePump::submit(const engine::scene::Frame& frame, const project::model::Style& style) {
    // A full ring is refused, not waited for: the caller has to take a frame first, otherwise the
    // copy would overwrite pixels still unread.
    if (pending_.size() >= readbacks_.size()) return util::fail("every read-back slot is in use");
    renderer_->render(frame, style, *texture_);
    TRY(gpu_.make_current());
    const std::size_t k = next_;
    next_ = (k + 1) % readbacks_.size();
    Readback& slot = readbacks_[k];
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // The row length is counted in pixels, so a width of 100 gives 512 / 4 = 128. It goes back to
    // 0 after the read, since it is context state that other reads would inherit.
    glPixelStorei(GL_PACK_ROW_LENGTH, GLint(padded_row(width_) / 4));
    // With a pack buffer bound, the null pointer means offset 0 in that buffer, and the call need
    // not wait for the copy; the fence below tells when the data is there.
    glReadPixels(0, 0, GLsizei(width_), GLsizei(height_), read_bgra_ ? kBgraExt : GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    if (slot.fence) glDeleteSync(GLsync(slot.fence));
    slot.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    slot.submission = submitted_++;
    if (auto errs = render::gpu::take_gl_errors(); !errs.empty() || !slot.fence)
        return util::fail(util::Error(errs.empty() ? "no fence" : errs.front()).context("copying a frame for read-back"));
    pending_.push_back(k);
    return {};
}

util::Result<bool> FramePump::take_with(const RowsFn& use, const Wait& wait) {
    if (pending_.empty()) return false;
    const std::size_t k = pending_.front();
    // The slot leaves the queue before the wait, so a frame that times out, is cancelled or cannot
    // be mapped is dropped and not offered again.
    pending_.pop_front();
    Readback& slot = readbacks_[k];
    TRY(gpu_.make_current());
    if (slot.fence) {
        auto st = wait_fence(GLsync(slot.fence), wait, fmt::format("frame {}", slot.submission.value_or(0)).c_str());
        // Deleted before the status is examined, so a failed wait does not leak the fence.
        glDeleteSync(GLsync(slot.fence));
        slot.fence = nullptr;
        TRY(st);
    }
    const std::size_t stride = padded_row(width_);
    const std::size_t size = stride * height_;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
    const void* mapped = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, GLsizeiptr(size), GL_MAP_READ_BIT);
    if (!mapped) {
        auto errs = render::gpu::take_gl_errors();
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        return util::fail(util::Error(errs.empty() ? "mapping failed" : errs.front()).context("mapping a read-back slot"));
    }
    // The rows are valid only during this call. Its status is held until after the unmap, because
    // returning early would leave the buffer mapped and bound.
    auto st = use(std::span<const uint8_t>(static_cast<const uint8_t*>(mapped), size), stride);
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    TRY(st);
    return true;
}

util::Result<std::optional<std::vector<uint8_t>>> FramePump::take(const Wait& wait) {
    std::vector<uint8_t> out;
    const bool swap = read_bgra_;  // rows came as BGRA; the caller wants RGBA
    auto took = TRY(take_with(
        [&](std::span<const uint8_t> rows, std::size_t stride) -> util::Status {
            out.resize(std::size_t(width_) * height_ * 4);
            copy_rows(rows, stride, out.data(), std::size_t(width_) * 4, width_, height_, swap);
            for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 255;  // the rendered alpha is dropped
            return {};
        },
        wait));
    if (!took) return std::optional<std::vector<uint8_t>>{};
    return std::optional<std::vector<uint8_t>>(std::move(out));
}

// ---------------------------------------------------------------- drain steps

util::Status wait_fence(void* fence, const Wait& wait) {
    if (!fence) return {};
    return wait_fence(GLsync(fence), wait, "an encoder frame");
}

// The fence belongs to the caller until it is passed to drop_fence. The flush sends it to the GPU,
// so a later wait does not hang on an unsent command.
void* fence_now() {
    GLsync f = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    return f;
}

void drop_fence(void* fence) {
    if (fence) glDeleteSync(GLsync(fence));
}

util::Status mp4_readback(FramePump& pump, media::writer::MovieWriter& writer, const Wait& wait, uint64_t& written) {
    platform::PixelBuffer buf = TRY(writer.buffer());
    // The writer's buffer is filled as BGRA, so rows are swapped when the pump read them as RGBA,
    // the opposite of the test in take.
    const bool swap = !pump.reads_bgra();
    auto took = TRY(pump.take_with(
        [&](std::span<const uint8_t> rows, std::size_t stride) -> util::Status {
            copy_rows(rows, stride, buf.data(), buf.stride(), pump.width(), pump.height(), swap);
            return {};
        },
        wait));
    if (!took) return {};
    TRY(writer.push_frame(buf));
    ++written;
    return {};
}

util::Status mp4_zero_copy(std::deque<InFlight>& queue, media::writer::MovieWriter& writer, const Wait& wait,
                           uint64_t& written) {
    if (queue.empty()) return {};
    InFlight f = std::move(queue.front());
    queue.pop_front();
    if (f.fence) {
        // The GPU must have finished with the pixel buffer before the encoder reads it. The frame
        // has already left the queue, so its fence is dropped here even when the wait fails.
        auto st = wait_fence(GLsync(f.fence), wait, "an encoder frame");
        drop_fence(f.fence);
        TRY(st);
    }
    TRY(writer.push_frame(f.wrapped.pixel_buffer));
    ++written;
    return {};
}

// ---------------------------------------------------------------- inputs

void use_frame(render::Renderer& renderer, render::interop::TextureCache* cache, const media::Frame& frame,
               bool screen_key) {
    const render::TexId key = screen_key ? render::TexId::Screen : render::TexId::Camera;
    bool done = false;
    // Wrapping is tried first; without a cache, or when wrapping fails, the bytes are uploaded
    // instead. A failed upload leaves the bound flag untouched.
    if (cache) {
        if (auto w = cache->wrap(frame.buffer, render::interop::kTextureBinding)) {
            renderer.set_wrapped(key, std::move(*w));
            done = true;
        }
    }
    if (!done) {
        auto st = frame.with_bgra([&](std::span<const uint8_t> bytes, uint32_t w, uint32_t h, std::size_t stride) {
            return renderer.upload_video(key, render::BgraView{bytes, uint32_t(stride), w, h});
        });
        if (!st) return;  // the renderer collected the problem; the frame shows without this video
    }
    (screen_key ? renderer.screen_bound : renderer.camera_bound) = true;
}

util::Status Inputs::feed_reader(media::Prefetch& reader, bool screen_key, render::Renderer& renderer, uint64_t i,
                                 render::interop::TextureCache* cache, const Wait& wait) {
    const auto start = std::chrono::steady_clock::now();
    std::pair<std::size_t, std::optional<media::Frame>> item;
    for (;;) {
        const auto r = reader.recv_for(kPoll, item);
        // The end of the movie is a success without a new picture; the renderer keeps the state it
        // had.
        if (r == media::Prefetch::Recv::End) return {};
        if (r == media::Prefetch::Recv::TimedOut) {
            if (wait.cancelled()) return util::fail(cancelled_error());
            if (std::chrono::steady_clock::now() - start > wait.limit)
                return util::failf("the {} movie's decoder delivered no frame {} within {} s",
                                   screen_key ? "screen" : "camera", i,
                                   std::chrono::duration<double>(wait.limit).count());
            continue;
        }
        if (item.first < i) continue;  // an older frame: dropped
        // An entry for frame i that holds no picture also ends the search, with nothing new bound.
        if (item.first == i && item.second) use_frame(renderer, cache, *item.second, screen_key);
        return {};  // a later index means this reader has nothing for frame i
    }
}

util::Status Inputs::feed_index(render::Renderer& renderer, uint64_t i, render::interop::TextureCache* cache,
                                double source_ms, const Wait& wait) {
    // Reading by time is used only when neither prefetcher exists; otherwise frames are matched by
    // index and source_ms plays no part.
    if (!screen_prefetch && !camera_prefetch) {
        feed(renderer, cache, source_ms);
        return {};
    }
    if (screen_prefetch) TRY(feed_reader(*screen_prefetch, true, renderer, i, cache, wait));
    if (camera_prefetch) TRY(feed_reader(*camera_prefetch, false, renderer, i, cache, wait));
    return {};
}

void Inputs::feed(render::Renderer& renderer, render::interop::TextureCache* cache, double source_ms) {
    if (synthetic) {
        const auto [w, h] = *synthetic;
        const auto bytes = synth::screen_bgra(w, h, source_ms);
        if (!bytes.empty() && renderer.upload_video(render::TexId::Screen, render::BgraView{bytes, 4 * w, w, h}))
            renderer.screen_bound = true;
    }
    if (screen)
        if (auto f = screen->frame_at(source_ms)) use_frame(renderer, cache, *f, true);
    // The camera runs on its own clock: at 5000 ms with an offset of 200 it is asked for 4800 ms.
    if (camera)
        if (auto f = camera->frame_at(source_ms - camera_offset)) use_frame(renderer, cache, *f, false);
}

}  // namespace export_
