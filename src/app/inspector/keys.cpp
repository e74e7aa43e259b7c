// The Keys tab: keystroke badges over the video and the typing sounds of
// the export.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "app/inspector/inspector.h"
#include "app/kit/widgets.h"
#include "export/samples.h"

namespace app::inspector {

namespace w = app::widgets;
using project::model::KeySound;

namespace {

// An ordinary letter key: the audition never plays the heavier wide keys.
constexpr uint16_t kLetterKey = 8;

// Anything but `Tactile` reads as the office keyboard. The two texts must match the entries of the
// combo in `shortcuts`, which receives this one as its current choice.
std::string_view key_sound_name(KeySound s) { return s == KeySound::Tactile ? "Mech keyboard" : "Office keyboard"; }

}  // namespace

void shortcuts(Editor& editor, Project& work) {
    auto& keys = work.style.shortcuts;
    auto& audio = work.style.audio;
    // Scopes the ids of this panel, whose "Size" and "Sound" labels also occur in the Cursor tab;
    // it must be matched by the `PopID` at the end.
    ImGui::PushID("keys-panel");

    open_panel("Keyboard shortcuts");
    w::toggle_row("Show shortcuts", keys.show);
    w::toggle_row("Include single keys", keys.single_keys);
    w::slider("Size", keys.size, 0.5, 2, "×");
    // Counts events in the recording itself, not in the working copy, so the edits made here do
    // not change it.
    const size_t count = editor.recording.keys.size();
    if (count > 0)
        w::caption(fmt::format("{} key events recorded", count));
    else
        w::caption(
            "No key presses were recorded. Allow key logging with \"vellamor permissions --request\" in a terminal "
            "to capture them.");

    section("Key sounds");
    w::toggle_row("Key sounds", audio.key_sounds);
    // Switching the sounds off only hides these controls; the chosen keyboard, volume and typing
    // setting keep their values for when they return.
    if (audio.key_sounds) {
        const bool play = w::row("Sound", [&] {
            const bool clicked = w::icon_button(5, true);
            const std::vector<std::string> names = {"Office keyboard", "Mech keyboard"};
            // Index 1 is the second entry of `names`, the mechanical keyboard; reordering the list
            // means changing this test as well.
            if (auto chosen = w::combo("key-sound", key_sound_name(audio.key_sound), names))
                audio.key_sound = *chosen == 1 ? KeySound::Tactile : KeySound::Office;
            return clicked;
        });
        w::slider("Key volume", audio.key_volume, 0, 1);
        w::toggle_row("Typing only", audio.key_typing_only);
        w::caption("Skips Super/Ctrl shortcuts, so only typing clacks. Space and Return land heavier.");
        // Waits until the combo and the volume slider have run, so the audition plays the settings
        // as they now stand.
        if (play)
            play_to_editor(editor, export_::samples::key(audio.key_sound, kLetterKey), float(audio.key_volume));
    }
    close_panel();
    ImGui::PopID();
}

}  // namespace app::inspector
