/*
 * Turns ImGui's raw button state into a per-frame answer of hover, click, double click and drag
 * for a rectangle. The flags that must last from press to release live in the window's state
 * storage; a separate map keeps arbitrary values per GUI context and id until that context shuts
 * down.
 */
#include "app/editor/response.h"

#include <map>

#include <imgui_internal.h>

namespace app::editor {

namespace {

bool g_crosshair = false;  // main thread

using Memory = std::map<ImGuiID, std::any>;

// Each live context's memory; dropped by the context's shutdown hook.
std::map<ImGuiContext*, Memory>& memories() {
    static std::map<ImGuiContext*, Memory> all;
    return all;
}

void forget(ImGuiContext* ctx, ImGuiContextHook*) { memories().erase(ctx); }

Memory* memory(bool create) {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (!ctx) return nullptr;
    auto& all = memories();
    auto it = all.find(ctx);
    if (it != all.end()) return &it->second;
    if (!create) return nullptr;
    // Reached once per context, as later calls find the entry, so the hook is not added twice.
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = &forget;
    ImGui::AddContextHook(ctx, &hook);
    return &all[ctx];
}

}  // namespace

namespace detail {

std::any* memory_slot(ImGuiID id, bool create) {
    Memory* m = memory(create);
    if (!m) return nullptr;
    // Creates an empty value if there is none. Map nodes don't move, so the pointer holds until
    // the id is erased or the context ends.
    if (create) return &(*m)[id];
    auto it = m->find(id);
    return it == m->end() ? nullptr : &it->second;
}

void memory_erase(ImGuiID id) {
    if (Memory* m = memory(false)) m->erase(id);
}

}  // namespace detail

Response interact(const char* str_id, ImVec2 min, ImVec2 max) {
    Response r;
    r.min = min;
    r.max = max;
    r.id = ImGui::GetID(str_id);
    ImGuiIO& io = ImGui::GetIO();
    if (ImGui::IsMousePosValid(&io.MousePos)) r.pointer = io.MousePos;
    const ImRect bb(min, max);
    // An active item is never clipped away, so a drag that leaves the view goes on.
    if (!ImGui::ItemAdd(bb, r.id, nullptr, ImGuiItemFlags_NoNav)) return r;

    ImGuiStorage* storage = ImGui::GetStateStorage();
    // Keys derived from the item's id give each item its own two flags.
    const ImGuiID past_key = ImHashStr("##past-threshold", 0, r.id);
    const ImGuiID double_key = ImHashStr("##double", 0, r.id);
    const bool was_active = ImGui::GetActiveID() == r.id;
    bool held = false;
    const bool released_over = ImGui::ButtonBehavior(
        bb, r.id, &r.hovered, &held, ImGuiButtonFlags_PressedOnClickRelease | ImGuiButtonFlags_NoNavFocus);
    const bool active = ImGui::GetActiveID() == r.id;
    if (active && !was_active) {  // a new press
        storage->SetBool(past_key, false);
        // Kept from the press because the click is reported only on release, in a later frame.
        storage->SetBool(double_key, io.MouseDoubleClicked[0]);
    }
    if (active || was_active) r.press_pos = io.MouseClickedPos[0];
    // Read after the reset above, so a new press does not inherit the last drag.
    const bool past = storage->GetBool(past_key, false);
    if (active && held) {
        if (ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left)) {
            r.dragging = true;
            if (!past) {
                r.drag_started = true;
                storage->SetBool(past_key, true);
            }
        }
    } else if (was_active && !active) {  // released in this frame
        // A press that once passed the threshold ends as a drag, never as a click, even if the
        // pointer came back.
        if (past) {
            r.drag_stopped = true;
        } else if (released_over || r.hovered) {
            r.clicked = true;
            r.double_clicked = storage->GetBool(double_key, false);
        }
        storage->SetBool(past_key, false);
        storage->SetBool(double_key, false);
    }
    return r;
}

void want_crosshair() { g_crosshair = true; }

// Reading clears the wish, so it has to be made again for each take.
bool take_crosshair() {
    const bool wanted = g_crosshair;
    g_crosshair = false;
    return wanted;
}

}  // namespace app::editor
