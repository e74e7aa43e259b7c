// The toolbar's "Presets" menu: apply a saved look (one undo step), save the
// current style under a name, choose the default for new recordings, delete.
#include <string>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "app/editor/editor.h"
#include "app/editor/window_parts.h"
#include "app/editor/window_view.h"
#include "app/kit/context.h"
#include "app/kit/popup.h"
#include "app/shell/theme.h"
#include "project/json_file.h"
#include "project/presets.h"

namespace app::editor {

namespace {

// Blank input gives an empty string, which callers read as "no usable name". Inner spaces stay:
// for "  My look " b is 2 and e is 8, so 7 characters are kept, "My look".
std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Leaves the text as ImGui's last item, so a caller can report its rectangle straight after.
void muted(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme::palette().muted);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Tells the kit's observer about the last menu entry (tests find it).
void reported(const std::string& label) {
    // Reads the last item's rectangle, so call it right after the entry, before another item is
    // submitted.
    widgets::report("menu", label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

// The preset file is read before anything changes, so a failed read leaves the project and its
// history alone and only sets the status.
void apply_preset(Editor& ed, const project::presets::Preset& preset) {
    auto style = project::read_json<project::model::Style>(preset.path);
    if (!style) {
        ed.status = "Couldn't load preset: " + style.error().message();
        return;
    }
    // The style is changed in a copy, so the open project stays as it was until the commit takes
    // the whole result.
    project::model::Project next = ed.project;
    project::presets::apply(next.style, *style);
    // Has to come before the commit, so that the preset is not taken as a continuation of the
    // previous edit.
    ed.history.last_commit.reset();
    ed.commit(std::move(next));
    ed.status = fmt::format("Applied preset “{}”", preset.name);
}

void save_preset(Editor& ed, const std::filesystem::path& folder) {
    const std::string name = trimmed(ed.preset_name);
    auto saved = project::presets::save_in(folder, name, ed.project.style, ed.package);
    // Shows the name that the save returned, not the text that was typed.
    if (saved) ed.status = fmt::format("Saved preset “{}”", saved->name);
    else ed.status = "Couldn't save preset: " + saved.error().message();
    ed.preset_name.clear();
}

// Both hosts of the menu draw this body. The folder is read again on each call, so a save or
// delete shows up the next time the body is drawn, while `list` stays a fixed snapshot for this
// pass.
void menu_body(Editor& ed) {
    const std::filesystem::path folder = project::presets::dir();
    const auto list = project::presets::list_in(folder);
    const auto def = project::presets::default_name_in(folder);

    if (list.empty()) {
        muted("No presets yet");
        widgets::report("label", "No presets yet", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    }
    for (const auto& p : list) {
        const std::string label = def && *def == p.name ? fmt::format("{}  (default)", p.name) : p.name;
        // The name scopes the widget ids, so a preset called "Save" or "None" does not clash with
        // the entry of that label.
        ImGui::PushID(p.name.c_str());
        const bool clicked = ImGui::Selectable(label.c_str());
        reported(label);
        if (ImGui::IsItemHovered()) widgets::show_tooltip("Apply this style");
        ImGui::PopID();
        // Acts only after the report and the tooltip, which both need the selectable to be the
        // last item.
        if (clicked) {
            apply_preset(ed, p);
            ImGui::CloseCurrentPopup();
        }
    }

    ImGui::Separator();
    muted("Save current style as");
    ImGui::SetNextItemWidth(140);
    // Edits the editor's own string, so a half-typed name outlives the closing of the menu.
    ImGui::InputTextWithHint("##preset-name", "Preset name", &ed.preset_name);
    widgets::report("field", "Preset name", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    bool entered = false;
    // The field also loses focus through Tab or a click elsewhere, so only a Return or keypad
    // Enter press in the same frame counts as a wish to save.
    if (ImGui::IsItemDeactivated())
        for (const auto& k : widgets::key_presses())
            if (k.key == widgets::key::Return || k.key == widgets::key::KeypadEnter) entered = true;
    ImGui::SameLine();
    const bool can_save = !trimmed(ed.preset_name).empty();
    ImGui::BeginDisabled(!can_save);
    const bool save = parts::button("Save");
    ImGui::EndDisabled();
    // Disabling stops the button but not the Enter key, so `can_save` is tested here again.
    if ((save || entered) && can_save) save_preset(ed, folder);

    // Nothing pushed or begun is still open at this point, so leaving early keeps ImGui's stacks
    // balanced.
    if (list.empty()) return;
    ImGui::Separator();
    const bool default_open = widgets::begin_menu("Default for new recordings");
    reported("Default for new recordings");
    if (default_open) {
        const bool none = ImGui::MenuItem("None", nullptr, !def.has_value());
        reported("None");
        if (none) {
            (void)project::presets::set_default_in(folder, std::nullopt);
            ImGui::CloseCurrentPopup();
        }
        for (const auto& p : list) {
            ImGui::PushID(p.name.c_str());
            const bool chosen = ImGui::MenuItem(p.name.c_str(), nullptr, def && *def == p.name);
            // The prefix keeps this entry apart from those for the same preset in the main list
            // and the delete menu.
            reported("default " + p.name);
            if (chosen) {
                (void)project::presets::set_default_in(folder, p.name);
                ImGui::CloseCurrentPopup();
            }
            ImGui::PopID();
        }
        ImGui::EndMenu();
    }
    const bool delete_open = widgets::begin_menu("Delete preset");
    reported("Delete preset");
    if (delete_open) {
        for (const auto& p : list) {
            ImGui::PushID(p.name.c_str());
            const bool chosen = ImGui::MenuItem(p.name.c_str());
            reported("delete " + p.name);
            if (chosen) {
                // The loop can go on after a deletion because it walks the snapshot, not the
                // folder.
                if (auto done = project::presets::delete_preset(p); !done)
                    ed.status = "Couldn't delete preset: " + done.error().message();
                ImGui::CloseCurrentPopup();
            }
            ImGui::PopID();
        }
        ImGui::EndMenu();
    }
}

}  // namespace

void presets_menu(Editor& ed) {
    // Inside another menu it is a submenu entry.
    if (ImGui::GetCurrentWindow()->Flags & ImGuiWindowFlags_Popup) {
        if (widgets::begin_menu("Presets")) {
            menu_body(ed);
            ImGui::EndMenu();
        }
        return;
    }
    // The click only marks the popup as open; the begin call below runs in every pass and decides
    // whether the body is drawn.
    if (parts::button("Presets")) ImGui::OpenPopup("presets-menu");
    ImGui::SetNextWindowSizeConstraints(ImVec2(220, 0), ImVec2(FLT_MAX, FLT_MAX));
    if (widgets::begin_popup_below("presets-menu")) {
        menu_body(ed);
        ImGui::EndPopup();
    }
}

}  // namespace app::editor
