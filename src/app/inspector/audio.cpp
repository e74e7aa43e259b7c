// The Audio tab: levels and muting of the recorded tracks, voice
// enhancement, silence cutting, background music, sound sets and voice-over
// takes. The take and silence buttons only ask: the frame performs them
// after its commit, so they see this pass's edits.
#include <optional>
#include <string>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/editor/voiceover.h"
#include "app/inspector/dialog.h"
#include "app/inspector/inspector.h"
#include "app/kit/color.h"
#include "app/kit/popup.h"
#include "app/kit/widgets.h"
#include "capture/devices.h"
#include "project/path_names.h"
#include "util/env.h"

namespace app::inspector {

namespace w = app::widgets;
using editor::InspectorAction;
using project::model::ClickEffect;
using project::model::ClickSound;
using project::model::KeySound;

namespace {

constexpr double kSilent = 0.0001;

// What the waveform worker found, read under its lock; none until it is done.
struct Levels {
    // Separates "not measured yet" from "measured, but no level": mic and system are empty in both
    // cases, and silent() treats them differently.
    bool known = false;
    bool any_peaks = false;
    std::optional<float> mic, system;
};

// Copies the results while holding the worker's lock, so the panel can use them afterwards without
// it. A missing peaks object or an unfinished value both leave `known` false.
Levels levels(const Editor& editor) {
    Levels l;
    if (!editor.peaks) return l;
    std::lock_guard lock(editor.peaks->mutex);
    if (!editor.peaks->value) return l;
    l.known = true;
    l.any_peaks = !editor.peaks->value->peaks.empty();
    l.mic = editor.peaks->value->mic;
    l.system = editor.peaks->value->system;
    return l;
}

// Answers false until the worker is done, so no silence warning shows while it still measures.
// After that, a missing level counts as silent, as does 0.00005, while 0.02 does not.
bool silent(const Levels& l, const std::optional<float>& level) { return l.known && (!level || *level < kSilent); }

bool button(std::string_view label, std::string_view hover = {}) {
    // ImGui needs a terminated string, which a string_view does not promise, so the label is
    // copied; the tip below is copied for the same reason.
    const std::string text(label);
    const bool clicked = ImGui::Button(text.c_str());
    w::report("button", label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
              (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0);
    // AllowWhenDisabled keeps the tip available on a greyed-out button, such as "Cut silences"
    // before the peaks are ready.
    if (!hover.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        const std::string tip(hover);
        widgets::show_tooltip(tip.c_str());
    }
    return clicked;
}

std::string file_name(std::string_view path) {
    return project::utf8_lossy(project::file_name(std::filesystem::path(std::string(path))).value_or(""));
}

// The recording's metadata decides which rows appear, while the edits go to the project's style.
// The note about the microphone being off shows only if system audio was recorded; with neither
// track, the last caption stands in for both.
void tracks(const Editor& editor, Project& work) {
    auto& audio = work.style.audio;
    const auto& meta = editor.recording.meta;
    const Levels l = levels(editor);
    w::slider("Volume", audio.volume, 0, 2);
    if (meta.mic) {
        w::toggle_row("Mute microphone", audio.mute_mic);
        if (silent(l, l.mic)) w::caption("The microphone only recorded silence.");
        w::toggle_row("Enhance voice", audio.enhance_mic);
        if (audio.enhance_mic) w::caption("On-device voice isolation removes background noise.");
    } else if (meta.system_audio) {
        w::caption("The microphone was off for this recording (turn it on in the Record options next time).");
    }
    if (meta.system_audio) {
        w::toggle_row("Mute system audio", audio.mute_system);
        if (silent(l, l.system))
            w::caption("System audio is silent: nothing played through the default output while recording.");
    }
    if (!meta.mic && !meta.system_audio) w::caption("This recording has no audio.");
}

void clean_up(Editor& editor) {
    const Levels l = levels(editor);
    // Stays disabled until the worker has delivered peaks that are not empty.
    ImGui::BeginDisabled(!(l.known && l.any_peaks));
    if (button("Cut silences", "Remove the quiet gaps between what was said"))
        editor.inspector_action = InspectorAction::CutSilences;
    ImGui::EndDisabled();
    w::caption("Cuts pauses longer than about half a second, and fades each cut so it doesn't click.");
}

void music(Editor& editor, Project& work) {
    auto& audio = work.style.audio;
    // The package path in the key ties an answer to this project, so a file chosen for one is not
    // picked up by another.
    const std::string key = "music:" + editor.package.string();
    // The outer optional is empty while there is no answer, the inner one when the answer holds no
    // file; both leave the current music alone.
    if (auto answer = dialog::take(key); answer && *answer) {
        const std::string path = (*answer)->string();
        // Stored as text: a path that is not UTF-8 could only be stored altered.
        if (util::is_utf8(path))
            audio.music = path;
        else
            editor.status = "Couldn't use that music file: its path isn't valid UTF-8.";
    }
    if (button("Choose…"))
        dialog::open_file(key, "Choose music", "Audio", {"*.mp3", "*.m4a", "*.wav", "*.aac", "*.aiff"});
    if (audio.music) {
        ImGui::SameLine();
        if (button("Remove")) audio.music.reset();
    }
    // Tested again because "Remove" may have cleared the music just above, and the caption
    // dereferences it.
    if (audio.music) {
        w::caption(file_name(*audio.music));
        w::slider("Music volume", audio.music_volume, 0, 1);
    }
}

// Each button writes a preset straight into the audio style. "Minimal" turns click sounds off but
// leaves their sound and volume as they were, so switching them on again brings those back.
void sound_sets(Project& work) {
    auto& audio = work.style.audio;
    constexpr std::string_view kHover = "Set the click and keyboard sounds at once";
    if (button("Minimal", kHover)) {
        audio.click_sounds = false;
        audio.key_sounds = true;
        audio.key_sound = KeySound::Office;
        audio.key_volume = 0.15;
    }
    ImGui::SameLine();
    if (button("Office", kHover)) {
        audio.click_sounds = true;
        audio.click_sound = ClickSound::Soft;
        audio.click_volume = 0.18;
        audio.key_sounds = true;
        audio.key_sound = KeySound::Office;
        audio.key_volume = 0.15;
    }
    ImGui::SameLine();
    if (button("Mech keeb", kHover)) {
        audio.click_sounds = true;
        audio.click_sound = ClickSound::Thock;
        audio.click_volume = 0.3;
        audio.key_sounds = true;
        audio.key_sound = KeySound::Tactile;
        audio.key_volume = 0.32;
        auto& effect = work.style.cursor.click_effect;
        // Adds a visible click effect only where there is none, so one the user has set is kept.
        if (std::holds_alternative<ClickEffect::None>(effect.v)) effect.v = ClickEffect::Circle{};
    }
    w::caption("Sets the sounds that live with the Cursor and Keys tabs, so pick one here or tune them there.");
}

void red_dot() {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetFrameHeight();
    const ImVec2 c(p.x + 5, p.y + h * 0.5f);
    // Reserves 10 points of width for a circle of radius 5 centred 5 points in, at the full frame
    // height so that it lines up with the text and button beside it.
    ImGui::Dummy({10, h});
    ImGui::GetWindowDrawList()->AddCircleFilled(c, 5, w::draw_color(w::opaque(255, 59, 48)), 16);
}

// editor.voice is set while a take is being recorded and decides between the Stop and Record
// controls. The list of finished takes follows in either state.
void voiceover(Editor& editor, Project& work) {
    auto& audio = work.style.audio;
    if (editor.voice) {
        red_dot();
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(fmt::format("Recording {:.1f} s", editor.voice->elapsed()).c_str());
        ImGui::SameLine();
        if (button("Stop")) editor.inspector_action = InspectorAction::StopVoiceover;
    } else {
        if (button("Record from playhead", "Narrate over the video; the preview plays silently"))
            editor.inspector_action = InspectorAction::StartVoiceover;
        if (capture::camera::builtin_mic_off(std::nullopt))
            w::caption(
                "The lid is closed, so the built-in microphone only records silence. Pick another input in your "
                "desktop's Sound settings.");
    }
    auto& takes = work.timeline.voiceovers;
    if (takes.empty()) return;
    w::toggle_row("Lower recorded audio", audio.duck_under_voiceover);
    if (audio.duck_under_voiceover) w::slider("Level under voice", audio.duck_level, 0, 1);
    std::optional<uint64_t> marked;
    for (auto& take : takes) {
        // ImGui takes an int, so the 64-bit id is pushed in two parts to keep the widgets of
        // different takes apart. Ids 1 and 2^31 + 1 share the low part 1 but differ in the second,
        // 0 against 1.
        ImGui::PushID(static_cast<int>(take.id & 0x7fffffff));
        ImGui::PushID(static_cast<int>(take.id >> 31));
        ImGui::AlignTextToFramePadding();
        // Where the take begins on the timeline; its length is the file's own.
        const double at = editor.preview->scene().time_map.to_playback_nearest(take.start);
        w::caption(fmt::format("{} · {:.1f} s", minutes_seconds(at), take.duration / 1000.0));
        ImGui::SameLine();
        w::slider_control("take volume", take.volume, 0, 2);
        ImGui::SameLine();
        if (button("Delete")) marked = take.id;
        ImGui::PopID();
        ImGui::PopID();
    }
    // Deleted after the loop, since erasing inside it would invalidate the iteration.
    if (marked) std::erase_if(takes, [&](const auto& t) { return t.id == *marked; });
}

}  // namespace

void audio(Editor& editor, Project& work) {
    // Scopes the widget ids, so labels such as "Choose…" or "Remove" cannot clash with the same
    // labels in an enclosing scope.
    ImGui::PushID("audio-panel");
    open_panel("Audio");
    tracks(editor, work);
    section("Clean up");
    clean_up(editor);
    section("Background music");
    music(editor, work);
    section("Sound mood");
    sound_sets(work);
    section("Voice-over");
    voiceover(editor, work);
    close_panel();
    ImGui::PopID();
}

}  // namespace app::inspector
