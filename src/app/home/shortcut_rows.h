// The rows of the "Global shortcuts" section: a button per shortcut that,
// once clicked, takes the next usable key press as the new shortcut. While
// any row waits for keys, CAPTURING_SHORTCUT is set during the frame, and
// the shell switches the global shortcuts off so that pressing the current
// one records it instead of triggering it. Main thread only.
#pragma once

#include <atomic>
#include <optional>
#include <string_view>

#include "app/kit/context.h"
#include "project/settings.h"

namespace app::home {

// Set by a capturing row during the frame; the shell clears it before each
// frame of the main window and reads it after.
inline std::atomic<bool> CAPTURING_SHORTCUT{false};

// What a key press does to a capturing row.
struct CaptureOutcome {
    bool stop = false;                    // capturing ends
    bool changed = false;                 // the shortcut was replaced
    std::optional<hotkey::Combo> combo;   // the new shortcut when changed (none: cleared)
};
// Escape stops without a change; Backspace or Delete clears; a key that makes
// a shortcut (letters, digits, Space with ⌘, ⌥ or ⌃; F1-F12 with anything)
// sets it; any other key is ignored and capturing goes on.
CaptureOutcome capture_key(const widgets::KeyPress& press);

// One row: the label at the left and a button at least 110 points wide with
// the shortcut's label, "None", or "Press keys…" while capturing. True when
// the shortcut changed in this frame.
bool shortcut_row(std::string_view label, std::optional<hotkey::Combo>& combo);

// The three rows ("Start / stop", "Pause / resume", "Cancel recording") and
// their caption; true when any shortcut changed.
bool shortcut_rows(Hotkeys& hotkeys);

}  // namespace app::home
