#include "app/editor/preview_texture.h"

#include <cstdio>

#include <imgui.h>

#include "app/editor/preview.h"
#include "app/shell/gui_texture.h"

namespace app::editor::preview_texture {

namespace {
constexpr const char* kName = "editor-preview";
uint64_t g_creations = 0;
}  // namespace

std::optional<ImTextureID> show(preview::Preview& preview, double t, uint32_t width, uint32_t height) {
    if (width >= 1 && height >= 1) preview.draw(t, width, height);
    if (auto frame = preview.take()) {
        const auto& img = frame->image;
        auto written = gui::write_texture(kName, img.width, img.height, img.pixels);
        if (!written) std::fprintf(stderr, "vellamor: %s\n", written.error().joined().c_str());
        else if (written->made) ++g_creations;
    }
    return gui::find_texture(kName);
}

uint64_t creations() { return g_creations; }

}  // namespace app::editor::preview_texture
