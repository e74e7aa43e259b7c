/*
 * Resolves one frame of pointer input into an Outcome without changing the project. Input passes
 * through fixed stages: blocks first, then double-click adds, exposure chips, and finally the
 * background. Later stages read what earlier ones decided, so a started drag or a click taken by a
 * chip keeps the background from scrubbing or deselecting. The drag record comes in as `active`
 * and goes out in the outcome, which is how a gesture spans frames.
 */
#include "app/editor/timeline_pointer.h"

#include <algorithm>

namespace app::timeline {

namespace model = project::model;

namespace {

editor::Selection selection_of(const Block& b) {
    switch (b.kind) {
        case ItemKind::Clip: return editor::Selection::slice(b.id);
        case ItemKind::Zoom: return editor::Selection::zoom(b.id);
        case ItemKind::Mask: return editor::Selection::mask(b.id);
        case ItemKind::Callout: return editor::Selection::callout(b.id);
        case ItemKind::Layout: return editor::Selection::layout(b.id);
    }
    return {};
}

// Clips have no body drag, so their only drag kind is Trim.
DragKind drag_kind(ItemKind k) {
    switch (k) {
        case ItemKind::Zoom: return DragKind::Zoom;
        case ItemKind::Mask: return DragKind::Mask;
        case ItemKind::Callout: return DragKind::Callout;
        case ItemKind::Layout: return DragKind::Layout;
        case ItemKind::Clip: return DragKind::Trim;
    }
    return DragKind::Trim;
}

// The pointer refers into `items` and holds only while that vector is unchanged; null means the id
// is gone.
template <typename T>
const T* find(const std::vector<T>& items, uint64_t id) {
    auto it = std::ranges::find_if(items, [id](const T& x) { return x.id == id; });
    return it == items.end() ? nullptr : &*it;
}

// The item's source start and end as stored now.
std::optional<std::pair<double, double>> span_of(const model::Timeline& tl, const Block& b) {
    auto of = [](const auto* item) -> std::optional<std::pair<double, double>> {
        if (!item) return std::nullopt;
        return std::pair{item->start, item->end};
    };
    switch (b.kind) {
        case ItemKind::Zoom: return of(find(tl.zooms, b.id));
        case ItemKind::Mask: return of(find(tl.masks, b.id));
        case ItemKind::Callout: return of(find(tl.callouts, b.id));
        case ItemKind::Layout: return of(find(tl.layouts, b.id));
        case ItemKind::Clip: return of(find(tl.slices, b.id));
    }
    return std::nullopt;
}

// Whether x lies within the playback span of any item of the list.
template <typename T>
bool over_any(const Layout& l, const std::vector<T>& items, const engine::timemap::TimeMap& map, double x) {
    // Item times are source times, so they go through the map before being compared with x. Both
    // ends count as inside.
    return std::ranges::any_of(items, [&](const T& item) {
        return l.x(map.to_playback_nearest(item.start)) <= x && x <= l.x(map.to_playback_nearest(item.end));
    });
}

}  // namespace

Outcome interact(const Layout& l, std::span<const Block> blocks, std::span<const Warning> chips,
                 const model::Project& project, const engine::timemap::TimeMap& map,
                 const editor::Selection& selection, std::optional<Drag> active, const Input& in) {
    Outcome out;
    out.selection = selection;
    out.drag = active;
    // A drag survives while the pointer is outside the window, but nothing is applied until it
    // returns; only a release ends it.
    if (!in.pointer) {
        if (in.drag_stopped) out.drag.reset();
        return out;
    }
    const Vec2 p = *in.pointer;
    const auto& tl = project.timeline;

    // Items, in drawing order.
    for (const Block& b : blocks) {
        const auto at = hit(b, p);
        if (at && *at != Part::Body) out.cursor = Cursor::ResizeEW;
        // Drags are tested where the button went down, so an edge zone a few
        // points wide can be grabbed although the drag is noticed only after
        // the pointer has moved past the threshold.
        const auto pressed = in.drag_started ? hit(b, in.press) : std::nullopt;
        // The first block under the press that yields a drag wins, and an active drag is never
        // replaced. Clicks work the other way: each hit block overwrites the selection, so the
        // last one drawn wins.
        if (pressed && !out.drag) {
            const double press_t = l.time_at(in.press.x);
            const auto span = span_of(tl, b);
            if (b.kind == ItemKind::Clip) {
                // A clip starts a drag only at an edge, and its selection stays as it was. The
                // second field is 1 for the start edge and 0 for the end.
                if (*pressed != Part::Body && span)
                    out.drag = Drag{DragKind::Trim, uint8_t(*pressed == Part::Start ? 1 : 0), b.id, 0,
                                    span->first, span->second, in.press.x, press_t};
            } else if (span) {
                out.drag = Drag{drag_kind(b.kind), uint8_t(*pressed), b.id, map.to_source(press_t), span->first,
                                span->second, in.press.x, press_t};
                out.selection = selection_of(b);
            }
        } else if (at && in.clicked) {
            out.selection = selection_of(b);
        }
    }

    // Double-click adds on an empty spot of a row.
    if (in.double_clicked && l.within_x(p.x)) {
        const double at = map.to_source(l.time_at(p.x));
        if (l.zoom().contains(p.y) && !over_any(l, tl.zooms, map, p.x)) {
            out.add = Add{Add::Kind::Zoom, at};
        } else if (l.masks().contains(p.y) && !over_any(l, tl.masks, map, p.x)) {
            out.add = Add{Add::Kind::Mask, at};
        } else if (l.callouts().contains(p.y) && !over_any(l, tl.callouts, map, p.x)) {
            out.add = Add{Add::Kind::Callout, at};
        }
    }

    // Exposure chips sit on top of the strip and take their clicks.
    bool clicked = in.clicked;
    // The first chip hit consumes the click, so overlapping chips cut once and the background
    // below ignores it.
    for (const Warning& w : chips) {
        if (!chip_rect(l, w).contains(p)) continue;
        out.cursor = Cursor::Hand;
        if (clicked) {
            out.cut = w.exposure;
            clicked = false;
        }
    }

    // The background: the ruler and empty spots scrub and deselect.
    const bool started = in.drag_started && !out.drag;
    if ((clicked || started) && !out.drag) {
        const Vec2 q = started ? in.press : p;
        const bool in_ruler = l.within_x(q.x) && l.ruler().contains(q.y);
        // A mask or callout about to be added counts as selected already, because the caller
        // selects it after adding.
        const bool some = !out.selection.is_none() || (out.add && out.add->kind != Add::Kind::Zoom);
        const bool in_item_rows = l.zoom().contains(q.y) || l.masks().contains(q.y) ||
                                  l.callouts().contains(q.y) || (l.camera && l.camera_row().contains(q.y));
        // With nothing selected, an empty spot in the zoom row seeks; with a selection, it does
        // not. The clips row never seeks.
        const bool over_items = l.within_x(q.x) && (l.clips().contains(q.y) || (in_item_rows && some));
        if (in_ruler || !over_items) {
            out.seek = l.time_at(p.x);
            if (started) out.drag = Drag{DragKind::Scrub, 0, 0, 0, 0, 0};
        }
        // Only a click outside the ruler and all rows deselects; a scrub drag keeps the selection.
        if (!in_ruler && clicked && !(l.within_x(q.x) && (l.clips().contains(q.y) || in_item_rows)))
            out.selection = editor::Selection::none();
    }

    if (out.drag && in.dragging) out.apply = true;
    // The release frame applies nothing, so the result is what the previous frames applied.
    if (in.drag_stopped) {
        out.drag.reset();
        out.apply = false;
    }
    return out;
}

}  // namespace app::timeline
