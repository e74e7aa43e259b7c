// The Cursor tab: how the recorded pointer is drawn and moves, and what a
// click looks and sounds like; with the spring picker the Motion tab reuses
// and the audition of a short sound.
#include <array>
#include <string>
#include <variant>

#include <fmt/format.h>
#include <imgui.h>

#include "app/editor/player.h"
#include "app/inspector/inspector.h"
#include "app/kit/widgets.h"
#include "export/audio.h"

namespace app::inspector {

namespace w = app::widgets;
using project::model::ClickEffect;
using project::model::ClickSound;
using project::model::CursorSkin;
using util::spring::SpringConfig;

namespace {

// The position of a name is its sound's numeric value: `clicks` indexes this table with
// `audio.click_sound` and casts the combo's choice back to `ClickSound`. Reordering the names
// without the enumerators would label one sound with another's name.
constexpr std::array<std::string_view, 6> kClickSoundNames = {"Classic", "Soft", "Sharp",
                                                              "Thock",   "Typewriter", "Pop"};

// Built once, on the first call, so the returned reference stays valid for the whole run. "Off"
// carries no spring: choosing it unsets the value, which also hides the picker's "Customize"
// section.
const std::vector<SpringPreset>& smoothing_presets() {
    static const std::vector<SpringPreset> presets = {
        {"Smooth", SpringConfig{470, 70, 3}},
        {"Medium", SpringConfig{340, 60, 3}},
        {"Rapid", SpringConfig{530, 40, 1}},
        {"Off", std::nullopt},
    };
    return presets;
}

// A switch over an optional amount: on sets `start` (never an earlier
// value), off unsets it; while set, a slider over it.
void optional_ms(std::string_view toggle, std::string_view slider, std::optional<double>& value, double start,
                 double min, double max) {
    bool on = value.has_value();
    if (w::toggle_row(toggle, on)) value = on ? std::optional<double>(start) : std::nullopt;
    // Tests `value` again after the toggle, so the slider appears or vanishes in the same pass as
    // the click.
    if (value) w::slider(slider, *value, min, max, " ms");
}

// 0 none, 1 circle, 2 ripple.
int effect_kind(const ClickEffect& e) { return int(e.v.index()); }

// Edits two parts of the style: the click effect belongs to the cursor, the click sound and its
// volume to the audio settings.
void clicks(Editor& editor, Project& work) {
    auto& cur = work.style.cursor;
    auto& audio = work.style.audio;
    int kind = effect_kind(cur.click_effect);
    // `kind` is a local copy, and the effect is replaced only when the choice is reported as
    // changed. Rebuilding it on every pass would throw away the ripple strength set with the
    // slider below; switching away from Ripple and back does return it to 2.0.
    if (w::segmented(kind, {{0, "None"}, {1, "Circle"}, {2, "Ripple"}})) {
        switch (kind) {
            case 0: cur.click_effect.v = ClickEffect::None{}; break;
            case 1: cur.click_effect.v = ClickEffect::Circle{}; break;
            default: cur.click_effect.v = ClickEffect::Ripple{2.0}; break;
        }
    }
    // Looks at the effect after the switch above, so a ripple chosen in this pass shows its slider
    // at once.
    if (auto* ripple = std::get_if<ClickEffect::Ripple>(&cur.click_effect.v))
        w::slider("Strength", ripple->strength, 0.5, 5);
    w::toggle_row("Click sounds", audio.click_sounds);
    if (!audio.click_sounds) return;
    // The row hands back whether the play button was pressed, and the sound starts only after the
    // volume slider has run. The audition therefore uses the sound and volume as this pass leaves
    // them.
    const bool play = w::row("Sound", [&] {
        const bool clicked = w::icon_button(5, true);
        std::vector<std::string> names(kClickSoundNames.begin(), kClickSoundNames.end());
        const auto index = size_t(audio.click_sound);
        // A stored sound outside the six names shows as a blank choice instead of reading past the
        // table.
        const std::string_view shown = index < names.size() ? kClickSoundNames[index] : std::string_view{};
        if (auto chosen = w::combo("click-sound", shown, names)) audio.click_sound = ClickSound(*chosen);
        return clicked;
    });
    w::slider("Click volume", audio.click_volume, 0, 1);
    if (play) play_to_editor(editor, export_::audio::click_sound(audio.click_sound), float(audio.click_volume));
}

}  // namespace

// Scales a copy and hands it over by move, leaving the caller's sample untouched; without an audio
// output it does nothing. The product is not clamped: a frame of {0.5, -0.5} at gain 0.5 becomes
// {0.25, -0.25}, while a gain above 1 can push values past full scale.
void play_to_editor(Editor& editor, const media::StereoFrames& sample, float gain) {
    if (!editor.audio) return;
    app::player::Frames out(sample.size());
    for (size_t i = 0; i < sample.size(); ++i) out[i] = {sample[i][0] * gain, sample[i][1] * gain};
    editor.audio->play_oneshot(std::move(out));
}

bool spring_picker(std::string_view label, std::optional<SpringConfig>& value,
                   const std::vector<SpringPreset>& presets) {
    bool changed = false;
    ImGui::TextUnformatted(label.data(), label.data() + label.size());
    {
        // The inner block ends the run before the header is drawn: the destructor of `WrapRow`
        // moves the cursor below the last line of buttons.
        WrapRow row({4, 4});
        for (const auto& [name, preset] : presets) {
            // Exact equality: a value typed by hand onto a preset highlights it.
            const bool selected = value == preset;
            // The button must come first in the condition, since calling it is what draws it. The
            // second test keeps a click on the current preset from counting as a change.
            if (row.button(name, selected) && value != preset) {
                value = preset;
                changed = true;
            }
        }
    }
    // `changed` can be true here, when "Off" was just pressed and there is nothing left to
    // customize.
    if (!value) return changed;
    // ImGui hides what follows "##" but hashes it into the id, so "Customize##Smoothing" reads
    // "Customize" and opens independently of another picker's section.
    const std::string id = fmt::format("Customize##{}", label);
    if (ImGui::CollapsingHeader(id.c_str())) {
        w::caption("Motion follows Newtonian physics: a mass on a spring.");
        // `|=` evaluates each slider call; a short-circuiting `||` would stop drawing the later
        // sliders as soon as one had changed.
        changed |= w::slider("Rigidity", value->stiffness, 5, 1500);
        changed |= w::slider("Smoothness", value->damping, 5, 200);
        changed |= w::slider("Momentum", value->mass, 0.1, 15);
    }
    return changed;
}

void cursor(Editor& editor, Project& work) {
    auto& cur = work.style.cursor;
    ImGui::PushID("cursor-panel");
    if (editor.recording.mouse.empty()) w::caption("This recording has no cursor data.");

    open_panel("Cursor");
    w::toggle_row("Hide cursor", cur.hide);
    w::slider("Size", cur.size, 0.5, 4, "×");
    w::row("Style", [&] {
        return w::segmented(cur.skin,
                            {{CursorSkin::System, "System"}, {CursorSkin::Vector, "Vector"}, {CursorSkin::Touch, "Touch"}});
    });

    section("Movement");
    spring_picker("Smoothing", cur.smoothing, smoothing_presets());
    w::slider("Tilt", cur.tilt, 0, 1);
    optional_ms("Hide when idle", "Idle after", cur.hide_idle_ms, 2000, 500, 10000);
    optional_ms("Loop position at end", "Loop over", cur.loop_ms, 1000, 300, 5000);
    // The freeze has no optional: 0 means off, and the switch is derived from the length. Turning
    // it on starts at 1000 ms, turning it off forgets the length, and the slider's range begins at
    // 200, above the off value.
    bool freeze = cur.freeze_ms > 0;
    if (w::toggle_row("Freeze at end", freeze)) cur.freeze_ms = freeze ? 1000 : 0;
    if (cur.freeze_ms > 0) w::slider("Freeze for", cur.freeze_ms, 200, 5000, " ms");

    section("Clicks");
    clicks(editor, work);
    close_panel();
    ImGui::PopID();
}

}  // namespace app::inspector
