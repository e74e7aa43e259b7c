/*
 * Draws the motion panel and holds the edits and texts behind its buttons. Sliders and toggles
 * write straight into the working copy's style, while the buttons rebuild timeline data: one
 * replaces the zooms from the recorded presses, the others cut the slices around typing and change
 * their speed. Both edits read the recording and write only to the working copy; the editor itself
 * just gets a status text. The edits and the caption texts are kept apart from the ImGui code.
 */
#include "app/inspector/motion.h"

#include <fmt/format.h>
#include <imgui.h>

#include "app/editor/editor.h"
#include "app/inspector/inspector.h"
#include "app/inspector/layout.h"
#include "app/kit/widgets.h"
#include "engine/events.h"
#include "engine/typing.h"
#include "engine/zoom.h"

namespace app::inspector {

namespace w = app::widgets;
namespace model = project::model;

namespace {

const char* plural(std::size_t n) { return n == 1 ? "" : "s"; }

}  // namespace

void regenerate_zooms(model::Project& work, const project::recording::Recording& recording) {
    const engine::events::Events events(recording.mouse);
    work.timeline.zooms = engine::zoom::auto_zooms(events.presses, recording.meta.duration_ms,
                                                   work.style.default_zoom, work.timeline);
}

std::string zoom_count(std::size_t n) { return fmt::format("{} zoom{}", n, plural(n)); }

std::string typing_caption(const std::vector<std::pair<double, double>>& sections) {
    // Section times are in milliseconds and the caption is in seconds: 0–1500 and 4000–6000 add up
    // to 3500 and read "2 typing sections (3.5 s)".
    double total_ms = 0;
    for (const auto& [start, end] : sections) total_ms += end - start;
    return fmt::format("{} typing section{} ({:.1f} s). Speed them up:", sections.size(), plural(sections.size()),
                       total_ms / 1000);
}

std::size_t speed_up_typing(model::Timeline& timeline, const std::vector<std::pair<double, double>>& sections,
                            double factor) {
    // All cuts come before any speed is set, so that no slice reaches across a section's edge. A
    // slice 0–5000 with a section 1000–3000 becomes 0–1000, 1000–3000 and 3000–5000, and only the
    // middle one changes speed.
    for (const auto& [start, end] : sections) {
        (void)engine::typing::split_at(timeline, start);
        (void)engine::typing::split_at(timeline, end);
    }
    std::size_t count = 0;
    for (auto& slice : timeline.slices) {
        const double mid = (slice.start + slice.end) / 2;
        for (const auto& [start, end] : sections) {
            // The 1 ms slack accepts ends that are slightly off the section's, but it would also
            // accept a sliver just outside: 999.5–1000 passes both end tests for a section from
            // 1000. Its midpoint, 999.75, rules it out.
            if (slice.start >= start - 1 && slice.end <= end + 1 && mid > start && mid < end) {
                // The factor replaces the slice's speed rather than multiplying it, so 2× followed
                // by 3× gives 3×. The break counts a slice once even when sections overlap.
                slice.speed = factor;
                ++count;
                break;
            }
        }
    }
    return count;
}

std::string sped_up_status(std::size_t count, int factor) {
    return fmt::format("Sped up {} typing section{} to {}×", count, plural(count), factor);
}

void animation(editor::Editor& ed, model::Project& work) {
    auto& style = work.style;
    ImGui::PushID("motion-panel");

    open_panel("Zoom animation");
    {
        // Every preset is a spring, so the value stays set and "Customize" is always offered.
        std::optional<engine::spring::SpringConfig> spring = style.screen_spring;
        static const std::vector<SpringPreset> presets{
            {"Focused", engine::spring::SpringConfig{200, 40, 2.25}},
            {"Smooth", engine::spring::SpringConfig{170, 50, 3}},
        };
        spring_picker("Style", spring, presets);
        // The picker works on a local optional; an empty one leaves the style's spring as it was.
        if (spring) style.screen_spring = *spring;
    }

    section("Zoom sound");
    w::toggle_row("Whoosh", style.audio.zoom_whoosh);
    if (style.audio.zoom_whoosh) w::slider("Whoosh volume", style.audio.whoosh_volume, 0, 1);
    w::caption("A soft sweep when a zoom starts.");

    section("Transitions");
    // Zero means no dip, and anything up to half a millisecond reads as off.
    bool dip = style.transition_ms > 0.5;
    // Switching back on starts from the default length, not the earlier one.
    if (w::toggle_row("Dip at cuts", dip)) style.transition_ms = dip ? kDipMs : 0;
    if (dip) w::slider("Length", style.transition_ms, 60, 600, " ms");
    w::caption("Between clips, the video dips to the background and back, so a jump cut feels intentional.");

    section("Motion blur");
    w::slider("Amount", style.motion_blur.amount, 0, 1);
    if (ImGui::CollapsingHeader("Advanced")) {
        w::slider("Cursor", style.motion_blur.cursor, 0, 1);
        w::slider("Screen movement", style.motion_blur.screen_move, 0, 1);
        w::slider("Zoom", style.motion_blur.screen_zoom, 0, 1);
    }

    section("Automatic zooms");
    w::slider("Default zoom", style.default_zoom, 1.2, 4, "×");
    if (button("Regenerate from clicks")) regenerate_zooms(work, ed.recording);
    // Counted after the button, so the caption shows the new zooms in the same frame.
    w::caption(zoom_count(work.timeline.zooms.size()));

    section("Typing");
    const auto sections = engine::typing::ranges(ed.recording.keys);
    if (sections.empty()) {
        w::caption(ed.recording.keys.empty() ? "No key presses were recorded." : "No typing sections found.");
    } else {
        w::caption(typing_caption(sections));
        for (std::size_t i = 0; i < kTypingFactors.size(); ++i) {
            const int factor = kTypingFactors[i];
            if (i > 0) ImGui::SameLine();
            if (button(fmt::format("{}×", factor))) {
                const std::size_t count = speed_up_typing(work.timeline, sections, factor);
                ed.status = sped_up_status(count, factor);
            }
        }
    }
    close_panel();
    ImGui::PopID();
}

}  // namespace app::inspector
