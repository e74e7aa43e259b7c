/*
 * Shows a window's size and produces at most one resize request per frame, from a menu of fixed
 * and saved sizes or from a custom editor. The menu edits the saved list in the settings directly,
 * while a chosen size is only returned to the caller. Picking the custom entry seeds the editor
 * with the current size; its open flag and two numbers then live in ImGui's state storage, loaded
 * at the start of each call and written back near the end. The note under the line is shared
 * between threads, so access to it goes through one mutex.
 */
#include "app/home/size_controls.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/kit/context.h"
#include "app/kit/popup.h"
#include "app/kit/widgets.h"

namespace app::home {

namespace {

// Hold this while using the reference from note_value(), not just while obtaining it.
std::mutex& note_mutex() {
    static std::mutex m;
    return m;
}
std::optional<std::string>& note_value() {
    static std::optional<std::string> note;
    return note;
}

// The custom size's fields: with the buttons they fit the picker card's line.
constexpr float kCustomFieldWidth = 72;

// Rounds to whole points, so 1279.5 becomes 1280. The upper limit is tested before the cast
// because converting an out-of-range double to uint32_t is undefined.
uint32_t whole(double v) {
    if (!(v > 0)) return 0;  // NaN and negatives
    const double r = std::round(v);
    return r >= 4294967295.0 ? 4294967295u : uint32_t(r);
}

// A size entry of the menu; true when it was chosen.
bool size_item(const WindowEntry& window, Size size) {
    const std::string label = size_label(size);
    const bool enabled = size_enabled(window, size);
    const bool chosen = ImGui::MenuItem(label.c_str(), nullptr, false, enabled);
    widgets::report("menu-item", label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), enabled);
    return chosen;
}

// A menu entry reported to the kit's observer like the kit's own items.
bool item(const char* label, bool enabled = true) {
    const bool chosen = ImGui::MenuItem(label, nullptr, false, enabled);
    widgets::report("menu-item", label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), enabled);
    return chosen;
}

// Call ImGui::EndMenu() only when this returns true.
bool submenu(const char* label) {
    const bool open = widgets::begin_menu(label);
    widgets::report("submenu", label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    return open;
}

// Tells whether the row is being drawn inside a popup or menu, where "Resize" becomes a submenu
// instead of a button with its own popup.
bool in_menu() {
    const ImGuiWindow* w = ImGui::GetCurrentWindow();
    return w && (w->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_ChildMenu)) != 0;
}

// The Resize menu's entries; the chosen size, if any.
std::optional<Size> resize_menu(Settings& settings, const WindowEntry& window, std::optional<Size>& custom) {
    std::optional<Size> chosen;
    const auto& groups = builtin_sizes();
    // ImGui derives ids from labels, so the "builtin" and "saved" scopes keep equal size labels in
    // the two lists apart.
    ImGui::PushID("builtin");
    // Two passes put the unnamed group's sizes directly in the menu, ahead of the submenus for the
    // named groups.
    for (const auto& g : groups) {
        if (!g.name.empty()) continue;
        for (const Size s : g.sizes)
            if (size_item(window, s)) chosen = s;
    }
    for (const auto& g : groups) {
        if (g.name.empty()) continue;
        const std::string name(g.name);
        if (submenu(name.c_str())) {
            for (const Size s : g.sizes)
                if (size_item(window, s)) chosen = s;
            ImGui::EndMenu();
        }
    }
    ImGui::PopID();
    ImGui::Separator();
    auto& saved = settings.window_sizes;
    ImGui::PushID("saved");
    if (saved.empty()) item("No saved sizes", false);
    for (size_t i = 0; i < saved.size(); ++i) {
        // The index keeps ids distinct even if the saved list holds the same size twice.
        ImGui::PushID(int(i));
        if (size_item(window, saved[i])) chosen = saved[i];
        ImGui::PopID();
    }
    ImGui::PopID();
    if (item("Save current size", can_save(window, saved)))
        saved.push_back(current_size(window));
    if (!saved.empty() && submenu("Delete saved size")) {
        // Deletion waits until the loop is over, since erasing inside it would shift the entries
        // still being drawn.
        std::optional<Size> doomed;
        for (size_t i = 0; i < saved.size(); ++i) {
            ImGui::PushID(int(i));
            const std::string label = size_label(saved[i]);
            if (item(label.c_str())) doomed = saved[i];
            ImGui::PopID();
        }
        if (doomed) delete_saved(saved, *doomed);
        ImGui::EndMenu();
    }
    ImGui::Separator();
    // Filling `custom` opens the editor: the caller draws it later in the same frame.
    if (item("Custom\u2026")) custom = current_size(window);
    return chosen;
}

}  // namespace

const std::vector<SizeGroup>& builtin_sizes() {
    static const std::vector<SizeGroup> groups = {
        {"", {{1280, 720}, {1920, 1080}, {2560, 1440}}},
        {"16:10", {{1280, 800}, {1440, 900}, {1680, 1050}, {1920, 1200}}},
        {"4:3", {{800, 600}, {1024, 768}, {1280, 960}, {1600, 1200}}},
        {"9:16", {{720, 1280}, {900, 1600}, {1080, 1920}}},
        {"Square", {{800, 800}, {1080, 1080}, {1280, 1280}}},
    };
    return groups;
}

Size current_size(const WindowEntry& window) { return {whole(window.width), whole(window.height)}; }

// The display is compared unrounded and an exact fit counts. On a 1440 by 900 display, 1440 × 900
// is offered unless the window already has it, and 1920 × 1080 is not.
bool size_enabled(const WindowEntry& window, Size size) {
    return window.display_width >= double(size[0]) && window.display_height >= double(size[1]) &&
           size != current_size(window);
}

// A 1280 × 720 window can't be saved because that size is built in; 1000 × 700 can, until it is in
// the list.
bool can_save(const WindowEntry& window, const std::vector<Size>& saved) {
    const Size cur = current_size(window);
    for (const auto& g : builtin_sizes())
        if (std::find(g.sizes.begin(), g.sizes.end(), cur) != g.sizes.end()) return false;
    return std::find(saved.begin(), saved.end(), cur) == saved.end();
}

void delete_saved(std::vector<Size>& saved, Size size) { std::erase(saved, size); }

// Rounds down so the limit never exceeds the display: 1512.5 gives 200 to 1512, and 12000 gives
// 200 to 10000. A side of 150 gives a maximum below the minimum, which is the empty range; NaN and
// infinity count as 0 and end up empty too.
SideRange custom_range(double display_side) {
    SideRange r;
    const double upper = std::min(std::isfinite(display_side) ? display_side : 0.0, 10000.0);
    r.max = upper > 0 ? uint32_t(std::floor(upper)) : 0;
    return r;
}

std::string size_label(Size size) { return fmt::format("{} \u00d7 {}", size[0], size[1]); }

std::optional<Size> window_size_row(Settings& settings, const WindowEntry& window) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID base = ImGui::GetID("custom-window-size");
    const ImGuiID open_id = ImHashStr("open", 0, base), w_id = ImHashStr("w", 0, base), h_id = ImHashStr("h", 0, base);
    std::optional<Size> custom;
    // ImGui's storage holds ints, so the unsigned sides are cast on the way in and back here.
    if (storage->GetBool(open_id, false)) custom = Size{uint32_t(storage->GetInt(w_id)), uint32_t(storage->GetInt(h_id))};

    std::optional<Size> request;
    const Size cur = current_size(window);
    widgets::caption(fmt::format("{} pt", size_label(cur)));
    ImGui::SameLine();
    if (in_menu()) {
        if (widgets::begin_menu("Resize")) {
            if (auto s = resize_menu(settings, window, custom)) request = s;
            ImGui::EndMenu();
        }
    } else {
        if (ImGui::SmallButton("Resize")) ImGui::OpenPopup("resize-menu");
        widgets::report("menu", "Resize", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        if (widgets::begin_popup_below("resize-menu")) {
            if (auto s = resize_menu(settings, window, custom)) request = s;
            ImGui::EndPopup();
        }
    }

    if (custom) {
        const SideRange rw = custom_range(window.display_width), rh = custom_range(window.display_height);
        // Both sides need a valid range; one side too small is enough to turn resizing off.
        const bool usable = !rw.empty() && !rh.empty();
        ImGui::SetNextItemWidth(kCustomFieldWidth);
        ImGui::DragScalar("##custom-w", ImGuiDataType_U32, &(*custom)[0], 1.0f, &rw.min, &rw.max, "%u w",
                          usable ? ImGuiSliderFlags_AlwaysClamp : ImGuiSliderFlags_None);
        ImGui::SameLine();
        ImGui::TextUnformatted("\u00d7");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(kCustomFieldWidth);
        ImGui::DragScalar("##custom-h", ImGuiDataType_U32, &(*custom)[1], 1.0f, &rh.min, &rh.max, "%u h",
                          usable ? ImGuiSliderFlags_AlwaysClamp : ImGuiSliderFlags_None);
        // std::clamp requires a minimum no greater than the maximum, which `usable` guarantees. It
        // also corrects the seeded size: a window 150 points wide starts the editor at 200.
        if (usable) {
            (*custom)[0] = std::clamp((*custom)[0], rw.min, rw.max);
            (*custom)[1] = std::clamp((*custom)[1], rh.min, rh.max);
        }
        // The two buttons go together, after the fields or on a line of their own.
        widgets::same_line_or_wrap(widgets::button_width("Resize") + ImGui::GetStyle().ItemSpacing.x +
                                   widgets::button_width("Cancel"));
        // A display under 200 points has no valid custom size: Resize stays off.
        ImGui::BeginDisabled(!usable);
        const bool resize = ImGui::Button("Resize##custom");
        ImGui::EndDisabled();
        widgets::report("button", "Resize custom", ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), usable);
        ImGui::SameLine();
        const bool cancel = ImGui::Button("Cancel##custom");
        // Return and Enter are asked for only when a resize is possible. The values were clamped
        // above, so the request is within range, and it replaces any size picked from the menu in
        // this frame.
        if (usable && (resize || widgets::take(widgets::key::Return) || widgets::take(widgets::key::KeypadEnter))) {
            request = *custom;
            custom.reset();
        } else if (cancel || widgets::take(widgets::key::Escape)) {
            custom.reset();
        }
    }
    // Runs every frame, so resetting `custom` is what closes the editor. The old numbers may stay
    // behind, as they are read only while the flag is set.
    storage->SetBool(open_id, custom.has_value());
    if (custom) {
        storage->SetInt(w_id, int((*custom)[0]));
        storage->SetInt(h_id, int((*custom)[1]));
    }

    // Held until the function returns, so another thread can't replace the text while the caption
    // is reading it.
    std::lock_guard lock(note_mutex());
    if (const auto& note = note_value()) widgets::caption(*note);
    return request;
}

void set_resize_note(std::optional<std::string> note) {
    std::lock_guard lock(note_mutex());
    note_value() = std::move(note);
}

// Returns a copy, so the caller holds nothing that a later set_resize_note could change.
std::optional<std::string> resize_note() {
    std::lock_guard lock(note_mutex());
    return note_value();
}

}  // namespace app::home
