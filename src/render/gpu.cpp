/*
 * Opens an EGL device, records its renderer name and limits once, and manages GL textures through
 * shared pointers. headless() and windowed() differ just in how the device is opened: both pass it
 * to describe(), which queries the context current on the calling thread and fills the State that
 * copies of a Gpu share. Creating, destroying and reading back a texture go through make_current()
 * before the first GL call, because names and errors belong to a context. take_gl_errors() runs
 * before a GL sequence to drop stale errors and after it to learn whether that sequence failed.
 */
#include "render/gpu.h"

#include <GLES3/gl3.h>

#include <cstring>

#include "platform/egl.h"
#include "util/num.h"

namespace render::gpu {

// Filled by describe() before the Gpu is handed out. A default-constructed Gpu has no State, and
// the accessors dereference state_ unchecked, so start from headless() or windowed().
struct Gpu::State {
    std::shared_ptr<platform::egl::Device> device;
    std::string label;
    bool software = false;
    uint32_t max_texture = 0;
};

namespace {

// Fills the device's description from its root context, current on the
// calling thread.
util::Result<std::shared_ptr<Gpu::State>> describe(std::shared_ptr<platform::egl::Device> device);

}  // namespace

util::Result<Gpu> Gpu::headless() {
    auto dev = platform::egl::open_surfaceless();
    if (!dev) return util::fail(std::move(dev).error());
    Gpu g;
    g.state_ = TRY(describe(std::move(*dev)));
    return g;
}

util::Result<Gpu> Gpu::windowed(void* x11_display) {
    auto dev = platform::egl::open_x11(x11_display);
    if (!dev) return util::fail(std::move(dev).error());
    Gpu g;
    g.state_ = TRY(describe(std::move(*dev)));
    return g;
}

namespace {

util::Result<std::shared_ptr<Gpu::State>> describe(std::shared_ptr<platform::egl::Device> device) {
    auto st = std::make_shared<Gpu::State>();
    st->device = std::move(device);
    // glGetString returns null on an error, and building a std::string from null is undefined,
    // hence the fallback text.
    const char* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    std::string renderer = r ? r : "unknown renderer";
    st->software = renderer.find("llvmpipe") != std::string::npos || renderer.find("softpipe") != std::string::npos ||
                   renderer.find("swrast") != std::string::npos || renderer.find("SwiftShader") != std::string::npos;
    st->label = st->software ? renderer + " (software)" : renderer;
    // GL leaves the output untouched when a query fails, so the initial 0 makes the check below
    // catch that case too.
    GLint max = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
    if (max < 1) return util::fail(util::Error("the device reports no texture size").context("creating GPU device"));
    st->max_texture = uint32_t(max);
    take_gl_errors();
    return st;
}

}  // namespace

util::Status Gpu::make_current() const {
    if (platform::egl::is_current(*state_->device)) return {};
    return platform::egl::make_current(state_->device);
}
const std::string& Gpu::label() const { return state_->label; }
bool Gpu::software() const { return state_->software; }
uint32_t Gpu::max_texture_size() const { return state_->max_texture; }
const std::shared_ptr<platform::egl::Device>& Gpu::device() const { return state_->device; }

util::Result<std::shared_ptr<Texture>> Texture::create(const Gpu& gpu, uint32_t width, uint32_t height,
                                                       uint32_t levels, bool bgra_source, std::string label) {
    if (width == 0 || height == 0) return util::failf("a {}×{} texture cannot be made", width, height);
    if (width > gpu.max_texture_size() || height > gpu.max_texture_size())
        return util::failf("a {}×{} texture is larger than the GPU's largest texture side of {} pixels", width,
                           height, gpu.max_texture_size());
    TRY(gpu.make_current());
    take_gl_errors();
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Immutable storage fixes size and level count for good. More levels than the size allows (a
    // 256×64 texture has at most 9) raise a GL error, which is picked up below.
    glTexStorage2D(GL_TEXTURE_2D, GLsizei(levels < 1 ? 1 : levels), GL_RGBA8, GLsizei(width), GLsizei(height));
    if (bgra_source) {
        // The swizzle acts on sampling alone. Framebuffer reads still see the stored channels, so
        // read_texture() reorders the bytes itself.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_BLUE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
    }
    auto errs = take_gl_errors();
    if (!errs.empty()) {
        // No Texture owns the name yet, so it has to be deleted by hand here.
        glDeleteTextures(1, &name);
        return util::fail(util::Error(errs.front()).context(fmt::format("creating a {}×{} texture", width, height)));
    }
    return std::shared_ptr<Texture>(
        new Texture(gpu, name, width, height, levels < 1 ? 1 : levels, bgra_source, std::move(label)));
}

// Makes no GL call and checks nothing. The result owns `name` and deletes it at the end, and
// read_texture() bounds its reads by the width and height given here.
std::shared_ptr<Texture> Texture::adopt(const Gpu& gpu, unsigned name, uint32_t width, uint32_t height,
                                        bool bgra_source, std::string label) {
    return std::shared_ptr<Texture>(new Texture(gpu, name, width, height, 1, bgra_source, std::move(label)));
}

Texture::~Texture() {
    if (name_ == 0) return;
    // Texture names have meaning just within their device's contexts; deleting under another
    // context could hit an unrelated texture with the same number.
    if (gpu_.make_current()) {
        GLuint n = name_;
        glDeleteTextures(1, &n);
    }
}

util::Result<std::vector<uint8_t>> read_texture(const Gpu& gpu, const Texture& texture, uint32_t width,
                                                uint32_t height, Order order) {
    if (width == 0 || height == 0) return util::failf("reading back a {}×{} texture", width, height);
    if (width > texture.width() || height > texture.height())
        return util::failf("reading back {}×{} pixels of a {}×{} texture", width, height, texture.width(),
                           texture.height());
    TRY(gpu.make_current());
    size_t bytes = 0;
    if (!util::checked_mul(size_t(width) * 4, height, bytes)) return util::fail("read-back size overflows");
    take_gl_errors();
    GLuint fbo = 0;
    // OpenGL ES has no call that reads a texture directly, so the texture is attached to a
    // temporary framebuffer and read through that.
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.name(), 0);
    std::vector<uint8_t> out;
    util::Status st;
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        st = util::fail("the texture cannot be read back");
    } else {
        out.resize(bytes);
        // Rows come out tightly packed: alignment 4 and 4-byte pixels leave no gaps.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // Row length 0 means "use the width passed to glReadPixels". A larger value left behind by
        // other code would widen the stride and write past the end of `out`.
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        auto errs = take_gl_errors();
        if (!errs.empty()) st = util::fail(util::Error(errs.front()).context("mapped readback"));
    }
    // Both outcomes pass through here, so the framebuffer is released before any error returns.
    // Framebuffer 0 is bound afterwards, not the one bound before the call.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    if (!st) return util::fail(std::move(st).error());
    // A texture filled from BGRA bytes holds them in memory order; rendered
    // textures hold RGBA. Swap when the caller wants the other order.
    bool stored_bgra = texture.bgra_source();
    bool want_bgra = order == Order::Bgra;
    // Example: a red pixel FF 00 00 FF from a rendered texture becomes 00 00 FF FF for
    // Order::Bgra, while a BGRA-sourced texture asked for Bgra is returned untouched.
    if (stored_bgra != want_bgra)
        for (size_t i = 0; i < out.size(); i += 4) std::swap(out[i], out[i + 2]);
    return out;
}

std::vector<std::string> take_gl_errors() {
    std::vector<std::string> out;
    // The cap ends the loop even if glGetError keeps reporting an error, as it may without a
    // usable context.
    for (int i = 0; i < 16; ++i) {
        GLenum e = glGetError();
        if (e == GL_NO_ERROR) break;
        out.push_back(fmt::format("GL error 0x{:04x}", unsigned(e)));
    }
    return out;
}

}  // namespace render::gpu
