// Small layout and painting helpers of the editor window's views.
// Main thread, inside a GUI pass.
#pragma once

#include <imgui.h>

struct ImRect;

namespace app::editor::parts {

// Places item groups from a right edge leftwards on one line. The toolkit
// lays out left to right only, so each group is placed by the width it had
// in the previous frame (kept in the window's storage under the group's
// id). When the width is new or changed, the group's drawing is moved to
// where its measured width puts it, so even the first frame looks right,
// and another frame is asked for (the pointer finds it there from then on).
class RightToLeft {
public:
    RightToLeft(float right, float top) : right_(right), top_(top) {}
    template <typename F>
    void item(const char* id, F&& draw) {
        const ImGuiID key = ImGui::GetID(id);
        ImGuiStorage* storage = ImGui::GetStateStorage();
        const float w = storage->GetFloat(key, -1.0f);
        // A group not measured yet is drawn at the left of the visible area
        // (text outside it would be cut off while drawing) and moved.
        const float placed = w >= 0 ? right_ - w : visible_left();
        ImGui::SetCursorScreenPos(ImVec2(placed, top_));
        const int first_vertex = ImGui::GetWindowDrawList()->VtxBuffer.Size;
        ImGui::PushID(id);
        ImGui::BeginGroup();
        draw();
        ImGui::EndGroup();
        ImGui::PopID();
        const float now = ImGui::GetItemRectSize().x;
        if (now != w) remeasured(key, now, right_ - now - placed, first_vertex);
        right_ -= now;
    }
    void space(float s) { right_ -= s; }
    float right() const { return right_; }

private:
    static void remeasured(ImGuiID key, float width, float shift, int first_vertex);
    static float visible_left();
    float right_, top_;
};

// ImGui::Button that also tells the kit's observer about itself (kind
// "button", the label without its "##" id part), so tests find it.
bool button(const char* label, ImVec2 size = ImVec2(0, 0));

// A soft shadow under a rounded rectangle: `color` fading out over `blur`
// points around it (the toolkit has no blurred fills). `hidden`, when given,
// is a rectangle that something opaque drawn next covers whole: the rings
// are left out there, since a software rasteriser would otherwise blend
// every pixel under it once per ring.
void shadow(ImDrawList* dl, ImVec2 min, ImVec2 max, float rounding, ImU32 color, float blur,
            const ImRect* hidden = nullptr);

}  // namespace app::editor::parts
