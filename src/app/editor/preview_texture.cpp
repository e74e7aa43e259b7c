#include "app/editor/preview_texture.h"

#include <cstdio>
#include <unordered_map>

#include <imgui.h>

#include "app/editor/preview.h"
#include "app/shell/gui_texture.h"

namespace app::editor::preview_texture {

namespace {
constexpr const char* kName = "editor-preview";
uint64_t g_creations = 0;
// Per GUI context: the serial of the preview whose frame the texture holds.
std::unordered_map<ImGuiContext*, uint64_t>& owners() {
    static std::unordered_map<ImGuiContext*, uint64_t> m;
    return m;
}
}  // namespace

std::optional<ImTextureID> show(preview::Preview& preview, double t, uint32_t width, uint32_t height) {
    if (width >= 1 && height >= 1) preview.draw(t, width, height);
    uint64_t& owner = owners()[ImGui::GetCurrentContext()];
    if (auto frame = preview.take()) {
        const auto& img = frame->image;
        auto written = gui::write_texture(kName, img.width, img.height, img.pixels);
        if (!written) {
            std::fprintf(stderr, "vellamor: %s\n", written.error().joined().c_str());
        } else {
            if (written->made) ++g_creations;
            owner = preview.serial();
        }
    }
    if (owner != preview.serial()) return std::nullopt;
    return gui::find_texture(kName);
}

uint64_t creations() { return g_creations; }

}  // namespace app::editor::preview_texture
