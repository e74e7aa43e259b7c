// The discrete timeline edits (split, delete, add, cut) and the edits that
// pointer drags apply. Each works on a copy of the project and commits it;
// the discrete ones clear the coalescing stamp first so each is an undo
// step of its own.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/editor/editor.h"
#include "engine/typing.h"
#include "export/audio.h"

namespace app::editor {

namespace model = project::model;

namespace {

double clamp(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }

// The end of a new item: t + length, but not past the recording, and never
// before its start (a time past the recording's end gives an empty item).
double item_end(double t, double length, double recording_ms) {
    return std::isnan(recording_ms) ? t + length : std::max(t, std::min(t + length, recording_ms));
}

// Cut points get short fades so a cut does not click; the recording's own
// start and end stay hard.
void fade_floor(model::Timeline& t, double end) {
    for (auto& s : t.slices) {
        if (s.start > 1) s.fade_in_ms = std::max(s.fade_in_ms, 30.0);
        if (s.end < end - 1) s.fade_out_ms = std::max(s.fade_out_ms, 30.0);
    }
}

template <typename T>
T* find_id(std::vector<T>& items, uint64_t id) {
    auto it = std::ranges::find_if(items, [id](const T& x) { return x.id == id; });
    return it == items.end() ? nullptr : &*it;
}

model::Zoom new_zoom(model::Timeline& t, double at, double scale, double recording_ms) {
    model::Zoom z;
    z.id = t.take_id();
    z.mode = model::ZoomMode::automatic();
    z.start = at;
    z.end = item_end(at, 2500, recording_ms);
    z.scale = scale;
    z.snap_edges = 0.25;
    return z;
}

model::Mask new_mask(model::Timeline& t, double at, double recording_ms) {
    model::Mask m;
    m.id = t.take_id();
    m.kind = model::MaskKind::Blur;
    m.start = at;
    m.end = item_end(at, 3000, recording_ms);
    m.rect = {0.35, 0.35, 0.3, 0.3};
    m.amount = 16;
    m.radius = 10;
    m.brush = 0.05;
    return m;
}

model::Callout new_callout(model::Timeline& t, double at, double recording_ms, uint32_t step) {
    model::Callout c;
    c.id = t.take_id();
    c.kind = model::CalloutKind::Arrow;
    c.start = at;
    c.end = item_end(at, 3000, recording_ms);
    c.rect = {0.28, 0.32, 0.26, 0.2};
    c.width = 7;
    c.color = model::Color::rgba(255, 69, 94);
    c.step = step;
    return c;
}

}  // namespace

// The largest source end of the preview's time map (0 without segments).
double Editor::fade_end() const {
    double e = 0;
    for (const auto& l : preview->scene().time_map.links) e = std::max(e, l.src_end);
    return e;
}

void Editor::add_zoom() {
    const double t = std::max(playhead_source(), 0.0);
    uint64_t id = 0;
    edit([&](model::Project& p) {
        auto z = new_zoom(p.timeline, t, p.style.default_zoom, recording.meta.duration_ms);
        id = z.id;
        p.timeline.zooms.push_back(std::move(z));
    });
    selection = Selection::zoom(id);
}

void Editor::add_mask() {
    const double t = std::max(playhead_source(), 0.0);
    selection = Selection::mask(add_mask_at(t));
}

void Editor::add_callout() {
    const double t = std::max(playhead_source(), 0.0);
    uint64_t id = 0;
    edit([&](model::Project& p) {
        const auto steps = std::ranges::count_if(
            p.timeline.callouts, [](const model::Callout& c) { return c.kind == model::CalloutKind::Step; });
        auto c = new_callout(p.timeline, t, recording.meta.duration_ms, static_cast<uint32_t>(steps) + 1);
        id = c.id;
        p.timeline.callouts.push_back(std::move(c));
    });
    selection = Selection::callout(id);
}

uint64_t Editor::add_zoom_at(double t) {
    uint64_t id = 0;
    edit([&](model::Project& p) {
        auto z = new_zoom(p.timeline, t, p.style.default_zoom, recording.meta.duration_ms);
        id = z.id;
        p.timeline.zooms.push_back(std::move(z));
    });
    return id;
}

uint64_t Editor::add_mask_at(double t) {
    uint64_t id = 0;
    edit([&](model::Project& p) {
        auto m = new_mask(p.timeline, t, recording.meta.duration_ms);
        id = m.id;
        p.timeline.masks.push_back(std::move(m));
    });
    return id;
}

uint64_t Editor::add_callout_at(double t) {
    uint64_t id = 0;
    edit([&](model::Project& p) {
        auto c = new_callout(p.timeline, t, recording.meta.duration_ms, 1);
        id = c.id;
        p.timeline.callouts.push_back(std::move(c));
    });
    return id;
}

void Editor::add_layout() {
    const double start = playhead_source();
    const double duration = recording.meta.duration_ms;
    edit([&](model::Project& p) {
        model::LayoutRange r;
        r.id = p.timeline.take_id();
        r.start = start;
        r.end = std::max(start, std::min(start + 3000, duration));
        r.kind = model::LayoutKind::CameraOnly;
        p.timeline.layouts.push_back(r);
    });
}

void Editor::split() {
    const double s = playhead_source();
    const double end = fade_end();
    edit([&](model::Project& p) {
        if (p.timeline.slices.empty()) {
            model::Slice whole;
            whole.id = p.timeline.take_id();
            whole.start = 0;
            whole.end = end;
            p.timeline.slices.push_back(whole);
        }
        engine::typing::split_at(p.timeline, s);
        fade_floor(p.timeline, end);
    });
}

void Editor::delete_selection() {
    const Selection sel = selection;
    edit([&](model::Project& p) {
        auto& t = p.timeline;
        auto drop = [&](auto& items) { std::erase_if(items, [&](const auto& x) { return x.id == sel.id; }); };
        switch (sel.kind) {
            case SelectionKind::Slice:
                if (t.slices.size() > 1) drop(t.slices);
                break;
            case SelectionKind::Zoom: drop(t.zooms); break;
            case SelectionKind::Layout: drop(t.layouts); break;
            case SelectionKind::Mask: drop(t.masks); break;
            case SelectionKind::Callout: drop(t.callouts); break;
            case SelectionKind::None: break;
        }
    });
    selection = Selection::none();
}

void Editor::cut_exposure(const exposure::Exposure& e) {
    const double end = fade_end();
    model::Project next = project;
    const bool cut = engine::typing::cut(next.timeline, end, e.start - 100, e.end + 100);
    if (cut) fade_floor(next.timeline, end);
    history.last_commit.reset();
    commit(std::move(next));
    if (cut) {
        status = fmt::format("Cut {:.1f} s where masked content was visible", (e.end - e.start + 200) / 1000);
        selection = Selection::mask(e.mask);
    } else {
        status = "Couldn't cut that part (it's the whole clip)";
    }
}

void Editor::cut_silences() {
    std::vector<float> values;
    {
        std::lock_guard lock(peaks->mutex);
        if (peaks->value) values = peaks->value->peaks;
    }
    if (values.empty()) {
        status = "No recorded audio to trim.";
        return;
    }
    const auto ranges = export_::audio::silent_ranges(values, 0.02f, 500, 80);
    if (ranges.empty()) {
        status = "No silences long enough to cut.";
        return;
    }
    const double before = playback_length();
    const double length = recording.meta.duration_ms;
    edit([&](model::Project& p) {
        for (const auto& [a, b] : ranges) engine::typing::cut(p.timeline, length, a, b);
        fade_floor(p.timeline, length);
    });
    status = fmt::format("Cut {:.1f} s of silence ({} pauses)", std::max((before - playback_length()) / 1000, 0.0),
                         ranges.size());
}

void Editor::commit_mask(const model::Mask& mask) {
    model::Project next = project;
    if (auto* m = find_id(next.timeline.masks, mask.id)) *m = mask;
    commit(std::move(next));
}

void Editor::commit_callout(const model::Callout& callout) {
    model::Project next = project;
    if (auto* c = find_id(next.timeline.callouts, callout.id)) *c = callout;
    commit(std::move(next));
}

namespace {

// Moves or stretches an item by the drag's source-time delta, keeping it at
// least `min_len` long and inside the recording.
template <typename T>
void drag_item(std::vector<T>& items, const timeline::Drag& d, double delta, double min_len, double rec_len) {
    T* item = find_id(items, d.id);
    if (!item) return;
    switch (d.part) {
        case 1:
            if (d.end >= min_len) item->start = clamp(d.start + delta, 0, d.end - min_len);
            break;
        case 2:
            if (rec_len >= d.start + min_len) item->end = clamp(d.end + delta, d.start + min_len, rec_len);
            break;
        default: {
            const double len = d.end - d.start;
            item->start = clamp(d.start + delta, 0, std::max(rec_len - len, 0.0));
            item->end = item->start + len;
        }
    }
}

}  // namespace

void Editor::apply_drag(const timeline::Drag& d, double pointer_x, double x0, double scale) {
    if (d.kind == timeline::DragKind::Scrub) {
        seek((pointer_x - x0) * 1000 / scale);
        return;
    }
    // The pointer's offset from where the button went down, in playback ms:
    // measured from the press, not from the strip, so the result depends on
    // the pointer alone and not on the frames (or edits) in between.
    const double moved = (pointer_x - d.press_x) * 1000 / scale;
    const auto& map = preview->scene().time_map;
    const double rec_len = recording.meta.duration_ms;
    model::Project next = project;
    auto& tl = next.timeline;
    switch (d.kind) {
        case timeline::DragKind::Zoom:
        case timeline::DragKind::Layout:
        case timeline::DragKind::Mask:
        case timeline::DragKind::Callout: {
            // These items leave the time map alone, so the map is the one the drag began on.
            const double ts = map.to_source(clamp(d.press_t + moved, 0, playback_length()));
            const double delta = ts - d.grab;
            if (d.kind == timeline::DragKind::Zoom) drag_item(tl.zooms, d, delta, 500, rec_len);
            if (d.kind == timeline::DragKind::Layout) drag_item(tl.layouts, d, delta, 300, rec_len);
            if (d.kind == timeline::DragKind::Mask) drag_item(tl.masks, d, delta, 300, rec_len);
            if (d.kind == timeline::DragKind::Callout) drag_item(tl.callouts, d, delta, 300, rec_len);
            break;
        }
        case timeline::DragKind::Trim: {
            auto it = std::ranges::find_if(tl.slices, [&](const model::Slice& s) { return s.id == d.id; });
            if (it == tl.slices.end()) break;
            const std::size_t k = std::size_t(it - tl.slices.begin());
            model::Slice& s = *it;
            const double prev = k > 0 ? tl.slices[k - 1].end : 0;
            const double next_start = k + 1 < tl.slices.size() ? tl.slices[k + 1].start : rec_len;
            // A trim changes the time map under the pointer, so the edge moves
            // from where it was at the press by the pointer's offset, through
            // the slice's speed (outwards that reaches source time cut away now).
            const double src_moved = moved * (s.speed > 0 ? s.speed : 1.0);
            if (d.part == 1) {
                if (d.end - 200 >= prev) s.start = std::min(d.end - 200, std::max(prev, d.start + src_moved));
            } else {
                if (next_start >= d.start + 200)
                    s.end = std::min(next_start, std::max(d.start + 200, d.end + src_moved));
            }
            break;
        }
        case timeline::DragKind::Scrub: break;
    }
    commit(std::move(next));
}

}  // namespace app::editor
