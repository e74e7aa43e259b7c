/*
 * Draws the controls for the one selected timeline item, with a function for each kind of item.
 * The controls write through the reference straight into that item, so a change made early in a
 * panel already decides which controls appear further down. Nothing is deleted here: a panel
 * returns the state of its delete button and the caller acts on it, which keeps the reference
 * valid until the panel has finished. Spans are stored in source time and pass through the preview
 * scene's time map before they are shown.
 */
#include "app/inspector/selected.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "app/editor/editor.h"
#include "app/editor/timeline_geom.h"
#include "app/inspector/layout.h"
#include "app/kit/widgets.h"

namespace app::inspector {

namespace w = app::widgets;
namespace model = project::model;

namespace {

// The "Position" section of masks and callouts: the rectangle's four numbers.
void position_section(util::geom::Rect& rect, double min_xy, double min_wh) {
    // While the header is closed the rectangle is left alone. The lower bounds come from the
    // caller, as a mask needs a positive size while a callout's width and height may go down to
    // -1; the upper bound is 1 for both.
    if (!ImGui::CollapsingHeader("Position")) return;
    w::slider("Left", rect.x, min_xy, 1);
    w::slider("Top", rect.y, min_xy, 1);
    w::slider("Width", rect.w, min_wh, 1);
    w::slider("Height", rect.h, min_wh, 1);
}

void done_button(editor::Editor& ed) {
    // Only the selection is cleared; the item stays, and the calling panel can go on using it for
    // the rest of the frame.
    if (button("Done")) ed.selection = editor::Selection::none();
}

}  // namespace

// A bare {} prints the shortest form of the number, so there are no trailing zeros to strip.
std::string speed_label(double speed) { return fmt::format("{}×", speed); }

// One amount field serves every kind, in pixels for blur and pixelate but as a fraction for
// highlight. A value carried over would fall outside the new slider's range: a blur of 16 is far
// above highlight's 0.95, and a highlight of 0.6 is below blur's minimum of 2. Each default here
// lies inside its kind's range in mask_panel.
double mask_default_amount(model::MaskKind kind) {
    switch (kind) {
        case model::MaskKind::Pixelate: return 14;
        case model::MaskKind::Highlight: return 0.6;
        case model::MaskKind::Blur:
        case model::MaskKind::Brush: break;
    }
    return 16;
}

std::string span_label(const engine::timemap::TimeMap& map, double start_ms, double end_ms) {
    return fmt::format("{} – {}", timeline::time_label(map.to_playback_nearest(start_ms)),
                       timeline::time_label(map.to_playback_nearest(end_ms)));
}

namespace {

// An item's span on the editor's timeline.
std::string timeline_span(const editor::Editor& ed, double start_ms, double end_ms) {
    // Needs a live preview, since the pointer is used without a check.
    return span_label(ed.preview->scene().time_map, start_ms, end_ms);
}

}  // namespace

bool slice_panel(editor::Editor& ed, model::Slice& slice) {
    first_section("Clip");
    ImGui::TextUnformatted("Speed");
    const ImGuiStyle& style = ImGui::GetStyle();
    for (size_t i = 0; i < kSliceSpeeds.size(); ++i) {
        const double speed = kSliceSpeeds[i];
        const std::string label = speed_label(speed);
        // The button's width, its text plus the padding on both sides, has to be worked out before
        // it is drawn, so that the row can wrap in a narrow panel.
        wrap_before(i, ImGui::CalcTextSize(label.c_str()).x + 2 * style.FramePadding.x);
        // Compared with a tolerance because speeds are doubles. A speed outside the list, such as
        // 1.1, highlights no button; the typing factors 2, 3 and 4 are all in it.
        if (w::choice(label, std::abs(slice.speed - speed) < 1e-6)) slice.speed = speed;
    }
    w::slider("Mic volume", slice.mic_volume, 0, 2);
    w::slider("System volume", slice.system_volume, 0, 2);
    w::slider("Fade in", slice.fade_in_ms, 0, 2000, " ms");
    w::slider("Fade out", slice.fade_out_ms, 0, 2000, " ms");
    w::toggle_row("Ease speed", slice.ease);
    // At normal speed there is no jump to ease, so the note would be untrue.
    if (slice.ease && std::abs(slice.speed - 1) > 0.001)
        w::caption("Speed eases in and out instead of jumping; the clip gets shorter or longer.");
    w::toggle_row("Hide cursor", slice.hide_cursor);
    w::toggle_row("Raw cursor movement", slice.no_smoothing);
    w::caption(timeline_span(ed, slice.start, slice.end));
    // Slices are deleted on the timeline, not here.
    panel_end();
    return false;
}

bool zoom_panel(editor::Editor& ed, model::Zoom& zoom) {
    first_section("Zoom");
    w::slider("Zoom level", zoom.scale, 1, 5, "×");
    // The order of the tests matters: automatic first, then a mode with a target, and what is left
    // is follow mouse. The numbers match the segments below.
    int mode = zoom.mode.is_auto() ? 0 : zoom.mode.target() ? 1 : 2;
    if (w::segmented(mode, {{0, "Auto"}, {1, "Manual"}, {2, "Follow mouse"}})) {
        // Each switch builds a fresh mode, so going from Manual to Auto and back loses the chosen
        // target and starts again at the centre, 0.5, 0.5.
        if (mode == 0) zoom.mode = model::ZoomMode::automatic();
        else if (mode == 1) zoom.mode = model::ZoomMode::manual({0.5, 0.5});
        else zoom.mode = model::ZoomMode::follow_mouse();
    }
    // Looked up after the switch above, which may have replaced the value; a pointer taken earlier
    // could point at a mode that is gone.
    if (auto* manual = std::get_if<model::ZoomMode::Manual>(&zoom.mode.value)) {
        w::caption("Click the preview to choose where to zoom.");
        w::slider("X", manual->target.x, 0, 1);
        w::slider("Y", manual->target.y, 0, 1);
    } else {
        w::slider("Edge snapping", zoom.snap_edges, 0, 0.5);
    }
    w::toggle_row("Instant (no animation)", zoom.instant);
    w::toggle_row("Disabled", zoom.disabled);
    w::caption(timeline_span(ed, zoom.start, zoom.end));
    // Held until the end, because returning at once would skip panel_end and the Done button.
    const bool remove = button("Delete zoom");
    panel_end();
    done_button(ed);
    return remove;
}

bool layout_panel(editor::Editor&, model::LayoutRange& range) {
    first_section("Camera layout");
    w::segmented(range.kind, {{model::LayoutKind::Both, "Both"},
                              {model::LayoutKind::ScreenOnly, "Screen"},
                              {model::LayoutKind::CameraOnly, "Camera"}});
    if (range.kind == model::LayoutKind::Both) {
        // An unset size is shown as 0.35 but stays unset until the slider moves, so merely opening
        // the panel doesn't change the project.
        double size = range.camera_size.value_or(0.35);
        if (w::slider("Camera size", size, 0.1, 0.8)) range.camera_size = size;
    }
    panel_end();
    return false;
}

bool mask_panel(editor::Editor& ed, model::Mask& mask) {
    first_section("Mask");
    if (w::segmented(mask.kind, {{model::MaskKind::Blur, "Blur"},
                                 {model::MaskKind::Pixelate, "Pixelate"},
                                 {model::MaskKind::Highlight, "Highlight"},
                                 {model::MaskKind::Brush, "Brush"}}))
        mask.amount = mask_default_amount(mask.kind);
    switch (mask.kind) {
        case model::MaskKind::Blur: w::slider("Blur", mask.amount, 2, 60, " px"); break;
        case model::MaskKind::Pixelate: w::slider("Pixel size", mask.amount, 4, 60, " px"); break;
        case model::MaskKind::Highlight: w::slider("Dim", mask.amount, 0.1, 0.95); break;
        case model::MaskKind::Brush: w::slider("Blur", mask.amount, 2, 60, " px"); break;
    }
    if (mask.kind == model::MaskKind::Brush) {
        float brush = float(mask.brush);
        {
            // The last argument is the knob's place along the slider as a fraction of 0.01 to
            // 0.25: a brush of 0.13 gives 0.12 / 0.24 = 0.5. Its constants, the id and the width
            // must match the slider below. The braces end the object's life right after that
            // slider.
            const auto grab = w::KnobGrab::toolkit(ImGui::GetID("Brush size"), ImGui::CalcItemWidth(),
                                                   (brush - 0.01f) / 0.24f);
            // Written back only when moved, so drawing the panel doesn't round the stored size
            // through a float.
            if (ImGui::SliderFloat("Brush size", &brush, 0.01f, 0.25f)) mask.brush = brush;
        }
        // The rectangle is that of the last item drawn, so this has to come before the next
        // button.
        w::report("slider", "Brush size", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        if (button("Clear strokes")) mask.dabs.clear();
        ImGui::SameLine();
        w::caption(fmt::format("{} dabs", mask.dabs.size()));
        w::caption("Drag on the preview to paint a blur; the soft circles follow the zoom.");
    } else {
        w::slider("Roundness", mask.radius, 0, 60, " px");
        w::caption("Drag on the preview to draw the region; drag inside it to move.");
    }
    // The minimum of 0.01 keeps the region from shrinking to nothing.
    position_section(mask.rect, 0, 0.01);
    w::caption(timeline_span(ed, mask.start, mask.end));
    const bool remove = button("Delete mask");
    ImGui::SameLine();
    done_button(ed);
    panel_end();
    return remove;
}

bool callout_panel(editor::Editor& ed, model::Callout& callout) {
    first_section("Callout");
    w::segmented(callout.kind, {{model::CalloutKind::Arrow, "Arrow"},
                                {model::CalloutKind::Box, "Box"},
                                {model::CalloutKind::Step, "Step"}});
    if (callout.kind == model::CalloutKind::Step) {
        w::row("Number", [&] {
            w::place({80, ImGui::GetFrameHeight()});
            ImGui::SetNextItemWidth(80);
            // DragScalar reads the limits through untyped pointers, so they must have the type
            // named by ImGuiDataType_U32. AlwaysClamp applies them to typed numbers too, not just
            // to drags.
            const uint32_t lo = 1, hi = 99;
            ImGui::DragScalar("##step", ImGuiDataType_U32, &callout.step, 0.1f, &lo, &hi, "%u",
                              ImGuiSliderFlags_AlwaysClamp);
            w::report("drag", "Number", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        });
    } else {
        w::row("Label", [&] { text_field("callout-label", callout.text, "optional", 140); });
    }
    w::row("Colour", [&] { w::color_edit(callout.color, "Colour"); });
    w::slider("Thickness", callout.width, 2, 24, " px");
    w::caption(callout.kind == model::CalloutKind::Arrow
                   ? "Drag on the preview to draw the arrow; drag an end to aim it."
                   : "Drag on the preview to place the shape; drag inside it to move.");
    // An arrow runs from its corner either way, so its size may be negative.
    position_section(callout.rect, -0.2, -1);
    w::caption(timeline_span(ed, callout.start, callout.end));
    const bool remove = button("Delete callout");
    ImGui::SameLine();
    done_button(ed);
    panel_end();
    return remove;
}

}  // namespace app::inspector
