// The GPU's window-system side on Linux: Mesa's surfaceless EGL display and
// one OpenGL ES 3.0 context per thread that renders. Contexts of one device
// share their objects (textures, buffers, programs), so textures made on one
// thread can be drawn on another. Nothing outside src/platform sees EGL.
//
// Threads: a Device may be used from any thread. make_current() creates the
// calling thread's context on first use and binds it; the context is dropped
// when the thread ends or the device is dropped, whichever comes first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "util/error.h"

namespace platform::egl {

class Device;

// Opens the surfaceless display and a first GL ES 3.0 context, current on the
// calling thread. Fails when the machine has no usable EGL implementation.
util::Result<std::shared_ptr<Device>> open_surfaceless();

// Makes the calling thread's context of the device current (creating it on
// first use). Cheap when it already is.
util::Status make_current(const std::shared_ptr<Device>& device);

// Whether the calling thread currently has a context of this device bound.
bool is_current(const Device& device);

// Whether the display offers importing Linux dma-buf memory as images.
bool has_dmabuf_import(const Device& device);

// The EGL vendor string (for labels and reports).
std::string vendor(const Device& device);

// One plane of a dma-buf backed BGRA frame.
struct DmabufFrame {
    int fd = -1;
    uint32_t width = 0, height = 0;
    uint32_t stride = 0, offset = 0;
};

// Imports a dma-buf BGRA frame as a new GL texture on the calling thread's
// current context of `device` (no copy). None when the driver cannot.
std::optional<unsigned> import_dmabuf_texture(Device& device, const DmabufFrame& frame);

}  // namespace platform::egl
