/*
 * Moves the newest preview frame into a named GUI texture and decides whether that texture may be
 * shown. Each call posts a draw, then takes whatever frame is ready, so the picture may lag behind
 * the time asked for.
 */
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
// Per GUI context: the serial of the preview whose frame the texture holds,
// and whether that frame is opaque.
struct Held {
    // Serials start at 1, so 0 matches no preview.
    uint64_t owner = 0;
    bool opaque = false;
};
std::unordered_map<ImGuiContext*, Held>& held() {
    static std::unordered_map<ImGuiContext*, Held> m;
    return m;
}
}  // namespace

std::optional<ImTextureID> show(preview::Preview& preview, double t, uint32_t width, uint32_t height) {
    if (width >= 1 && height >= 1) preview.draw(t, width, height);
    Held& h = held()[ImGui::GetCurrentContext()];
    if (auto frame = preview.take()) {
        const auto& img = frame->image;
        auto written = gui::write_texture(kName, img.width, img.height, img.pixels);
        // On failure the recorded owner and opacity stay as they were.
        if (!written) {
            std::fprintf(stderr, "vellamor: %s\n", written.error().joined().c_str());
        } else {
            if (written->made) ++g_creations;
            h.owner = preview.serial();
            h.opaque = frame->opaque;
        }
    }
    // Until a frame of this preview has been written, the texture may hold another one's picture,
    // so none is returned.
    if (h.owner != preview.serial()) return std::nullopt;
    return gui::find_texture(kName);
}

bool opaque() {
    auto it = held().find(ImGui::GetCurrentContext());
    return it != held().end() && it->second.opaque;
}

uint64_t creations() { return g_creations; }

}  // namespace app::editor::preview_texture
