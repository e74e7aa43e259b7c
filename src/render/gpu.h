// The GPU device without a window, and reading textures back into memory.
// The GPU API is OpenGL ES 3.0 through EGL (src/platform/egl.h). Copies of a
// Gpu share one device; every thread that draws gets its own context of it,
// bound by make_current(). Every call here and in the renderer expects the
// calling thread's context of the device to be current and binds it itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/error.h"

namespace platform::egl {
class Device;
}

namespace render::gpu {

class Gpu {
public:
    // Opens Mesa's surfaceless EGL display (the real GPU where there is one,
    // the software rasteriser llvmpipe elsewhere: a software adapter is
    // accepted and named as such in label()). Blocks until ready. Fails with
    // the context "no GPU adapter" when no EGL device can be opened.
    static util::Result<Gpu> headless();
    // The device of the application's windows: EGL on the windows' X11
    // connection (an Xlib Display*). Its root context, current on the calling
    // (main) thread, draws the windows too (platform/egl.h). Same failures.
    static util::Result<Gpu> windowed(void* x11_display);

    // Binds the calling thread's context of this device (made on first use).
    util::Status make_current() const;

    // "llvmpipe (LLVM …) (software)" or the hardware renderer's name.
    const std::string& label() const;
    bool software() const;
    // The device's largest texture side (GL_MAX_TEXTURE_SIZE).
    uint32_t max_texture_size() const;
    const std::shared_ptr<platform::egl::Device>& device() const;

    bool same_device(const Gpu& o) const { return state_ == o.state_; }

    struct State;

private:
    std::shared_ptr<State> state_;
};

// One 2D texture of 8-bit unsigned-normalised channels, stored as RGBA.
// `bgra_source` textures hold BGRA bytes as uploaded and swap red and blue
// when sampled, so BGRA video frames need no conversion on the CPU. The GL
// texture is deleted with the last reference, on whatever thread drops it
// (that thread's context of the device is bound for it).
class Texture {
public:
    // A new immutable texture with `levels` mip levels. Fails (creating
    // nothing) for a zero side or a side above the device's largest texture.
    static util::Result<std::shared_ptr<Texture>> create(const Gpu& gpu, uint32_t width, uint32_t height,
                                                         uint32_t levels, bool bgra_source, std::string label);
    // Takes over a texture name made elsewhere (an imported frame).
    static std::shared_ptr<Texture> adopt(const Gpu& gpu, unsigned name, uint32_t width, uint32_t height,
                                          bool bgra_source, std::string label);
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    unsigned name() const { return name_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint32_t levels() const { return levels_; }
    bool bgra_source() const { return bgra_; }
    const std::string& label() const { return label_; }
    const Gpu& gpu() const { return gpu_; }

private:
    Texture(Gpu gpu, unsigned name, uint32_t w, uint32_t h, uint32_t levels, bool bgra, std::string label)
        : gpu_(std::move(gpu)), name_(name), width_(w), height_(h), levels_(levels), bgra_(bgra),
          label_(std::move(label)) {}
    Gpu gpu_;
    unsigned name_ = 0;
    uint32_t width_ = 0, height_ = 0, levels_ = 1;
    bool bgra_ = false;
    std::string label_;
};

// Byte order of read-back pixels.
enum class Order { Rgba, Bgra };

// Copies the top-left width × height pixels of mip level 0 into memory: rows
// from the top, exactly width × 4 bytes each (no padding), width × height × 4
// bytes in all, in the requested byte order. Blocks until the GPU has
// finished all work submitted before it. Fails for an empty size, a size
// beyond the texture, or a GL error.
util::Result<std::vector<uint8_t>> read_texture(const Gpu& gpu, const Texture& texture, uint32_t width,
                                                uint32_t height, Order order = Order::Rgba);

// GL errors raised on the current context since the last call, as texts
// ("GL error 0x0501"); empty when there were none.
std::vector<std::string> take_gl_errors();

}  // namespace render::gpu
