#include "app/editor/window_parts.h"

#include <algorithm>
#include <cmath>

#include <string_view>

#include <imgui_internal.h>

#include "app/kit/context.h"
#include "app/shell/gui.h"

namespace app::editor::parts {

void RightToLeft::remeasured(ImGuiID key, float width, float shift, int first_vertex) {
    ImGui::GetStateStorage()->SetFloat(key, width);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (int i = first_vertex; i < dl->VtxBuffer.Size; ++i) dl->VtxBuffer[i].pos.x += shift;
    gui::request_repaint(0);
}

float RightToLeft::visible_left() { return ImGui::GetCurrentWindow()->ClipRect.Min.x; }

bool button(const char* label, ImVec2 size) {
    const bool clicked = ImGui::Button(label, size);
    const char* end = ImGui::FindRenderedTextEnd(label);
    const bool enabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
    widgets::report("button", std::string_view(label, size_t(end - label)), ImGui::GetItemRectMin(),
                    ImGui::GetItemRectMax(), enabled);
    return clicked;
}

void shadow(ImDrawList* dl, ImVec2 min, ImVec2 max, float rounding, ImU32 color, float blur, const ImRect* hidden) {
    auto rings = [&] {
        // Concentric rings whose alphas add up to a falloff that is half the
        // colour's alpha at the edge, like a Gaussian blur of width `blur`.
        constexpr int kSteps = 12;
        const float alpha = float((color >> IM_COL32_A_SHIFT) & 0xFF);
        const ImU32 rgb = color & ~IM_COL32_A_MASK;
        float drawn = 0;
        for (int i = kSteps; i >= 1; --i) {
            const float grow = blur / 2 * float(i) / kSteps;  // from the outer ring inwards
            // Coverage at this ring: a smooth step from 0 outside to 1 inside.
            const float x = 1 - float(i) / kSteps;
            const float want = alpha * (x * x * (3 - 2 * x)) * 0.5f + (i == 1 ? alpha * 0.5f : 0.0f);
            const float step = std::max(want - drawn, 0.0f);
            // Painting over what is there: a = 1 - (1 - drawn)(1 - s).
            const float s = drawn >= 255 ? 0 : 255 * step / (255 - drawn);
            drawn = want;
            const ImU32 c = rgb | (ImU32(std::clamp(std::lround(s), 0L, 255L)) << IM_COL32_A_SHIFT);
            dl->AddRectFilled(ImVec2(min.x - grow, min.y - grow), ImVec2(max.x + grow, max.y + grow), c, rounding + grow);
        }
    };
    // The bands' edges lie on whole pixels, or the renderer's rounding of
    // clip rectangles would shade a row where two meet twice or not at all:
    // they are whole points whose pixels are whole too (every fourth point
    // at 1.25 pixels per point). The hole is rounded inwards, so the opaque
    // picture covers every pixel of it; the outer edge outwards.
    ImRect outer, hole;
    if (hidden) {
        const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
        int step = 0;
        for (int k = 1; k <= 16 && step == 0 && scale.x == scale.y; ++k)
            if (std::abs(float(k) * scale.x - std::round(float(k) * scale.x)) < 1e-4f) step = k;
        if (step > 0) {
            const float q = float(step);
            auto down = [q](float v) { return std::floor(v / q) * q; };
            auto up = [q](float v) { return std::ceil(v / q) * q; };
            const float reach = blur / 2 + 2;  // past the outer ring and its anti-aliased edge
            outer = ImRect(down(min.x - reach), down(min.y - reach), up(max.x + reach), up(max.y + reach));
            hole = ImRect(up(hidden->Min.x), up(hidden->Min.y), down(hidden->Max.x), down(hidden->Max.y));
            hole.ClipWithFull(outer);
        }
    }
    if (!hidden || hole.GetWidth() <= 0 || hole.GetHeight() <= 0) {
        rings();
        return;
    }
    // The bands around the hole, each drawn through its own clip rectangle.
    const ImRect bands[] = {{outer.Min.x, outer.Min.y, outer.Max.x, hole.Min.y},
                            {outer.Min.x, hole.Max.y, outer.Max.x, outer.Max.y},
                            {outer.Min.x, hole.Min.y, hole.Min.x, hole.Max.y},
                            {hole.Max.x, hole.Min.y, outer.Max.x, hole.Max.y}};
    for (const ImRect& b : bands) {
        if (b.GetWidth() <= 0 || b.GetHeight() <= 0) continue;
        dl->PushClipRect(b.Min, b.Max, true);
        rings();
        dl->PopClipRect();
    }
}

}  // namespace app::editor::parts
