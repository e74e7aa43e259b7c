/*
 * Opens an EGL display, keeps a rendering context per thread for it, and draws to X11 windows or
 * imports dma-buf memory through those contexts. Both ways of opening end in one routine that
 * checks extensions, picks a configuration and makes the root context current. The device lists
 * its contexts under a mutex, while a thread-local table tells each thread which context is its
 * own. For a window the order is bind, draw, present, on one thread.
 */
#include "platform/egl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace platform::egl {

namespace {

// Matches whole words of a space-separated list: "EGL_KHR_image" is not found in
// "EGL_KHR_image_base", as the character after the match is neither a space nor the end. A null
// list, which EGL returns when a query fails, counts as offering nothing.
bool has_ext(const char* list, std::string_view name) {
    if (!list) return false;
    std::string_view all(list);
    size_t pos = 0;
    while ((pos = all.find(name, pos)) != std::string_view::npos) {
        size_t end = pos + name.size();
        bool start_ok = pos == 0 || all[pos - 1] == ' ';
        bool end_ok = end == all.size() || all[end] == ' ';
        if (start_ok && end_ok) return true;
        pos = end;
    }
    return false;
}

std::string egl_error_text(EGLint e) { return fmt::format("EGL error 0x{:04x}", unsigned(e)); }

}  // namespace

// Owns the contexts made on one display. The other fields are filled in while the device is being
// opened and are read without the lock afterwards; the context list changes whenever a thread
// makes or drops a context.
class Device {
public:
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;  // EGL_NO_CONFIG_KHR when configless
    EGLContext root = EGL_NO_CONTEXT;
    bool dmabuf = false;
    std::string vendor;

    std::mutex mutex;                   // guards contexts
    std::vector<EGLContext> contexts;   // every context made for this device, root first

    // Makes a context that shares objects with `share`, or a standalone one for EGL_NO_CONTEXT,
    // and lists it for the destructor. It does not make the context current; that is left to the
    // caller.
    util::Result<EGLContext> create_context(EGLContext share) {
        const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
        EGLContext c = eglCreateContext(display, config, share, attrs);
        if (c == EGL_NO_CONTEXT)
            return util::fail(util::Error(egl_error_text(eglGetError())).context("creating an OpenGL ES 3.0 context"));
        std::lock_guard lock(mutex);
        contexts.push_back(c);
        return c;
    }

    // Taking the handle off the list under the lock decides who destroys it, so a context that is
    // no longer listed is left alone and none is destroyed twice.
    void drop_context(EGLContext c) {
        {
            std::lock_guard lock(mutex);
            auto it = std::find(contexts.begin(), contexts.end(), c);
            if (it == contexts.end()) return;
            contexts.erase(it);
        }
        // Unbinding comes first, since EGL would otherwise put off the destruction for as long as
        // this thread keeps the context current.
        if (eglGetCurrentContext() == c) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, c);  // deferred by EGL while current elsewhere
    }

    ~Device() {
        std::vector<EGLContext> all;
        {
            std::lock_guard lock(mutex);
            all.swap(contexts);
        }
        // Only the calling thread's binding can be undone here. A context current on another
        // thread is marked for deletion and goes once that thread lets go of it.
        for (EGLContext c : all) {
            if (eglGetCurrentContext() == c) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(display, c);
        }
        // The display is not terminated: EGL hands every caller in the process
        // the same display, and terminating it would kill other devices' contexts.
    }
};

namespace {

// The contexts this thread made, per device; dropped when the thread ends.
struct ThreadContexts {
    // The weak pointer lets a thread remember a device without keeping it alive. The plain address
    // serves only for comparison and is never followed.
    struct Entry {
        std::weak_ptr<Device> device;
        const Device* key;
        EGLContext context;
    };
    std::vector<Entry> entries;

    ~ThreadContexts() {
        // A device that is already gone has destroyed its contexts itself, so a failed lock leaves
        // nothing to do. Releasing the thread's EGL state comes last, because dropping a context
        // still asks which one is current.
        for (auto& e : entries)
            if (auto d = e.device.lock()) d->drop_context(e.context);
        eglReleaseThread();
    }
};

// One table per thread, so it is read and changed without a lock.
thread_local ThreadContexts t_contexts;

}  // namespace

namespace {

// Initialises an EGL display for OpenGL ES 3.0 and makes its first (root)
// context current on the calling thread without a surface.
util::Result<std::shared_ptr<Device>> init_display(EGLDisplay display, bool need_configless, const char* what) {
    auto fail_ctx = [what](std::string msg) {
        return util::fail(util::Error(std::move(msg)).context(fmt::format("no GPU adapter ({})", what)));
    };
    // Checked here so that both openers can pass on the result of their display call directly.
    if (display == EGL_NO_DISPLAY) return fail_ctx(egl_error_text(eglGetError()));
    auto dev = std::make_shared<Device>();
    dev->display = display;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(dev->display, &major, &minor)) return fail_ctx(egl_error_text(eglGetError()));
    const char* ext = eglQueryString(dev->display, EGL_EXTENSIONS);
    if (!has_ext(ext, "EGL_KHR_surfaceless_context")) return fail_ctx("the display cannot make a context current without a surface");
    // The bound API is state of the calling thread. Threads that get their context later rely on
    // EGL's default, which is OpenGL ES.
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return fail_ctx(egl_error_text(eglGetError()));
    if (has_ext(ext, "EGL_KHR_no_config_context")) {
        dev->config = EGL_NO_CONFIG_KHR;
    } else if (need_configless) {
        // Window surfaces of several visuals (opaque and translucent windows)
        // are drawn with one context, which only a configless context allows.
        return fail_ctx("the display cannot make contexts without a configuration");
    } else {
        // The surface type is set to 0 because EGL asks for window support when it is left out,
        // and a surfaceless display may have no such configuration.
        const EGLint want[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
        EGLint n = 0;
        if (!eglChooseConfig(dev->display, want, &dev->config, 1, &n) || n < 1)
            return fail_ctx("no OpenGL ES 3.0 configuration");
    }
    // Both are needed: one defines the dma-buf image source, the other the calls that create and
    // destroy images.
    dev->dmabuf = has_ext(ext, "EGL_EXT_image_dma_buf_import") && has_ext(ext, "EGL_KHR_image_base");
    if (const char* v = eglQueryString(dev->display, EGL_VENDOR)) dev->vendor = v;

    auto root = dev->create_context(EGL_NO_CONTEXT);
    if (!root) return fail_ctx(root.error().joined());
    dev->root = *root;
    // On failure the last reference to the device goes away on return, and its destructor destroys
    // the root context.
    if (!eglMakeCurrent(dev->display, EGL_NO_SURFACE, EGL_NO_SURFACE, dev->root))
        return fail_ctx(egl_error_text(eglGetError()));
    // Recording the root as this thread's own context lets a later make_current here find it
    // instead of creating a second one.
    t_contexts.entries.push_back({dev, dev.get(), dev->root});
    return dev;
}

PFNEGLGETPLATFORMDISPLAYEXTPROC platform_display_fn() {
    return reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
}

}  // namespace

util::Result<std::shared_ptr<Device>> open_surfaceless() {
    auto fail_ctx = [](std::string msg) {
        return util::fail(util::Error(std::move(msg)).context("no GPU adapter (EGL surfaceless display)"));
    };
    // Asking without a display gives the extensions of the EGL library itself, which must be known
    // before a display can be requested from a platform.
    const char* client_ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!has_ext(client_ext, "EGL_MESA_platform_surfaceless"))
        return fail_ctx("the EGL library does not offer Mesa's surfaceless platform");
    auto get_display = platform_display_fn();
    if (!get_display) return fail_ctx("eglGetPlatformDisplayEXT is missing");
    return init_display(get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr), false,
                        "EGL surfaceless display");
}

util::Result<std::shared_ptr<Device>> open_x11(void* x11_display) {
    const char* client_ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto get_display = platform_display_fn();
    // The extension is tested as well as the pointer, since eglGetProcAddress may return an
    // address for a function that is not supported.
    if (!has_ext(client_ext, "EGL_EXT_platform_x11") || !get_display)
        return util::fail(util::Error("the EGL library does not offer the X11 platform").context("no GPU adapter (EGL on X11)"));
    return init_display(get_display(EGL_PLATFORM_X11_EXT, x11_display, nullptr), true, "EGL on X11");
}

// Holding the device keeps its contexts alive for at least as long as the window's surface.
struct WindowSurface::Impl {
    std::shared_ptr<Device> device;
    EGLSurface surface = EGL_NO_SURFACE;
};

WindowSurface::WindowSurface() : impl_(std::make_unique<Impl>()) {}

WindowSurface::~WindowSurface() {
    // Also covers a surface that could not be created, where there is nothing to unbind or
    // destroy.
    if (!impl_ || impl_->surface == EGL_NO_SURFACE) return;
    EGLDisplay d = impl_->device->display;
    // Only the surface is taken away; the thread's context stays current, so its GL work can go on
    // without a window.
    if (eglGetCurrentSurface(EGL_DRAW) == impl_->surface)
        eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, eglGetCurrentContext());
    eglDestroySurface(d, impl_->surface);
}

util::Result<std::unique_ptr<WindowSurface>> create_window_surface(const std::shared_ptr<Device>& device,
                                                                   unsigned long window, unsigned long visual) {
    const EGLint want[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_NONE};
    EGLint n = 0;
    // The first call only counts the matches and the second fetches them. If the count fails, n
    // stays 0 and the search below ends in the "no GPU configuration" error.
    eglChooseConfig(device->display, want, nullptr, 0, &n);
    std::vector<EGLConfig> configs(size_t(std::max(n, 0)));
    if (n > 0) eglChooseConfig(device->display, want, configs.data(), n, &n);
    EGLConfig chosen = nullptr;
    for (EGLint i = 0; i < n && !chosen; ++i) {
        EGLint id = 0;
        if (eglGetConfigAttrib(device->display, configs[size_t(i)], EGL_NATIVE_VISUAL_ID, &id) && static_cast<unsigned long>(id) == visual)
            chosen = configs[size_t(i)];
    }
    if (!chosen) return util::fail(util::Error(fmt::format("no GPU configuration for the window's visual 0x{:x}", visual)).context("surface"));
    // The constructor is private, so std::make_unique cannot reach it; this function can as a
    // friend.
    auto s = std::unique_ptr<WindowSurface>(new WindowSurface());
    s->impl_->device = device;
    // The surface takes the configuration of its own window's visual, which may differ from window
    // to window. The context can still draw to it because open_x11 insists on a configless one.
    s->impl_->surface = eglCreateWindowSurface(device->display, chosen, static_cast<EGLNativeWindowType>(window), nullptr);
    if (s->impl_->surface == EGL_NO_SURFACE) return util::fail(util::Error(egl_error_text(eglGetError())).context("surface"));
    return s;
}

util::Status bind(const std::shared_ptr<Device>& device, WindowSurface& surface) {
    // Ensures that the context read on the next line is this thread's own for this device. If it
    // was already current, a bound surface is still in place and the check below can return early.
    TRY(make_current(device));
    EGLContext ctx = eglGetCurrentContext();
    if (eglGetCurrentSurface(EGL_DRAW) == surface.impl_->surface) return {};
    if (!eglMakeCurrent(device->display, surface.impl_->surface, surface.impl_->surface, ctx))
        return util::fail(util::Error(egl_error_text(eglGetError())).context("binding the window's surface"));
    return {};
}

util::Status present(WindowSurface& surface, bool vsync) {
    EGLDisplay d = surface.impl_->device->display;
    // The interval applies to the surface bound on the calling thread, so bind must have come
    // before on the same thread.
    eglSwapInterval(d, vsync ? 1 : 0);
    if (!eglSwapBuffers(d, surface.impl_->surface))
        return util::fail(util::Error(egl_error_text(eglGetError())).context("presenting the frame"));
    return {};
}

util::Status make_current(const std::shared_ptr<Device>& device) {
    auto& list = t_contexts.entries;
    // Entries of dropped devices go first, as their contexts were destroyed along with the device.
    std::erase_if(list, [](const ThreadContexts::Entry& e) { return e.device.expired(); });
    EGLContext ctx = EGL_NO_CONTEXT;
    for (auto& e : list)
        if (e.key == device.get()) ctx = e.context;
    if (ctx == EGL_NO_CONTEXT) {
        // Sharing with the root is what makes textures and programs usable across threads. If
        // creation fails nothing is recorded, and the next call tries again.
        ctx = TRY(device->create_context(device->root));
        list.push_back({device, device.get(), ctx});
    }
    // Returning here also keeps a window surface bound, whereas the call below would replace it
    // with none.
    if (eglGetCurrentContext() == ctx) return {};
    if (!eglMakeCurrent(device->display, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx))
        return util::fail(util::Error(egl_error_text(eglGetError())).context("binding the GPU context"));
    return {};
}

// Looks only at what is bound and never creates a context. The bound one must be this thread's
// entry for this very device, so another device's context gives false.
bool is_current(const Device& device) {
    EGLContext cur = eglGetCurrentContext();
    if (cur == EGL_NO_CONTEXT) return false;
    for (auto& e : t_contexts.entries)
        if (e.key == &device && e.context == cur) return true;
    return false;
}

bool has_dmabuf_import(const Device& device) { return device.dmabuf; }

std::string vendor(const Device& device) { return device.vendor; }

// Needs a context of the device current on the calling thread, as the GL calls act on whatever is
// bound. The file descriptor stays the caller's to close, and so does the returned texture to
// delete.
std::optional<unsigned> import_dmabuf_texture(Device& device, const DmabufFrame& frame) {
    if (!device.dmabuf || frame.fd < 0 || frame.width == 0 || frame.height == 0) return std::nullopt;
    auto create_image = reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(eglGetProcAddress("eglCreateImageKHR"));
    auto destroy_image = reinterpret_cast<PFNEGLDESTROYIMAGEKHRPROC>(eglGetProcAddress("eglDestroyImageKHR"));
    auto target_texture =
        reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(eglGetProcAddress("glEGLImageTargetTexture2DOES"));
    if (!create_image || !destroy_image || !target_texture) return std::nullopt;
    // DRM_FORMAT_ARGB8888 is B, G, R, A in memory on little-endian machines.
    constexpr EGLint kDrmArgb8888 = 0x34325241;
    const EGLint attrs[] = {EGL_WIDTH, EGLint(frame.width), EGL_HEIGHT, EGLint(frame.height),
                            EGL_LINUX_DRM_FOURCC_EXT, kDrmArgb8888, EGL_DMA_BUF_PLANE0_FD_EXT, frame.fd,
                            EGL_DMA_BUF_PLANE0_OFFSET_EXT, EGLint(frame.offset), EGL_DMA_BUF_PLANE0_PITCH_EXT,
                            EGLint(frame.stride), EGL_NONE};
    // For a dma-buf source the extension demands no context and a null buffer; the memory is
    // described by the attributes alone.
    EGLImageKHR image = create_image(device.display, EGL_NO_CONTEXT, EGL_LINUX_DMA_BUF_EXT, nullptr, attrs);
    if (image == EGL_NO_IMAGE_KHR) return std::nullopt;
    GLuint tex = 0;
    glGenTextures(1, &tex);
    // The new texture stays bound to GL_TEXTURE_2D on the active unit after a successful import,
    // replacing the caller's binding there.
    glBindTexture(GL_TEXTURE_2D, tex);
    target_texture(GL_TEXTURE_2D, image);
    bool ok = glGetError() == GL_NO_ERROR;
    destroy_image(device.display, image);  // the texture keeps the memory
    if (!ok) {
        glDeleteTextures(1, &tex);
        return std::nullopt;
    }
    return tex;
}

}  // namespace platform::egl
