// The three global shortcuts (record, pause, cancel): their display text,
// the conversion of a key press captured in the window into a shortcut, and
// their registration with the platform.
//
// A stored shortcut keeps the key codes and modifier bits that settings files
// have always held (R is 15, ⌘ 0x100, ⇧ 0x200, ⌥ 0x800, ⌃ 0x1000); here ⌘ is
// the Super key, ⌥ Alt, ⌃ Control. Labels name the keys the way Linux
// desktops do: Super, Ctrl, Alt, Shift in that order, each followed by "+",
// then the key's name ("Super+Alt+Shift+R").
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hotkeys.h"
#include "project/settings.h"

namespace app::hotkey {

inline constexpr uint32_t kCommand = 0x100;  // ⌘, the Super key
inline constexpr uint32_t kShift = 0x200;    // ⇧
inline constexpr uint32_t kOption = 0x800;   // ⌥, Alt
inline constexpr uint32_t kControl = 0x1000; // ⌃

// The shortcuts' fixed ids.
inline constexpr uint32_t kRecordId = 1;
inline constexpr uint32_t kPauseId = 2;
inline constexpr uint32_t kCancelId = 3;

// "Super+Alt+Shift+R", "Super+Ctrl+Esc", "F5", "key 10" for a code without a name.
std::string label(Combo combo);

// Modifier keys held during a captured key press.
struct GuiMods {
    bool super = false;
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
};

// A captured key press as a shortcut. `key_name` is the toolkit's name of the
// key ("A", "7", "F5", "Space", "Return"). Letters, digits, F1-F12 and Space
// are taken; a letter, digit or Space needs ⌘, ⌥ or ⌃ (Shift alone is not
// enough), a function key needs nothing. None for anything else.
std::optional<Combo> from_gui_key(std::string_view key_name, GuiMods mods);

// The X key and modifiers of a stored shortcut; none for a key code that has
// no symbol here.
std::optional<platform::KeyChord> chord_for(Combo combo);

// The registered shortcuts of this run (owned by the application object,
// used on the main thread). The platform side is made on the first `bind`;
// when that fails, the next `bind` tries again.
class Registry {
public:
    using Factory =
        std::function<std::expected<std::unique_ptr<platform::GlobalHotkeys>, platform::HotkeyFailure>()>;
    explicit Registry(Factory make = platform::x11_hotkeys);

    // Registers `combo` under `id` (replacing what `id` had); `callback` runs
    // on the hotkey thread for each press and should only queue a command.
    std::expected<void, platform::HotkeyFailure> bind(uint32_t id, Combo combo, std::function<void()> callback);
    void unbind(uint32_t id);

private:
    Factory make_;
    std::unique_ptr<platform::GlobalHotkeys> keys_;
};

// What registering all three shortcuts came to.
struct BindOutcome {
    std::vector<std::string> failed;  // labels of the shortcuts that failed, in id order
    std::string record_label;         // empty when no record shortcut is set
    bool record_ok = true;            // the record shortcut is registered (or none is set)

    // "Another app already uses Super+Alt+Shift+R — pick a different shortcut." or empty.
    std::string banner() const;
};

// Registers the record, pause and cancel shortcuts of `keys` (unbinding the
// ones not set). `on_press` gets the id of a pressed shortcut on the hotkey
// thread. Each failure writes "vellamor: could not register {label} (error
// {status})" to `diag`.
BindOutcome bind_all(Registry& registry, const home::Hotkeys& keys, std::function<void(uint32_t id)> on_press,
                     std::FILE* diag = stderr);

}  // namespace app::hotkey
