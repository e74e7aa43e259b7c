/*
 * Keeps named RGBA textures for the GUI, one table of names per Dear ImGui context, and hands them
 * out as texture ids. Each call works on the current context and needs its GL context current. A
 * context's table appears with its first upload, together with a shutdown hook that deletes the
 * textures when the context is destroyed. Main path: look a name up, upload it whole, or overwrite
 * its pixels in place while the size stays the same.
 */
#include "app/shell/gui_texture.h"

#include <GLES3/gl3.h>

#include <map>
#include <string>

#include <imgui_internal.h>

#include "render/gpu.h"

namespace app::gui {

namespace {

struct Made {
    GLuint tex = 0;
    uint32_t width = 0, height = 0;
};
using Names = std::map<std::string, Made, std::less<>>;

// The textures of each live context, deleted by its shutdown hook (the GUI
// is destroyed with the GL context current).
std::map<ImGuiContext*, Names>& all() {
    static std::map<ImGuiContext*, Names> textures;
    return textures;
}

// Erasing the entry matters as much as deleting the textures: a later context at the same address
// would otherwise find stale names and never get its own hook.
void drop(ImGuiContext* ctx, ImGuiContextHook*) {
    auto it = all().find(ctx);
    if (it == all().end()) return;
    for (auto& [name, made] : it->second) glDeleteTextures(1, &made.tex);
    all().erase(it);
}

// Null without a current context, or when there is no table and `create` is false. The hook is
// added only on the path that also inserts the table, so a context gets it once.
Names* names(bool create) {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (!ctx) return nullptr;
    auto it = all().find(ctx);
    if (it != all().end()) return &it->second;
    if (!create) return nullptr;
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = &drop;
    ImGui::AddContextHook(ctx, &hook);
    return &all()[ctx];
}

ImTextureID as_id(GLuint tex) { return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex)); }

}  // namespace

std::optional<ImTextureID> find_texture(std::string_view name) {
    Names* n = names(false);
    if (!n) return std::nullopt;
    auto it = n->find(name);
    if (it == n->end()) return std::nullopt;
    return as_id(it->second.tex);
}

util::Result<ImTextureID> make_texture(std::string_view name, uint32_t width, uint32_t height,
                                       std::span<const uint8_t> rgba) {
    if (width == 0 || height == 0) return util::failf("the texture {} is empty", name);
    // Widened to size_t before multiplying, so large sizes do not wrap in 32 bits; 2 × 3 pixels
    // need 24 bytes.
    if (rgba.size() != size_t(width) * height * 4)
        return util::failf("the texture {} needs {} bytes, not {}", name, size_t(width) * height * 4, rgba.size());
    Names* n = names(true);
    if (!n) return util::fail("no GUI context");
    (void)render::gpu::take_gl_errors();
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba.data());
    // There is one mip level, and GL's default minifying filter would need the others.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (auto errs = render::gpu::take_gl_errors(); !errs.empty()) {
        glDeleteTextures(1, &tex);
        return util::fail(util::Error(errs.front()).context(fmt::format("uploading the texture {}", name)));
    }
    auto [it, fresh] = n->try_emplace(std::string(name), Made{tex, width, height});
    // The old texture goes only after the new upload succeeded, so a failure leaves the name as it
    // was. Ids handed out earlier for it are dead from here.
    if (!fresh) {
        glDeleteTextures(1, &it->second.tex);
        it->second = Made{tex, width, height};
    }
    return as_id(tex);
}

util::Result<Written> write_texture(std::string_view name, uint32_t width, uint32_t height,
                                    std::span<const uint8_t> rgba) {
    Names* n = names(false);
    // The empty iterator is never compared, since `!n` is tested first.
    auto it = n ? n->find(name) : Names::iterator{};
    if (!n || it == n->end() || it->second.width != width || it->second.height != height) {
        const ImTextureID id = TRY(make_texture(name, width, height, rgba));
        return Written{id, true};
    }
    if (rgba.size() != size_t(width) * height * 4)
        return util::failf("the texture {} needs {} bytes, not {}", name, size_t(width) * height * 4, rgba.size());
    (void)render::gpu::take_gl_errors();
    glBindTexture(GL_TEXTURE_2D, it->second.tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    if (auto errs = render::gpu::take_gl_errors(); !errs.empty())
        return util::fail(util::Error(errs.front()).context(fmt::format("updating the texture {}", name)));
    return Written{as_id(it->second.tex), false};
}

// The context's table stays even when empty, which keeps its hook from being added twice.
void drop_texture(std::string_view name) {
    Names* n = names(false);
    if (!n) return;
    auto it = n->find(name);
    if (it == n->end()) return;
    glDeleteTextures(1, &it->second.tex);
    n->erase(it);
}

}  // namespace app::gui
