// The content of the editor's "Export" window: platform presets, the social
// batch, the project's export settings with a live size estimate, the
// running export's progress and the last result.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "app/desktop/desktop.h"
#include "app/editor/editor.h"
#include "app/editor/jobs.h"
#include "app/editor/sheet_calc.h"
#include "app/editor/window_parts.h"
#include "app/editor/window_view.h"
#include "app/kit/popup.h"
#include "app/kit/widgets.h"
#include "hw/hw.h"

namespace app::editor {

namespace {

namespace model = project::model;

// A caption that tells the kit's observer about itself (tests read it).
void note(const std::string& text) {
    // The report reads the rectangle of the last submitted item, so it has to follow the caption
    // directly.
    widgets::caption(text);
    widgets::report("caption", text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

void hover(const char* text) {
    if (ImGui::IsItemHovered()) widgets::show_tooltip(text);
}

// Starts a wrapping row: whether a button `label` still fits on this line
// (after the first), else it goes to the next one.
void wrap_before(const char* label, bool first, float spacing) {
    if (first) return;
    const ImGuiStyle& st = ImGui::GetStyle();
    const float w = ImGui::CalcTextSize(label, nullptr, true).x + st.FramePadding.x * 2;
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    // Without SameLine the next item starts a new line by itself. After an item ending at 300,
    // with a spacing of 4, a button 80 wide ends at 384 and stays if the right edge is 400; after
    // one ending at 330 it wraps.
    if (ImGui::GetItemRectMax().x + spacing + w <= right) ImGui::SameLine(0, spacing);
}

// Turns the picked index into its value, so labels must run parallel to values. No pick, or an
// index outside values, gives nullopt and callers keep their setting. `shown` is separate, so a
// current value that is not an option still appears.
template <typename T>
std::optional<T> choose(const char* salt, const std::string& shown, const std::vector<T>& values,
                        const std::vector<std::string>& labels) {
    auto i = widgets::combo(salt, shown, labels);
    if (!i || *i < 0 || size_t(*i) >= values.size()) return std::nullopt;
    return values[size_t(*i)];
}

// Edits the caller's copy s, not the project; aspect and batch carry out what is not an export
// setting. A clicked preset changes s before the rows and the summary are drawn, so they already
// show it.
void settings_block(Editor& ed, model::ExportSettings& s, std::optional<model::Aspect>& aspect, bool& batch) {
    // 1. Platform presets.
    bool first = true;
    for (const auto& p : sheet::presets()) {
        const std::string label(p.label);
        wrap_before(label.c_str(), first, 4);
        first = false;
        if (parts::button(label.c_str())) {
            // Replaces every setting at once, the loop and size target included. The shape travels
            // separately because it lives in the project's style.
            s = p.settings;
            aspect = p.aspect;
        }
        // A string_view need not end in a null, so a temporary string supplies one and lives until
        // the call returns.
        hover(std::string(p.hover).c_str());
    }
    // 2. The social batch.
    ImGui::Dummy(ImVec2(0, 6));
    // Only a flag: export_sheet starts the batch after it has committed this frame's settings.
    if (parts::button("All three shapes")) batch = true;
    hover("Export 16:9, square and vertical copies in one go");
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Social batch");
    ImGui::Dummy(ImVec2(0, 6));

    // 3. The settings rows.
    widgets::row("Format", [&] {
        // Edited as a copy, so that switch_format gets the settings still in their old format and
        // can reset what depends on it.
        model::ExportFormat f = s.format;
        if (widgets::segmented(f, {{model::ExportFormat::Gif, "GIF"}, {model::ExportFormat::Mp4, "MP4"}}))
            s = sheet::switch_format(s, f, hw::light());
    });
    widgets::row("Resolution", [&] {
        const auto hs = sheet::heights(s.format);
        std::vector<std::string> labels;
        for (auto h : hs) labels.push_back(res_label(h));
        if (auto h = choose("res", res_label(s.height), hs, labels)) s.height = *h;
    });
    widgets::row("Frame rate", [&] {
        const auto rs = sheet::frame_rates(s.format);
        std::vector<std::string> labels;
        for (auto r : rs) labels.push_back(fmt::format("{} fps", r));
        if (auto r = choose("fps", fmt::format("{} fps", s.fps), rs, labels)) s.fps = *r;
    });
    widgets::row("Quality", [&] {
        const auto qs = sheet::qualities(s.format);
        std::vector<std::string> labels;
        for (auto q : qs) labels.emplace_back(sheet::quality_label(q));
        if (auto q = choose("q", std::string(sheet::quality_label(s.quality)), qs, labels)) s.quality = *q;
    });
    if (s.format == model::ExportFormat::Gif) {
        widgets::toggle_row("Loop", s.gif_loop);
    } else {
        widgets::row("Codec", [&] {
            widgets::segmented(s.codec, {{model::Codec::H264, "H.264"},
                                         {model::Codec::Hevc, "HEVC"},
                                         {model::Codec::Prores, "ProRes"}});
        });
        // ProRes only hides these rows; target_mb keeps its value and shows again after a change
        // back to H.264 or HEVC.
        if (s.codec != model::Codec::Prores) {
            bool fit = s.target_mb.has_value();
            if (widgets::toggle_row("Fit to file size", fit)) {
                if (fit) s.target_mb = 10;
                else s.target_mb.reset();
            }
            if (s.target_mb) {
                widgets::row("Target size", [&] {
                    // Clamped while still unsigned, so the cast to int cannot overflow. A stored
                    // 5000 shows as 4000, yet s changes only once the control reports an edit.
                    int mb = int(std::clamp<uint32_t>(*s.target_mb, 1, 4000));
                    const ImVec2 size(110, widgets::row_height());
                    widgets::place(size);
                    ImGui::SetNextItemWidth(size.x);
                    if (ImGui::DragInt("##target", &mb, 1.0f, 1, 4000, "%d MB", ImGuiSliderFlags_AlwaysClamp))
                        s.target_mb = uint32_t(std::clamp(mb, 1, 4000));
                });
            }
        }
    }

    // 4. The summary.
    double cw = 1920, ch = 1080;
    if (ed.preview) {
        cw = ed.preview->scene().sizes.canvas_w;
        ch = ed.preview->scene().sizes.canvas_h;
    }
    // Worked out after the rows, so the estimate follows this frame's edits. A preset's new shape
    // is not committed yet, so the canvas size is still the previous one.
    const auto out = sheet::output_size(s, cw, ch, sheet::hardware_fit());
    for (const auto& line : sheet::summary(s, out, ed.playback_length() / 1000)) note(line);
}

void running(const Editor& ed) {
    const ExportState& st = ed.export_state;
    const ExportRun& run = *st.run;
    if (auto shape = sheet::shape_line(st.total, st.queue.size())) note(*shape);
    // A run without a progress counter counts as 0.
    const double p = std::clamp(run.progress ? run.progress->load() : 0.0, 0.0, 1.0);
    ImGui::ProgressBar(float(p), ImVec2(-1, 0), fmt::format("{:.0f}%", p * 100).c_str());
    const double elapsed = elapsed_ms(run.started, ed.clock().now()) / 1000;
    if (auto left = sheet::time_left(elapsed, p)) note(*left);
    // The button comes first in the condition, so it is drawn even without a cancel flag. A press
    // only raises the flag; this view stays until export_state.run is empty.
    if (parts::button("Cancel") && run.cancel) run.cancel->store(true);
}

// Shows nothing before there is a last result. An error text ends the function early, since the
// buttons below need the path of an exported file.
void result(Editor& ed, Chrome& chrome) {
    const auto& last = ed.export_state.last;
    if (!last) return;
    if (const auto* err = std::get_if<std::string>(&*last)) {
        ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 69, 58, 255));
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(err->c_str());
        widgets::report("label", *err, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        return;
    }
    const auto& [path, stats] = std::get<0>(*last);
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(52, 199, 89, 255));
    ImGui::TextUnformatted("✓ Exported");
    widgets::report("label", "✓ Exported", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImGui::PopStyleColor();
    note(sheet::result_line(path, stats));
    // A missed size target is said, not passed off as plain success.
    if (auto missed = sheet::target_line(stats)) note(*missed);
    const char* buttons[] = {"Show in Folder", "Copy", "Open", "Share link"};
    for (int i = 0; i < 4; ++i) {
        wrap_before(buttons[i], i == 0, 4);
        // Tooltips are handled in the unpressed branch, right after the button, while it is still
        // the last item.
        if (!parts::button(buttons[i])) {
            if (i == 1) hover("Copy the file to the clipboard");
            if (i == 3) hover(fmt::format("Upload this export to {} and copy its link", desktop::service_host()).c_str());
            continue;
        }
        switch (i) {
            case 0:
                if (chrome.reveal) chrome.reveal(path);
                break;
            case 1:
                if (chrome.copy_file) chrome.copy_file(path);
                break;
            case 2:
                if (chrome.open) chrome.open(path);
                break;
            default:
                ed.share.open = true;
                if (ed.share.title.empty()) ed.share.title = ed.project.name;
                break;
        }
    }
}

}  // namespace

// Draws one frame. The settings are edited as a copy and compared afterwards, so an untouched
// sheet commits nothing. The commit comes before either kind of export starts, so the project then
// holds the settings on screen.
void export_sheet(Editor& ed, Chrome& chrome) {
    model::ExportSettings s = ed.project.export_settings;
    std::optional<model::Aspect> aspect;
    bool batch = false;
    const bool busy = ed.export_state.run.has_value();
    ImGui::BeginDisabled(busy);
    settings_block(ed, s, aspect, batch);
    ImGui::EndDisabled();
    // A clicked preset sets aspect, so it commits even when the settings compare equal.
    if (s != ed.project.export_settings || aspect) {
        model::Project next = ed.project;
        next.export_settings = s;
        if (aspect) next.style.aspect = *aspect;
        ed.commit(std::move(next));
    }
    if (batch) ed.start_social_batch();
    ImGui::Dummy(ImVec2(0, 8));
    // Tested afresh instead of through busy, because starting the batch above may have set it.
    // While it is set, neither the last result nor the Export button is drawn.
    if (ed.export_state.run) {
        running(ed);
        return;
    }
    result(ed, chrome);
    // "Export", right-aligned.
    const float w = ImGui::CalcTextSize("Export").x + 24;
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    ImGui::SetCursorScreenPos(ImVec2(right - w, ImGui::GetCursorScreenPos().y));
    if (widgets::primary("Export")) ed.start_export();
}

}  // namespace app::editor
