/*
 * Draws a button per global shortcut and turns key presses into that shortcut's new value. Whether
 * a row is capturing lives in ImGui's state storage between frames, so a click arms the row and
 * presses are read from the next frame on. The press goes through capture_key, which names the key
 * and leaves the hotkey conversion to accept or reject the combination. The outcome separately
 * says whether the shortcut changes and whether capturing ends.
 */
#include "app/home/shortcut_rows.h"

#include <algorithm>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/desktop/hotkey.h"
#include "app/kit/widgets.h"

namespace app::home {

namespace {

// The toolkit's name of a key as the shortcut conversion reads it.
std::string key_name(int key) {
    namespace k = widgets::key;
    // Relies on the letter codes being consecutive: k::A + 3 gives "D".
    if (key >= k::A && key < k::A + 26) return std::string(1, char('A' + (key - k::A)));
    // The digit codes run from 1 to 9 with 0 last, so 0 needs its own test below.
    if (key >= k::Digit1 && key < k::Digit0) return std::string(1, char('1' + (key - k::Digit1)));
    if (key == k::Digit0) return "0";
    if (key >= k::F1 && key < k::F1 + 12) return "F" + std::to_string(key - k::F1 + 1);
    if (key == k::Space) return "Space";
    return {};
}

// Control, Shift, Alt and Super on either side (USB usage ids 224-231).
bool is_modifier_key(int key) { return key >= 224 && key <= 231; }

}  // namespace

CaptureOutcome capture_key(const widgets::KeyPress& press) {
    namespace k = widgets::key;
    if (press.key == k::Escape) return {true, false, std::nullopt};
    if (press.key == k::Backspace || press.key == k::Delete) return {true, true, std::nullopt};
    const std::string name = key_name(press.key);
    if (name.empty()) return {};
    hotkey::GuiMods mods;
    mods.super = (press.mods & widgets::mods::Super) != 0;
    mods.shift = (press.mods & widgets::mods::Shift) != 0;
    mods.alt = (press.mods & widgets::mods::Alt) != 0;
    mods.ctrl = (press.mods & widgets::mods::Ctrl) != 0;
    // A rejected combination falls through to the empty outcome, which neither changes the
    // shortcut nor ends capturing.
    if (auto combo = hotkey::from_gui_key(name, mods)) return {true, true, combo};
    return {};
}

bool shortcut_row(std::string_view label, std::optional<hotkey::Combo>& combo) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const std::string l(label);
    ImGui::PushID("shortcut");
    const ImGuiID flag_id = ImGui::GetID(l.c_str());
    ImGui::PopID();
    // The state at the start of the frame decides what is drawn and read; clicks and keys only
    // alter `flag`, stored at the end.
    const bool capturing = storage->GetBool(flag_id, false);
    if (capturing) CAPTURING_SHORTCUT = true;
    bool changed = false, flag = capturing;
    widgets::row(label, [&] {
        const std::string text = capturing ? "Press keys\u2026" : combo ? hotkey::label(*combo) : "None";
        const ImVec2 pad = ImGui::GetStyle().FramePadding;
        const float w = std::max(110.0f, ImGui::CalcTextSize(text.c_str()).x + 2 * pad.x);
        if (widgets::choice(text + "##key", capturing, {w, widgets::row_height()})) flag = !flag;
    });
    if (capturing) {
        // The first key press of the frame (modifier keys alone are not
        // presses); it is read, not taken.
        const auto presses = widgets::key_presses();
        // Skipping modifiers matters when one arrives in the same frame ahead of a letter: it
        // would otherwise be picked and the letter lost.
        const auto first = std::find_if(presses.begin(), presses.end(),
                                        [](const widgets::KeyPress& p) { return !is_modifier_key(p.key); });
        if (first != presses.end()) {
            const CaptureOutcome out = capture_key(*first);
            if (out.changed) {
                combo = out.combo;
                changed = true;
            }
            if (out.stop) flag = false;
        }
    }
    storage->SetBool(flag_id, flag);
    return changed;
}

bool shortcut_rows(Hotkeys& hotkeys) {
    bool changed = false;
    // `|=` still calls the later rows after a change; a short-circuiting `||` would leave them
    // undrawn for that frame.
    changed |= shortcut_row("Start / stop", hotkeys.record);
    changed |= shortcut_row("Pause / resume", hotkeys.pause);
    changed |= shortcut_row("Cancel recording", hotkeys.cancel);
    widgets::caption("Click a shortcut, then press the new keys (\u232b clears, \u238b keeps it).");
    return changed;
}

}  // namespace app::home
