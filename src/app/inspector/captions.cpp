// The Captions tab: the look of burned-in captions, subtitle files, and a
// line-by-line editor of the transcript. The transcript belongs to the
// recording, not the project: a line edit is written to
// recording/transcript.json at once and the preview is rebuilt directly,
// outside undo.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/inspector/dialog.h"
#include "app/inspector/inspector.h"
#include "app/kit/color.h"
#include "app/kit/popup.h"
#include "app/kit/widgets.h"
#include "app/shell/theme.h"
#include "engine/captions.h"
#include "project/json_file.h"
#include "project/path_names.h"
#include "transcribe/transcribe.h"

namespace app::inspector {

namespace w = app::widgets;
using engine::captions::Line;
using project::model::CaptionStyle;
using project::model::Color;

namespace {

// One-click caption look. Its fields are those that matches() compares and apply() copies, so a
// field added here has to go into both. CaptionStyle's show flag is not part of a preset.
struct LookPreset {
    std::string_view label;
    double size, place, radius;
    Color color;
    bool backdrop, uppercase;
};

constexpr LookPreset kPresets[] = {
    {"Clean", 1.0, 0.0, 0, Color::rgba(255, 255, 255), true, false},
    {"Bold", 1.35, 0.0, 0, Color::rgba(255, 255, 255), true, true},
    {"Minimal", 0.9, 0.0, 0, Color::rgba(255, 255, 255), false, false},
    {"Lower third", 0.85, 0.0, 6, Color::rgba(255, 224, 138), true, false},
};

// Exact comparison of doubles works because apply() copies these same constants. After "Bold" the
// size is exactly 1.35 and its button lights up; a slider moved to 1.36 matches no preset, so none
// is lit.
bool matches(const CaptionStyle& c, const LookPreset& p) {
    return c.size == p.size && c.place == p.place && c.radius == p.radius && c.color == p.color &&
           c.backdrop == p.backdrop && c.uppercase == p.uppercase;
}

void apply(CaptionStyle& c, const LookPreset& p) {
    c.size = p.size;
    c.place = p.place;
    c.radius = p.radius;
    c.color = p.color;
    c.backdrop = p.backdrop;
    c.uppercase = p.uppercase;
}

bool hover_button(std::string_view label, std::string_view hover) {
    const std::string text(label);
    const bool clicked = ImGui::Button(text.c_str());
    // Reads the rectangle and flags of the last item, so it has to follow the button directly,
    // before a tooltip or other widget is drawn.
    w::report("button", label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
              (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0);
    if (ImGui::IsItemHovered()) {
        const std::string tip(hover);
        widgets::show_tooltip(tip.c_str());
    }
    return clicked;
}

void look(CaptionStyle& c) {
    {
        WrapRow row({4, 4});
        for (const auto& p : kPresets)
            if (row.button(p.label, c.show && matches(c, p))) apply(c, p);
    }
    w::slider("Size", c.size, 0.5, 2, "×");
    w::slider("Height", c.place, 0, 1);
    w::toggle_row("Box", c.backdrop);
    w::toggle_row("Capitals", c.uppercase);
    // The radius keeps its value while the box is off, and matches() still compares it: "Lower
    // third" with the box turned off has radius 6, so it can't light up "Minimal", which needs 0.
    if (c.backdrop) w::slider("Corner", c.radius, 0, 30, " px");
    w::row("Colour", [&] { return w::color_edit(c.color); });
}

// Holds both format and package, so an answer is picked up only for the package and file type it
// was asked for, even if another package is open by then.
std::string dialog_key(const Editor& editor, bool webvtt) {
    return fmt::format("subtitles-{}:{}", webvtt ? "vtt" : "srt", editor.package.string());
}

// Writes the subtitles to a path the user chose.
void save_subtitles(Editor& editor, bool webvtt, const std::filesystem::path& path) {
    // Built once the path is known, not when the button was clicked, so line edits made in between
    // are in the file.
    const std::string text = engine::captions::subtitles(editor.recording.words, webvtt);
    if (auto written = project::write_text_atomic(path, text); !written) {
        editor.status = fmt::format("Couldn't save the subtitles: {}", written.error().message());
        return;
    }
    editor.status = fmt::format("Saved {}", project::utf8_lossy(project::file_name(path).value_or("")));
}

void subtitle_row(Editor& editor) {
    // Both formats are polled on each pass, because the answer arrives in a later pass than the
    // click. A file is written only if there is an answer and it holds a path.
    for (bool webvtt : {false, true})
        if (auto answer = dialog::take(dialog_key(editor, webvtt)); answer && *answer)
            save_subtitles(editor, webvtt, **answer);
    constexpr std::string_view kHover = "Save the captions as a subtitle file, for YouTube or the web";
    const bool srt = hover_button("Save .srt", kHover);
    ImGui::SameLine();
    const bool vtt = hover_button("Save .vtt", kHover);
    if (srt || vtt) {
        const std::string ext = vtt ? "vtt" : "srt";
        // The key must equal the one polled at the top of this function, or the chosen path would
        // never be collected.
        dialog::save_file(dialog_key(editor, vtt), "Save subtitles",
                          std::filesystem::path(fmt::format("{}.{}", editor.project.name, ext)));
    }
}

}  // namespace

void captions(Editor& editor, Project& work) {
    auto& c = work.style.captions;
    ImGui::PushID("captions-panel");
    open_panel("Captions");
    w::toggle_row("Show captions", c.show);
    if (c.show) look(c);

    // Read from the recording, not from the working copy, so the style edits above and the
    // transcript below are stored separately.
    const auto& words = editor.recording.words;
    if (words.empty()) {
        w::caption("No transcript yet.");
        if (!editor.recording.meta.mic)
            w::caption("Record with the microphone to generate captions.");
        else
            transcribe_controls(editor);
    } else {
        w::caption(fmt::format("{} words — click a line to fix it", words.size()));
        subtitle_row(editor);
        if (ImGui::CollapsingHeader("Transcribe again")) {
            w::caption("Replaces the current captions, including your edits.");
            transcribe_controls(editor);
        }
        // Comes last because a finished edit hands the editor a new transcript; the word count and
        // subtitle row above show it from the next pass.
        caption_lines(editor);
    }
    close_panel();
    ImGui::PopID();
}

}  // namespace app::inspector
