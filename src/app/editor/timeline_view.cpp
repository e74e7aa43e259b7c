/*
 * Sizes, draws and drives the timeline strip. `ui` measures the space and opens two nested scroll
 * windows, then `content` runs the pointer rules and paints. The order inside `content` matters:
 * hit testing uses the blocks from before any edit, `carry_out` changes the editor, and the blocks
 * are then built again so the drawing shows the result in the same frame. The drag record passes
 * from frame to frame under the id that `ui` puts in the Frame.
 */
#include "app/editor/timeline_view.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/editor/timeline_pointer.h"
#include "app/kit/color.h"
#include "app/kit/context.h"
#include "app/kit/popup.h"
#include "app/shell/theme.h"

namespace app::timeline {

namespace model = project::model;

namespace {

// The row of the time scroll bar under the lanes (points).
constexpr float kScrollRow = 14;

constexpr const char* kChipHover =
    "The content under this mask moved here, so what it was hiding may show. Click to cut this part.";

ImU32 colour(Rgba c) { return widgets::to_imgui(widgets::Rgba{c[0], c[1], c[2], c[3]}); }
ImU32 white() { return IM_COL32(255, 255, 255, 255); }
ImVec2 v(double x, double y) { return {float(x), float(y)}; }

// These words form the first half of the "timeline-block" labels, so observers that look blocks up
// by label depend on them.
const char* kind_name(ItemKind k) {
    switch (k) {
        case ItemKind::Clip: return "clip";
        case ItemKind::Zoom: return "zoom";
        case ItemKind::Mask: return "mask";
        case ItemKind::Callout: return "callout";
        case ItemKind::Layout: return "layout";
    }
    return "clip";
}

// Text with its left edge at x and its middle at y, in the font pushed now.
float text_left_centre(ImDrawList* dl, double x, double y, ImU32 col, const std::string& text) {
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    dl->AddText(v(x, y - size.y / 2), col, text.c_str());
    return size.x;
}

// The "eases its speed" mark (a wavy arrow), 12 points wide, left edge at x.
void ease_mark(ImDrawList* dl, double x, double y, ImU32 col) {
    dl->AddBezierCubic(v(x, y + 1), v(x + 3, y - 4), v(x + 5, y + 5), v(x + 9, y), col, 1.4f);
    dl->AddTriangleFilled(v(x + 12, y), v(x + 8, y - 3), v(x + 8.5, y + 2.5), col);
}

// x moves along as a pen: each part starts where the one before it ended. The 12 added after the
// mark must match the width that `ease_mark` draws.
void clip_label(ImDrawList* dl, const Block& b, double y, ImU32 ink) {
    double x = b.rect.x0 + 8;
    x += text_left_centre(dl, x, y, ink, b.clip.head);
    if (b.clip.eased) {
        x += ImGui::CalcTextSize(" ").x;
        ease_mark(dl, x, y, ink);
        x += 12;
    }
    if (b.clip.cursor_hidden) text_left_centre(dl, x, y, ink, " · cursor hidden");
}

void block(ImDrawList* dl, const Block& b) {
    const ImVec2 a = v(b.rect.x0, b.rect.y0), z = v(b.rect.x1, b.rect.y1);
    dl->AddRectFilled(a, z, colour(b.colour), 6);
    // The outline is 2 points thick, so insetting it by 1 keeps it inside the block's own
    // rectangle.
    if (b.selected) dl->AddRect({a.x + 1, a.y + 1}, {z.x - 1, z.y - 1}, white(), 6, 0, 2);
    widgets::report("timeline-block", fmt::format("{} {}", kind_name(b.kind), b.id), a, z, true, b.selected);
}

// Narrowing to uint8_t drops the higher channels left after each shift. Using the toolkit's shift
// constants keeps this right for either channel order.
Rgba bytes(ImU32 c) {
    return {uint8_t(c >> IM_COL32_R_SHIFT), uint8_t(c >> IM_COL32_G_SHIFT), uint8_t(c >> IM_COL32_B_SHIFT),
            uint8_t(c >> IM_COL32_A_SHIFT)};
}

// Both `rows` and `labels` use this fill, so the ink is chosen against the background that is
// really painted.
Rgba row_fill() { return theme::dark() ? Rgba{8, 8, 8, 8} : Rgba{0, 0, 0, 8}; }

// Labels stay inside their block (a short block shows the start of its
// label), in white or, on a light block, near-black, whichever reads better.
void labels(ImDrawList* dl, std::span<const Block> bs) {
    theme::FontScope font(theme::semibold(11));
    const Rgba behind = bytes(theme::palette().sidebar);
    for (const Block& b : bs) {
        // A clip's text lives in `clip`, not `label`, so an empty label skips only the other
        // kinds.
        if (b.kind != ItemKind::Clip && b.label.empty()) continue;
        const double y = (b.rect.y0 + b.rect.y1) / 2;
        const ImU32 ink = colour(label_ink(b.colour, b.selected, row_fill(), behind));
        // Passing true intersects this with the strip's own clip rectangle, so a label cannot
        // spill out of the strip when its block is partly outside.
        dl->PushClipRect(v(b.rect.x0 + 2, b.rect.y0), v(b.rect.x1 - 4, b.rect.y1), true);
        if (b.kind == ItemKind::Clip) clip_label(dl, b, y, ink);
        else text_left_centre(dl, b.rect.x0 + 8, y, ink, b.label);
        dl->PopClipRect();
    }
}

void ruler(ImDrawList* dl, const Layout& l) {
    const auto& pal = theme::palette();
    theme::FontScope font(theme::FontChoice{theme::Family::Regular, 10});
    // Ticks are in seconds while the layout and the time labels take milliseconds, hence the
    // factor of 1000.
    for (double t : ruler_ticks(ruler_step(l.scale), l.length)) {
        const double x = l.x(t * 1000);
        dl->AddLine(v(x, l.y0 + 13), v(x, l.y0 + 18), pal.faint, 1);
        dl->AddText(v(x + 3, l.y0 + 1), pal.muted, time_label(t * 1000).c_str());
    }
}

void rows(ImDrawList* dl, const Layout& l) {
    const ImU32 fill = colour(row_fill());
    auto row = [&](Band b) { dl->AddRectFilled(v(l.x0, b.top), v(l.right, b.bottom), fill, 6); };
    row(l.clips());
    row(l.zoom());
    row(l.masks());
    row(l.callouts());
    if (l.camera) row(l.camera_row());
}

// Draws one vertical line per step across the strip, looking up the peak of the source moment that
// plays there. Cuts and speed changes therefore show in the waveform without any change to the
// peaks themselves.
void waveform(ImDrawList* dl, const Layout& l, editor::Editor& ed, const engine::timemap::TimeMap& map) {
    if (!ed.peaks || map.links.empty() || !(l.right > l.x0)) return;
    // The lock is held until drawing ends because `peaks` below is a reference into the guarded
    // value.
    std::lock_guard lock(ed.peaks->mutex);
    if (!ed.peaks->value || ed.peaks->value->peaks.empty()) return;
    const auto& peaks = ed.peaks->value->peaks;
    const double base = l.clips().bottom - 3;
    // Caps the work at about 6000 lines: a strip 12000 points wide uses a step of 2, and anything
    // up to 6000 wide uses a step of 1.
    const double step = std::max((l.right - l.x0) / 6000, 1.0);
    const double last_end = map.links.back().out_end;
    const ImU32 col = colour(kWaveColour);
    for (double x = l.x0; x < l.right; x += step) {
        const double t = (x - l.x0) * 1000 / l.scale;
        // Time before the intro ends or after the last link has no recorded sound, so it gets no
        // line at all.
        if (t < map.intro_ms || t > last_end) continue;
        const double source = map.to_source(t);
        // Peaks are stored at 200 per second of source, so 1500 ms reads index 300.
        const double at = std::floor(source / 1000 * 200);
        const double peak = at >= 0 && at < double(peaks.size()) ? peaks[std::size_t(at)] : 0.0;
        // The square root lifts quiet sound: a peak of 0.25 draws 9 of the 18 points. Silence, or
        // an index outside the peaks, still draws 1 point, so the line stays unbroken.
        const double h = std::max(std::sqrt(std::clamp(peak, 0.0, 1.0)) * 18, 1.0);
        dl->AddLine(v(x, base - h), v(x, base), col, float(step));
    }
}

void voiceovers(ImDrawList* dl, const Layout& l, const model::Timeline& tl, const engine::timemap::TimeMap& map) {
    const double bottom = l.clips().bottom;
    for (const auto& take : tl.voiceovers) {
        // Only the start goes through the map; the duration is added in playback time, so speed
        // changes of the clips do not stretch a take. The end is cut at the strip's length.
        const double ps = map.to_playback_nearest(take.start);
        const double pe = std::min(ps + take.duration, l.length);
        // Skips a take that is empty or starts at or past the end of playback.
        if (!(pe > ps)) continue;
        dl->AddRectFilled(v(l.x(ps) + 2, bottom - 7), v(l.x(pe) - 2, bottom - 3), colour(kVoiceColour), 2);
    }
}

void chips(ImDrawList* dl, const Layout& l, std::span<const Warning> warns, std::optional<ImVec2> pointer,
           bool hover_ok) {
    for (std::size_t i = 0; i < warns.size(); ++i) {
        const Rect r = chip_rect(l, warns[i]);
        // `hover_ok` says whether the window itself is hovered, so a chip covered by a popup does
        // not light up or show its tooltip.
        const bool hovered = hover_ok && pointer && r.contains({pointer->x, pointer->y});
        dl->AddRectFilled(v(r.x0, r.y0), v(r.x1, r.y1), colour(faded(kChipColour, hovered ? 0.95 : 0.75)), 5);
        const double left = r.x0, mid = (r.y0 + r.y1) / 2;
        dl->AddTriangleFilled(v(left + 11, mid - 6.5), v(left + 18, mid + 5.5), v(left + 4, mid + 5.5), white());
        {
            theme::FontScope font(theme::semibold(9));
            const ImVec2 size = ImGui::CalcTextSize("!");
            dl->AddText(v(left + 11 - size.x / 2, mid + 1.5 - size.y / 2), IM_COL32(255, 159, 10, 255), "!");
        }
        // A narrower chip shows only the triangle, since the text would not fit.
        if (r.width() >= 128) {
            theme::FontScope font(theme::semibold(11));
            text_left_centre(dl, left + 22, mid, white(), "Data may be visible");
        }
        widgets::report("exposure-chip", std::to_string(i), v(r.x0, r.y0), v(r.x1, r.y1));
        if (hovered) {
            widgets::show_tooltip(kChipHover);
            widgets::report("tooltip", kChipHover, v(r.x0, r.y0), v(r.x1, r.y1));
        }
    }
}

void row_labels(ImDrawList* dl, const Layout& l, bool no_segments) {
    theme::FontScope font(theme::FontChoice{theme::Family::Regular, 10});
    const ImU32 col = theme::palette().faint;
    auto label = [&](const char* text, Band b) {
        const ImVec2 size = ImGui::CalcTextSize(text);
        dl->AddText(v(l.right - 8 - size.x, b.centre() - size.y / 2), col, text);
    };
    // The clips row is named only while it is empty; otherwise the clips carry their own labels.
    if (no_segments) label("Clips", l.clips());
    label("Zoom", l.zoom());
    label("Masks", l.masks());
    label("Callouts", l.callouts());
    if (l.camera) label("Camera", l.camera_row());
}

void playhead(ImDrawList* dl, const Layout& l, double at) {
    const ImU32 accent = theme::accent();
    const double x = l.x(at);
    dl->AddLine(v(x, l.y0), v(x, l.y0 + l.height), accent, 2);
    dl->AddTriangleFilled(v(x - 6, l.y0), v(x + 6, l.y0), v(x, l.y0 + 8), accent);
}

// Carries out what the pointer rules asked for, in their order.
void carry_out(editor::Editor& ed, const Outcome& out, const Layout& l, std::optional<ImVec2> pointer) {
    // The selection goes in first so that a mask or callout added below can replace it with its
    // new id.
    ed.selection = out.selection;
    if (out.add) {
        switch (out.add->kind) {
            case Add::Kind::Zoom: ed.add_zoom_at(out.add->at); break;
            case Add::Kind::Mask: ed.selection = editor::Selection::mask(ed.add_mask_at(out.add->at)); break;
            case Add::Kind::Callout: ed.selection = editor::Selection::callout(ed.add_callout_at(out.add->at)); break;
        }
    }
    if (out.cut) ed.cut_exposure(*out.cut);
    if (out.seek) ed.seek(*out.seek);
    // The drag is applied with the origin and scale of the layout that was hit-tested, the same
    // ones its press position was measured in.
    if (out.apply && out.drag && pointer) ed.apply_drag(*out.drag, pointer->x, l.x0, l.scale);
}

}  // namespace

void ui(editor::Editor& ed) {
    const auto& map = ed.preview->scene().time_map;
    Frame f;
    static const std::vector<exposure::Exposure> none;
    f.warnings = warnings(ed.mask_watch ? ed.mask_watch->exposures() : none, map);
    f.camera = ed.recording.meta.camera.has_value();
    f.length = strip_length(map);
    // The transport keeps the zoom within its range; a broken value must not divide by zero.
    f.scale = std::isfinite(ed.timeline_zoom) && ed.timeline_zoom > 0 ? ed.timeline_zoom : 80.0;
    // An id depends on the window it is made in, so it is taken here, before the child windows
    // begin. Made inside them, it would be a different key.
    f.drag_id = ImGui::GetID("timeline-drag");

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const double height = content_height(!f.warnings.empty(), f.camera);
    // A panel too short for the lanes scrolls them up and down (with a bar
    // at its right); the lanes then have that much less width.
    // Time scrolls with a bar in a row of its own under the lanes, always
    // in reach, and with the wheel while Shift is held. (The two bars need
    // each other's room: the second round settles it.)
    float v_bar = 0, bar_row = 0;
    bool scrolls = false;
    // For example, with 200 points of height and 190 of content, the first round needs no vertical
    // bar. If the time bar then takes 14, the second round finds 190 above 186, adds the vertical
    // bar and measures the width again.
    for (int round = 0; round < 2; ++round) {
        v_bar = float(height) > avail.y - bar_row ? ImGui::GetStyle().ScrollbarSize : 0;
        f.width = content_width(avail.x - v_bar, f.scale, f.length);
        scrolls = f.width > avail.x - v_bar;
        bar_row = scrolls ? kScrollRow : 0;
    }

    ImGuiWindow* strip = nullptr;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // The outer window scrolls up and down. Its height is kept at 1 or more because the toolkit
    // reads zero or negative sizes as relative to the space left.
    ImGui::BeginChild("timeline-v", ImVec2(avail.x, std::max(avail.y - bar_row, 1.0f)), false,
                      ImGuiWindowFlags_NoBackground);
    // The inner window is as tall as its content and only moves sideways. Its own bar is hidden
    // because the one drawn below stands in for it.
    ImGui::BeginChild("timeline-scroll", ImVec2(avail.x - v_bar, float(height)), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar();
    // Kept because the current window is the caller's again after EndChild, and the time bar needs
    // the scroll position of this one.
    strip = ImGui::GetCurrentWindow();
    content(ed, f);
    ImGui::EndChild();
    ImGui::EndChild();

    if (scrolls && strip) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float thick = ImGui::GetStyle().ScrollbarSize;
        // Centres the bar in its row and ends it where the lanes end, left of the vertical bar.
        const ImRect bb(ImVec2(at.x, at.y + (kScrollRow - thick) / 2),
                        ImVec2(at.x + avail.x - v_bar, at.y + (kScrollRow + thick) / 2));
        const float view = strip->InnerRect.GetWidth();
        ImS64 pos = ImS64(strip->Scroll.x);
        // Rounded up so that the last fraction of a point can still be reached, as the bar works
        // in whole numbers.
        const ImS64 total = ImS64(std::ceil(f.width));
        if (ImGui::ScrollbarEx(bb, ImGui::GetID("time-scroll-bar"), ImGuiAxis_X, &pos, ImS64(view), total,
                               ImDrawFlags_RoundCornersAll))
            ImGui::SetScrollX(strip, float(pos));
        widgets::report("scrollbar", "time", bb.Min, bb.Max);
        // ScrollbarEx does not advance the layout, so this reserves its row.
        ImGui::Dummy(ImVec2(avail.x, kScrollRow));
    }
}

void content(editor::Editor& ed, const Frame& f) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const Layout l = layout(origin.x, origin.y, f.width, f.scale, f.length, !f.warnings.empty(), f.camera);
    const ImVec2 min = origin, max = v(l.right, l.y0 + l.height);
    // Tells the scroll window how large the content is; without it there would be nothing to
    // scroll.
    ImGui::ItemSize(ImRect(min, max));
    const editor::Response r = editor::interact("strip", min, max);
    widgets::report("timeline", "", min, max);

    // The pointer rules, on the blocks as they were when the frame began.
    {
        const auto& map = ed.preview->scene().time_map;
        const auto hit_blocks = blocks(l, ed.project, map, ed.selection, theme::dark());
        Input in;
        if (r.pointer) in.pointer = Vec2{r.pointer->x, r.pointer->y};
        in.press = {r.press_pos.x, r.press_pos.y};
        in.clicked = r.clicked;
        in.double_clicked = r.double_clicked;
        in.drag_started = r.drag_started;
        in.dragging = r.dragging;
        in.drag_stopped = r.drag_stopped;
        const auto kept = editor::recall<Drag>(f.drag_id);
        const Outcome out = interact(l, hit_blocks, f.warnings, ed.project, map, ed.selection, kept, in);
        carry_out(ed, out, l, r.pointer);
        // Written every frame, also when empty, so a finished drag does not come back in the next
        // one.
        editor::remember<Drag>(f.drag_id, out.drag);
        if (out.cursor == Cursor::ResizeEW) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        if (out.cursor == Cursor::Hand) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }

    // What the frame shows: the state after this frame's edits.
    const auto& map = ed.preview->scene().time_map;
    // Only the length is refreshed after an edit. Position, scale and width stay as the frame
    // began, so the strip does not shift under the pointer; `ui` works out the new width next
    // frame.
    const Layout shown = [&] {
        Layout s = l;
        s.length = strip_length(map);
        return s;
    }();
    dl->PushClipRect(min, max, true);
    ruler(dl, shown);
    rows(dl, shown);
    const auto bs = blocks(shown, ed.project, map, ed.selection, theme::dark());
    const auto first_zoom =
        std::ranges::find_if(bs, [](const Block& b) { return b.kind != ItemKind::Clip; }) - bs.begin();
    // Splitting at the first block that is not a clip relies on `blocks` listing all clips first.
    // With clips alone, the second span is empty. Both spans point into `bs`.
    const std::span<const Block> clip_blocks(bs.data(), std::size_t(first_zoom));
    const std::span<const Block> other_blocks(bs.data() + first_zoom, bs.size() - std::size_t(first_zoom));
    // Paint order: the waveform and voice-over bars must cover the clips but lie under the other
    // blocks, so the two groups are drawn separately.
    for (const Block& b : clip_blocks) block(dl, b);
    labels(dl, clip_blocks);
    waveform(dl, shown, ed, map);
    voiceovers(dl, shown, ed.project.timeline, map);
    for (const Block& b : other_blocks) block(dl, b);
    labels(dl, other_blocks);
    if (!f.warnings.empty()) chips(dl, shown, f.warnings, r.pointer, ImGui::IsWindowHovered());
    row_labels(dl, shown, map.links.empty());
    playhead(dl, shown, ed.playhead);
    dl->PopClipRect();

    // While playing, the playhead stays in view with a margin of 100 points.
    if (ed.playing()) {
        // The target is 200 points wide around the playhead, and the flags scroll only when part
        // of it is out of view. A user's scroll is therefore left alone while the playhead is well
        // inside.
        const double x = shown.x(ed.playhead), cy = shown.y0 + shown.height / 2;
        ImGui::ScrollToRect(ImGui::GetCurrentWindow(), ImRect(v(x - 100, cy - 5), v(x + 100, cy + 5)),
                            ImGuiScrollFlags_KeepVisibleEdgeX | ImGuiScrollFlags_KeepVisibleEdgeY);
    }
}

}  // namespace app::timeline
