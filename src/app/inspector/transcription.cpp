/*
 * Shows either a running transcription or the choices for starting one, depending on whether the
 * editor holds a job. The editor's engine code is the only stored choice: the Whisper model is
 * derived from it each time, and a code that names no model means the platform recogniser. While a
 * job runs, the worker's progress is read through atomics and the panel asks for its own repaints;
 * otherwise the controls rewrite the code, and the button hands over to the editor.
 */
#include "app/inspector/transcription.h"

#include <array>
#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/editor/editor.h"
#include "app/inspector/layout.h"
#include "app/kit/widgets.h"
#include "app/shell/gui.h"
#include "transcribe/transcribe.h"

namespace app::inspector {

namespace w = app::widgets;

namespace {

// The model list is built in this order and its chosen index is looked up here again, so both must
// use this array.
constexpr std::array<whisper::Model, 3> kModels{whisper::Model::Base, whisper::Model::Small, whisper::Model::Medium};

// A turning arc in a square as tall as a row.
void spinner() {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    const float side = w::row_height();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImRect bb(p, {p.x + side, p.y + side});
    // The space is claimed before the visibility test, so the layout stays the same when the
    // spinner is scrolled out of view.
    ImGui::ItemSize(bb);
    if (!ImGui::ItemAdd(bb, 0)) return;
    // Six radians a second is a little under one turn a second.
    const float start = float(ImGui::GetTime()) * 6.0f;
    const ImVec2 c = bb.GetCenter();
    // Draws three quarters of a circle; the 3 px inset leaves room for the 2 px stroke inside the
    // square.
    window->DrawList->PathArcTo(c, side * 0.5f - 3, start, start + IM_PI * 1.5f, 24);
    window->DrawList->PathStroke(w::draw_color(w::pick(w::opaque(236, 236, 238), w::opaque(29, 29, 31))), 0, 2.0f);
    w::report("spinner", "", bb.Min, bb.Max);
}

}  // namespace

uint32_t model_download_mb(whisper::Model model) {
    switch (model.code()) {
        case whisper::Model::Small: return 488;
        case whisper::Model::Medium: return 1533;
        case whisper::Model::Base: break;
    }
    return 148;
}

std::string model_entry(whisper::Model model, bool downloaded) {
    if (downloaded) return fmt::format("{} (downloaded)", model.name());
    return fmt::format("{} ({} MB download)", model.name(), model_download_mb(model));
}

std::string transcribe_status(uint32_t progress, bool recognising, std::optional<whisper::Model> model,
                              bool downloaded) {
    // Thousandths to percent, keeping one decimal: 455 shows as 45.5%.
    const float percent = float(progress) / 10.0f;
    if (!model) return "Transcribing on device…";
    // A model file that is already present counts as transcribing, even while the phase still says
    // downloading, so no download is announced for it.
    if (recognising || downloaded) return fmt::format("Transcribing on device… {}%", percent);
    return fmt::format("Downloading Whisper {}… {}%", model->name(), percent);
}

std::optional<whisper::Model> chosen_model(const editor::Editor& ed) { return whisper::Model::from_code(ed.engine); }

void transcribe_controls(editor::Editor& ed) {
    ImGui::PushID("transcribe");
    if (ed.transcription) {
        const auto model = chosen_model(ed);
        uint32_t progress = 0;
        bool recognising = false;
        // Without a progress object the defaults stand: 0 and not yet recognising. Relaxed loads
        // are enough because the two values are only displayed; they may come from slightly
        // different moments, and the next repaint catches up.
        if (ed.transcribe_progress) {
            progress = ed.transcribe_progress->value.load(std::memory_order_relaxed);
            recognising = ed.transcribe_progress->phase.load(std::memory_order_relaxed) != whisper::kPhaseDownloading;
        }
        const std::string text = transcribe_status(progress, recognising, model, model && model->is_downloaded());
        spinner();
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        w::caption(text);
        // Nothing else moves the text on while the worker runs.
        gui::request_repaint(0.25);
        ImGui::PopID();
        return;
    }

    bool whisper_on = chosen_model(ed).has_value();
    if (w::row("Engine", [&] { return w::segmented(whisper_on, {{false, "PocketSphinx"}, {true, "Whisper"}}); })) {
        // Both directions forget the earlier model: Whisper starts from the best one present.
        ed.engine = whisper_on ? transcribe::Engine::of_model(whisper::best_downloaded().value_or(whisper::Model::Base)).code
                               : transcribe::Engine::kPlatform;
    }
    if (whisper_on) {
        // Makes sure that the code names a model, as the next line dereferences the result
        // unchecked.
        if (!chosen_model(ed)) ed.engine = whisper::best_downloaded().value_or(whisper::Model::Base).code();
        const whisper::Model current = *chosen_model(ed);
        // Rebuilt each frame, so a model's entry changes once its file is present.
        std::vector<std::string> entries;
        for (auto m : kModels) entries.push_back(model_entry(m, m.is_downloaded()));
        w::row("Model", [&] {
            if (auto i = w::combo("whisper-model", model_entry(current, current.is_downloaded()), entries, 190))
                ed.engine = kModels[size_t(*i)].code();
        });
        w::caption("Runs on this computer with Whisper. Larger models are more accurate but slower.");
    } else {
        // Set on every frame, which also turns any code that names no Whisper model into the
        // platform's.
        ed.engine = transcribe::Engine::kPlatform;
        w::caption("Uses PocketSphinx speech recognition on this computer.");
    }
    const bool mic = ed.recording.meta.mic.has_value();
    const bool system = ed.recording.meta.system_audio.has_value();
    // With neither track there is nothing to transcribe. When both exist, the label names the
    // microphone.
    ImGui::BeginDisabled(!mic && !system);
    if (button(mic ? "Transcribe microphone" : "Transcribe audio")) ed.start_transcription();
    ImGui::EndDisabled();
    if (!mic && system) w::caption("There's no microphone track, so the audio track is transcribed.");
    ImGui::PopID();
}

}  // namespace app::inspector
