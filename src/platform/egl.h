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

// The windows' side: an EGL display on the X11 connection the windows live
// on (an Xlib Display*), its first context configless and current on the
// calling thread (the main thread) without a surface. That one context draws
// every window and the previews shown in them; other threads get contexts
// sharing its objects, as with the surfaceless display. Fails when the EGL
// library has no X11 platform or no configless contexts.
util::Result<std::shared_ptr<Device>> open_x11(void* x11_display);

// A drawable surface on one X11 window of a windowed device. Destroying it
// unbinds it first when it is bound.
class WindowSurface {
public:
    ~WindowSurface();
    WindowSurface(const WindowSurface&) = delete;
    WindowSurface& operator=(const WindowSurface&) = delete;
    struct Impl;

private:
    WindowSurface();
    std::unique_ptr<Impl> impl_;
    friend util::Result<std::unique_ptr<WindowSurface>> create_window_surface(const std::shared_ptr<Device>&,
                                                                              unsigned long, unsigned long);
    friend util::Status bind(const std::shared_ptr<Device>&, WindowSurface&);
    friend util::Status present(WindowSurface&, bool);
};

// A surface on the X11 window `window` whose visual is `visual` (the
// configuration is the one made for that visual). Fails with the context
// "surface".
util::Result<std::unique_ptr<WindowSurface>> create_window_surface(const std::shared_ptr<Device>& device,
                                                                   unsigned long window, unsigned long visual);

// Binds the calling thread's context of the device with the surface for
// drawing; later make_current calls on this thread keep the surface bound.
util::Status bind(const std::shared_ptr<Device>& device, WindowSurface& surface);

// Shows the drawn frame (swap), synchronised to the display when `vsync`.
util::Status present(WindowSurface& surface, bool vsync);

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
