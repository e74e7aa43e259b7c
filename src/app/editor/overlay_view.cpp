/*
 * Draws the editable outline of a mask or callout in preview points and turns the preview widget's
 * drags into changes of that item in recording coordinates. Each call works on its own copy: it
 * maps the corners, draws, sets the cursor, then handles the drag. A drag's start stores a record,
 * each later frame looks the record up and commits the copy if the drag rules report a change, and
 * the stop clears it. Drawing comes before editing, so a change made in one call can only show
 * from the next call on.
 */
#include "app/editor/overlay_view.h"

#include <algorithm>

#include <imgui_internal.h>

#include "app/editor/editor.h"
#include "app/editor/overlay.h"
#include "app/kit/color.h"
#include "app/shell/theme.h"

namespace app::editor {

namespace model = project::model;
using overlay::Vec2;

namespace {

ImVec2 im(Vec2 p) { return {float(p.x), float(p.y)}; }
Vec2 vec(ImVec2 p) { return {p.x, p.y}; }
ImU32 white() { return IM_COL32(255, 255, 255, 255); }

// Hashes the name with the widget's id as seed. Mask, brush and callout drags of one preview thus
// get separate keys, and a record of one type isn't looked up as another.
ImGuiID salted(ImGuiID id, const char* salt) { return ImHashStr(salt, 0, id); }

overlay::View view_of(const Editor& ed, const window::Box& p, const engine::scene::Frame& shown) {
    return overlay::View::of(ed.preview->scene().sizes, shown, {p.min.x, p.min.y, p.width(), p.height()});
}

// The rectangle of two mapped corners, ordered and clipped to the preview.
ImRect clipped(Vec2 a, Vec2 b, ImVec2 pmin, ImVec2 pmax) {
    // The corners may come in either order: a (300, 40) and b (100, 90) become the rectangle (100,
    // 40) to (300, 90).
    ImRect r(ImVec2(float(std::min(a.x, b.x)), float(std::min(a.y, b.y))),
             ImVec2(float(std::max(a.x, b.x)), float(std::max(a.y, b.y))));
    // The full clip clamps both corners, so a rectangle wholly outside collapses onto the
    // preview's edge instead of turning inside out.
    r.ClipWithFull(ImRect(pmin, pmax));
    return r;
}

// Tests the corners before clipping, edges included, and accepts them in either order, so an arrow
// pointing up and left is hit as well.
bool inside(Vec2 a, Vec2 b, ImVec2 p) {
    return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
           p.y <= std::max(a.y, b.y);
}

// The handles sit on the rectangle they are given; callers pass the clipped one, which keeps all
// four on the preview while the item reaches past it.
void corner_handles(ImDrawList* dl, const ImRect& r, float outline) {
    const ImU32 accent = theme::accent();
    for (ImVec2 c : {r.Min, ImVec2(r.Max.x, r.Min.y), r.Max, ImVec2(r.Min.x, r.Max.y)}) {
        dl->AddCircleFilled(c, 3.5f, white());
        dl->AddCircle(c, 3.5f, accent, 0, outline);
    }
}

// The pointer over the preview: the move cursor over the item, else a crosshair.
void pointer_shape(const Response& r, bool over_item) {
    if (!r.hovered) return;
    if (over_item) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
    else want_crosshair();
}

void brush(Editor& ed, ImDrawList* dl, const overlay::View& view, const Response& r, model::Mask mask) {
    const ImU32 dab_fill = widgets::to_imgui(widgets::white_alpha(36));
    // A dab's radius is a share of the recording's width, scaled like its
    // centre: through the screen window's scale and onto the preview.
    const double per_unit = view.sizes.source_w * (view.window.w / view.sizes.window_w) * view.preview.w / view.out_w;
    // With a source 1920 wide, a window scale of 0.5 and a preview half as wide as the output,
    // per_unit is 480, so a dab with a share of 0.05 gets a radius of 24 points.
    for (const auto& d : mask.dabs)
        dl->AddCircleFilled(im(overlay::to_preview(view, {d[0], d[1]})), float(d[2] * per_unit), dab_fill);
    if (r.hovered) want_crosshair();

    const ImGuiID key = salted(r.id, "brush-drag");
    // A brush record starts empty. The press position isn't used; painting begins at the pointer's
    // place in the first drag frame.
    if (r.drag_started) remember(key, std::optional{overlay::BrushDrag{}});
    if (r.dragging && r.pointer) {
        auto rec = recall<overlay::BrushDrag>(key);
        if (rec) {
            if (overlay::brush_paint(*rec, mask, overlay::to_recording(view, vec(*r.pointer))))
                ed.commit_mask(mask);
            // Stored back even when nothing was committed: brush_paint works on this local record,
            // and what it changed there would otherwise be gone by the next frame.
            remember(key, rec);
        }
    }
    if (r.drag_stopped) remember<overlay::BrushDrag>(key, std::nullopt);
}

}  // namespace

void mask_on_preview(Editor& ed, ImDrawList* dl, const window::Box& preview, const Response& r, model::Mask mask) {
    const auto& shown = ed.preview->last_frame();
    if (!shown) return;
    const overlay::View view = view_of(ed, preview, *shown);
    const ImVec2 pmin = im(preview.min), pmax = im(preview.max);
    if (mask.kind == model::MaskKind::Brush) {
        brush(ed, dl, view, r, std::move(mask));
        return;
    }
    const auto& rect = mask.rect;
    const Vec2 a = overlay::to_preview(view, {rect.x, rect.y});
    const Vec2 b = overlay::to_preview(view, {rect.x + rect.w, rect.y + rect.h});
    const ImRect box = clipped(a, b, pmin, pmax);
    dl->AddRect(box.Min, box.Max, theme::accent(), 3, 0, 1.5f);
    corner_handles(dl, box, 1);
    // The hit test takes the unclipped corners, while the drawing above uses the clipped box.
    pointer_shape(r, r.pointer && inside(a, b, *r.pointer));

    const ImGuiID key = salted(r.id, "mask-drag");
    // A drag is noticed past the toolkit's threshold: it begins where the button went down.
    if (r.drag_started)
        remember(key, std::optional{overlay::mask_drag_start(mask, overlay::to_recording(view, vec(r.press_pos)))});
    if (r.dragging && r.pointer) {
        // The record from the start is only read here. Each frame applies it to the fresh copy
        // with the current pointer position, mapped through the view of the frame now shown.
        if (const auto rec = recall<overlay::MaskDrag>(key)) {
            if (overlay::mask_drag_apply(*rec, mask, overlay::to_recording(view, vec(*r.pointer))))
                ed.commit_mask(mask);
        }
    }
    if (r.drag_stopped) remember<overlay::MaskDrag>(key, std::nullopt);
}

// Works like the mask version, except that an arrow is drawn from corner to corner without
// clipping, and its drag start also needs the drawn ends.
void callout_on_preview(Editor& ed, ImDrawList* dl, const window::Box& preview, const Response& r,
                        model::Callout callout) {
    const auto& shown = ed.preview->last_frame();
    if (!shown) return;
    const overlay::View view = view_of(ed, preview, *shown);
    const ImVec2 pmin = im(preview.min), pmax = im(preview.max);
    const auto& rect = callout.rect;
    const Vec2 a = overlay::to_preview(view, {rect.x, rect.y});
    const Vec2 b = overlay::to_preview(view, {rect.x + rect.w, rect.y + rect.h});
    const ImU32 accent = theme::accent();
    // The two ends differ so they can be told apart: white with an accent ring at a, accent with a
    // white ring at b.
    if (callout.kind == model::CalloutKind::Arrow) {
        dl->AddLine(im(a), im(b), accent, 1.5f);
        dl->AddCircleFilled(im(a), 4, white());
        dl->AddCircle(im(a), 4, accent, 0, 1.5f);
        dl->AddCircleFilled(im(b), 4.5f, accent);
        dl->AddCircle(im(b), 4.5f, white(), 0, 1.5f);
    } else {
        const ImRect box = clipped(a, b, pmin, pmax);
        dl->AddRect(box.Min, box.Max, accent, 3, 0, 1.5f);
        corner_handles(dl, box, 1.5f);
    }
    pointer_shape(r, r.pointer && inside(a, b, *r.pointer));

    const ImGuiID key = salted(r.id, "callout-drag");
    if (r.drag_started) {
        const Vec2 press = vec(r.press_pos);
        // The press is passed twice, in recording coordinates and in preview points. The second
        // form is in the same space as a and b, where the end circles are drawn.
        remember(key, std::optional{overlay::callout_drag_start(callout, overlay::to_recording(view, press),
                                                                         press, a, b)});
    }
    if (r.dragging && r.pointer) {
        if (const auto rec = recall<overlay::CalloutDrag>(key)) {
            if (overlay::callout_drag_apply(*rec, callout, overlay::to_recording(view, vec(*r.pointer))))
                ed.commit_callout(callout);
        }
    }
    if (r.drag_stopped) remember<overlay::CalloutDrag>(key, std::nullopt);
}

}  // namespace app::editor
