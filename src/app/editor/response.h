// An invisible area that senses the primary button, answered as one frame
// of clicks and drags, the crosshair request, and the per-context memory in
// which views keep their drag records between frames.
//
// Dear ImGui notices a drag only once the pointer has moved past its drag
// threshold (6 points); views hit-test a drag's start at `press_pos`, where
// the button went down, so that narrow edge zones and handles can be
// grabbed. A click is a release without having moved past the threshold; a
// double click is reported together with the click of its second release,
// so the item a double click adds is not clicked in the same gesture.
// Main thread, inside a GUI pass.
#pragma once

#include <any>
#include <optional>
#include <utility>

#include <imgui.h>

namespace app::editor {

struct Response {
    ImGuiID id = 0;
    ImVec2 min, max;                // the area, points
    bool hovered = false;
    bool clicked = false;           // released without having moved past the drag threshold
    bool double_clicked = false;    // with `clicked`, on the release of a double click
    bool drag_started = false;      // held and moved past the drag threshold in this frame
    bool dragging = false;          // held and past the threshold (the start frame included)
    bool drag_stopped = false;      // released in this frame after dragging
    ImVec2 press_pos;               // where the button went down (while held and on release)
    std::optional<ImVec2> pointer;  // the pointer now, when known
};

// The area [min, max] of the current window, its id made from `str_id` in
// the current id scope. Takes no layout space and stays out of keyboard
// navigation (Space and Return are the editor's shortcuts).
Response interact(const char* str_id, ImVec2 min, ImVec2 max);

// Asks for the crosshair pointer in this frame (the toolkit has none); the
// shell shows it instead of the toolkit's cursor.
void want_crosshair();
// Whether a view asked for the crosshair since the last call.
bool take_crosshair();

namespace detail {
// The slot of `id` in the current GUI context's memory; null when absent
// and `create` is false.
std::any* memory_slot(ImGuiID id, bool create);
void memory_erase(ImGuiID id);
}  // namespace detail

// The value kept under `id` in the current GUI context, if one of type T is.
template <typename T>
std::optional<T> recall(ImGuiID id) {
    std::any* slot = detail::memory_slot(id, false);
    if (!slot) return std::nullopt;
    if (const T* value = std::any_cast<T>(slot)) return *value;
    return std::nullopt;
}

// Keeps `value` under `id` (none removes it); the memory goes with the context.
template <typename T>
void remember(ImGuiID id, std::optional<T> value) {
    if (!value) {
        detail::memory_erase(id);
        return;
    }
    *detail::memory_slot(id, true) = std::move(*value);
}

}  // namespace app::editor
