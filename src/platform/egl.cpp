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

class Device {
public:
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;  // EGL_NO_CONFIG_KHR when configless
    EGLContext root = EGL_NO_CONTEXT;
    bool dmabuf = false;
    std::string vendor;

    std::mutex mutex;                   // guards contexts
    std::vector<EGLContext> contexts;   // every context made for this device, root first

    util::Result<EGLContext> create_context(EGLContext share) {
        const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
        EGLContext c = eglCreateContext(display, config, share, attrs);
        if (c == EGL_NO_CONTEXT)
            return util::fail(util::Error(egl_error_text(eglGetError())).context("creating an OpenGL ES 3.0 context"));
        std::lock_guard lock(mutex);
        contexts.push_back(c);
        return c;
    }

    void drop_context(EGLContext c) {
        {
            std::lock_guard lock(mutex);
            auto it = std::find(contexts.begin(), contexts.end(), c);
            if (it == contexts.end()) return;
            contexts.erase(it);
        }
        if (eglGetCurrentContext() == c) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, c);  // deferred by EGL while current elsewhere
    }

    ~Device() {
        std::vector<EGLContext> all;
        {
            std::lock_guard lock(mutex);
            all.swap(contexts);
        }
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
    struct Entry {
        std::weak_ptr<Device> device;
        const Device* key;
        EGLContext context;
    };
    std::vector<Entry> entries;

    ~ThreadContexts() {
        for (auto& e : entries)
            if (auto d = e.device.lock()) d->drop_context(e.context);
        eglReleaseThread();
    }
};

thread_local ThreadContexts t_contexts;

}  // namespace

util::Result<std::shared_ptr<Device>> open_surfaceless() {
    auto fail_ctx = [](std::string msg) {
        return util::fail(util::Error(std::move(msg)).context("no GPU adapter (EGL surfaceless display)"));
    };
    const char* client_ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!has_ext(client_ext, "EGL_MESA_platform_surfaceless"))
        return fail_ctx("the EGL library does not offer Mesa's surfaceless platform");
    auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_display) return fail_ctx("eglGetPlatformDisplayEXT is missing");

    auto dev = std::make_shared<Device>();
    dev->display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (dev->display == EGL_NO_DISPLAY) return fail_ctx(egl_error_text(eglGetError()));
    EGLint major = 0, minor = 0;
    if (!eglInitialize(dev->display, &major, &minor)) return fail_ctx(egl_error_text(eglGetError()));
    const char* ext = eglQueryString(dev->display, EGL_EXTENSIONS);
    if (!has_ext(ext, "EGL_KHR_surfaceless_context")) return fail_ctx("the display cannot make a context current without a surface");
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return fail_ctx(egl_error_text(eglGetError()));
    if (has_ext(ext, "EGL_KHR_no_config_context")) {
        dev->config = EGL_NO_CONFIG_KHR;
    } else {
        const EGLint want[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
        EGLint n = 0;
        if (!eglChooseConfig(dev->display, want, &dev->config, 1, &n) || n < 1)
            return fail_ctx("no OpenGL ES 3.0 configuration");
    }
    dev->dmabuf = has_ext(ext, "EGL_EXT_image_dma_buf_import") && has_ext(ext, "EGL_KHR_image_base");
    if (const char* v = eglQueryString(dev->display, EGL_VENDOR)) dev->vendor = v;

    auto root = dev->create_context(EGL_NO_CONTEXT);
    if (!root) return fail_ctx(root.error().joined());
    dev->root = *root;
    if (!eglMakeCurrent(dev->display, EGL_NO_SURFACE, EGL_NO_SURFACE, dev->root))
        return fail_ctx(egl_error_text(eglGetError()));
    t_contexts.entries.push_back({dev, dev.get(), dev->root});
    return dev;
}

util::Status make_current(const std::shared_ptr<Device>& device) {
    auto& list = t_contexts.entries;
    std::erase_if(list, [](const ThreadContexts::Entry& e) { return e.device.expired(); });
    EGLContext ctx = EGL_NO_CONTEXT;
    for (auto& e : list)
        if (e.key == device.get()) ctx = e.context;
    if (ctx == EGL_NO_CONTEXT) {
        ctx = TRY(device->create_context(device->root));
        list.push_back({device, device.get(), ctx});
    }
    if (eglGetCurrentContext() == ctx) return {};
    if (!eglMakeCurrent(device->display, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx))
        return util::fail(util::Error(egl_error_text(eglGetError())).context("binding the GPU context"));
    return {};
}

bool is_current(const Device& device) {
    EGLContext cur = eglGetCurrentContext();
    if (cur == EGL_NO_CONTEXT) return false;
    for (auto& e : t_contexts.entries)
        if (e.key == &device && e.context == cur) return true;
    return false;
}

bool has_dmabuf_import(const Device& device) { return device.dmabuf; }

std::string vendor(const Device& device) { return device.vendor; }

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
    EGLImageKHR image = create_image(device.display, EGL_NO_CONTEXT, EGL_LINUX_DMA_BUF_EXT, nullptr, attrs);
    if (image == EGL_NO_IMAGE_KHR) return std::nullopt;
    GLuint tex = 0;
    glGenTextures(1, &tex);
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
