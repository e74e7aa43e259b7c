/*
 * Turns item times into positions, boxes, colours and texts, keeping no state between calls. A
 * Layout from layout() fixes the row bands and the mapping from time to x. With it, blocks()
 * places clips from the time map's links, sends the other items through the map and drops those
 * that collapse, while row_block() and lane_blocks() build the rectangles and faded colours. hit()
 * then tests a pointer against those rectangles, and chip_rect() places what warnings() found.
 */
#include "app/editor/timeline_geom.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "util/num.h"

namespace app::timeline {

namespace model = project::model;

std::string time_label(double ms) {
    // NaN is tested first because std::max(NaN, 0.0) would return the NaN.
    const double t = std::isnan(ms) ? 0.0 : std::max(ms, 0.0);
    // Tenths first: 59.96 s is 600 tenths, which is 1:00.0 and not 0:60.0.
    const uint64_t tenths = util::sat_cast<uint64_t>(std::round(t / 100));
    // A minute has 600 tenths: 83460 ms rounds to 835 tenths, which is 1 minute, 235 / 10 = 23
    // seconds and 5 tenths, so 1:23.5.
    return fmt::format("{}:{:02}.{}", tenths / 600, (tenths % 600) / 10, tenths % 10);
}

// At 80 points per second, 0.5 s is only 40 points wide, so 1 s at 80 points is chosen.
double ruler_step(double scale) {
    for (double step : {0.5, 1.0, 2.0, 5.0, 10.0, 30.0, 60.0})
        if (scale * step >= 60) return step;
    return 120;
}

std::vector<double> ruler_ticks(double step, double length_ms) {
    std::vector<double> out;
    // Written as a negation so that NaN is refused too; a step of 0 would never move t forward.
    if (!(step > 0)) return out;
    // Far more ticks than a strip can show means a broken length; stop there.
    for (double t = 0; t * 1000 <= length_ms && out.size() < 100000; t += step) out.push_back(t);
    return out;
}

// Greedy first fit through a sorted index list, which leaves the result in item order. (0, 10),
// (5, 15), (10, 20) get lanes 0, 1, 0: the third starts where the first ends.
std::vector<std::size_t> lanes(std::span<const std::pair<double, double>> spans) {
    std::vector<std::size_t> order(spans.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // strong_order gives NaN a fixed place as well; a plain < with NaN among the starts would
    // break the ordering std::stable_sort requires.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::strong_order(spans[a].first, spans[b].first) < 0;
    });
    // The end of the last item in each lane. One number per lane is enough because items arrive by
    // ascending start.
    std::vector<double> ends;
    std::vector<std::size_t> out(spans.size(), 0);
    for (std::size_t i : order) {
        const auto [start, end] = spans[i];
        auto lane = std::find_if(ends.begin(), ends.end(), [&](double e) { return e <= start; });
        if (lane == ends.end()) {
            out[i] = ends.size();
            ends.push_back(end);
        } else {
            out[i] = std::size_t(lane - ends.begin());
            *lane = end;
        }
    }
    return out;
}

std::vector<Warning> warnings(std::span<const exposure::Exposure> exposures, const engine::timemap::TimeMap& map) {
    std::vector<Warning> out;
    for (const auto& e : exposures) {
        const double ps = map.to_playback_nearest(e.start), pe = map.to_playback_nearest(e.end);
        if (pe - ps >= 1.0) out.push_back({e, ps, pe});
    }
    return out;
}

double strip_length(const engine::timemap::TimeMap& map) { return std::max(map.playback_len(), 1.0); }

// Has to agree with Layout's bands: counted from y0 without warnings, the callouts end at 198 and
// the camera row at 244, which leaves 8 points below either.
double content_height(bool has_warnings, bool camera) { return (has_warnings ? 26.0 : 0.0) + (camera ? 252.0 : 206.0); }

double content_width(double available, double scale, double length_ms) {
    return std::max(available - 4, scale * length_ms / 1000);
}

// The floor of 80 applies to the space, not to the content: with 50 available, a plain strip of
// 206 + 46 = 252 gets 80.
double panel_height(double available, bool has_warnings, bool camera) {
    return std::min(content_height(has_warnings, camera) + 46, std::max(available, 80.0));
}

Rgba faded(Rgba c, double factor) {
    Rgba out{};
    for (std::size_t i = 0; i < 4; ++i)
        out[i] = uint8_t(std::clamp(std::trunc(double(c[i]) * factor + 0.5), 0.0, 255.0));
    return out;
}

namespace {

// A premultiplied colour over an opaque one.
Rgba over(Rgba top, Rgba bottom) {
    // The top colour already includes its alpha, so it is added whole and only the bottom is
    // weakened: 100 at alpha 128 over 200 gives 100 + 200 × 0.498, about 199.6, stored as 200.
    Rgba out{0, 0, 0, 255};
    for (int c = 0; c < 3; ++c)
        out[size_t(c)] = uint8_t(std::clamp(std::lround(top[size_t(c)] + bottom[size_t(c)] * (1 - top[3] / 255.0)), 0L, 255L));
    return out;
}

// Relative luminance of an opaque sRGB colour.
double luminance(Rgba c) {
    auto lin = [](uint8_t v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c[0]) + 0.7152 * lin(c[1]) + 0.0722 * lin(c[2]);
}

double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

}  // namespace

// The block comes in with its opacity applied, so a selected one is scaled back by 0.7 / 0.95.
// These numbers have to stay equal to those in opacity().
Rgba label_ink(Rgba block, bool selected, Rgba row, Rgba behind) {
    // A selected block is drawn at 0.95 of its colour, an unselected one at 0.7.
    const Rgba rest = selected ? faded(block, 0.7 / 0.95) : block;
    // The row is laid over the panel first, since over() needs an opaque bottom.
    const double shown = luminance(over(rest, over(row, behind)));
    return contrast(shown, luminance(kLabelWhite)) >= 3.0 ? kLabelWhite : kLabelDark;
}

std::string speed_text(double speed) {
    // Speeds just past the tolerance can still round to a whole number: 1.004 formats as 1.00 and
    // reads 1×, not Clip.
    if (std::abs(speed - 1) <= 0.001) return "Clip";
    std::string s = fmt::format("{:.2f}", speed);
    for (auto at = s.find(".00"); at != std::string::npos; at = s.find(".00")) s.erase(at, 3);
    return s + "×";
}

std::string ClipLabel::text() const {
    std::string s = head;
    if (eased) s += " ⤳";
    if (cursor_hidden) s += " · cursor hidden";
    return s;
}

ClipLabel clip_label(const model::Slice* slice) {
    if (!slice) return {"Clip"};
    return {speed_text(slice->speed), slice->ease, slice->hide_cursor};
}

std::string zoom_label(const model::Zoom& zoom) {
    const char* mode = zoom.mode.is_auto() ? "Auto" : zoom.mode.is_follow_mouse() ? "Follow" : "Manual";
    return fmt::format("{:.1f}× {}", zoom.scale, mode);
}

std::string mask_label(model::MaskKind kind) {
    switch (kind) {
        case model::MaskKind::Blur: return "Blur";
        case model::MaskKind::Pixelate: return "Pixelate";
        case model::MaskKind::Highlight: return "Highlight";
        case model::MaskKind::Brush: return "Brush";
    }
    // Reached only by a value outside the listed kinds.
    return "Blur";
}

std::string callout_label(const model::Callout& c) {
    switch (c.kind) {
        case model::CalloutKind::Arrow: return "Arrow";
        case model::CalloutKind::Box: return "Box";
        case model::CalloutKind::Step: return fmt::format("Step {}", c.step);
    }
    return "Arrow";
}

std::string layout_label(model::LayoutKind kind) {
    switch (kind) {
        case model::LayoutKind::Both: return "Screen + camera";
        case model::LayoutKind::ScreenOnly: return "Screen only";
        case model::LayoutKind::CameraOnly: return "Camera only";
    }
    return "Screen + camera";
}

// The 26 here must match the one in content_height, or the rows and the content height drift
// apart.
Layout layout(double x0, double y0, double width, double scale, double length_ms, bool has_warnings, bool camera) {
    Layout l;
    l.x0 = x0;
    l.y0 = y0;
    l.right = x0 + width;
    l.height = content_height(has_warnings, camera);
    l.scale = scale;
    l.length = length_ms;
    l.exposure_h = has_warnings ? 26 : 0;
    l.camera = camera;
    return l;
}

namespace {

double opacity(bool selected) { return selected ? 0.95 : 0.7; }

// A block spanning a whole row (clips, zooms, layout ranges): hit within 2
// points of its sides and of the row.
Block row_block(const Layout& l, ItemKind kind, uint64_t id, double ps, double pe, Band row, Rgba colour,
                bool selected) {
    // Drawn a point short at each side, which leaves a gap of 2 between neighbours, but hit a
    // point past the true span. At 80 points per second and x0 = 0, a clip from 0 to 1000 ms is
    // drawn from 1 to 79 and hit from -1 to 81.
    Block b;
    b.kind = kind;
    b.id = id;
    b.rect = {l.x(ps) + 1, row.top, l.x(pe) - 1, row.bottom};
    b.hit = {b.rect.x0 - 2, row.top - 2, b.rect.x1 + 2, row.bottom + 2};
    b.colour = faded(colour, opacity(selected));
    b.selected = selected;
    return b;
}

// Masks and callouts: lane-packed inside their row.
template <typename T, typename Label>
void lane_blocks(std::vector<Block>& out, const Layout& l, const std::vector<T>& items, ItemKind kind,
                 editor::SelectionKind sel_kind, const editor::Selection& sel, const engine::timemap::TimeMap& map,
                 Band row, Rgba colour, Label&& label) {
    // Lanes are packed on the items' own times, before mapping and including items dropped below,
    // so lane[i] goes with items[i].
    std::vector<std::pair<double, double>> spans;
    for (const auto& item : items) spans.emplace_back(item.start, item.end);
    const auto lane = lanes(spans);
    // Starts at 1 so that an empty list does not divide by zero. Three lanes share the row's 40
    // points at about 13.3 each.
    std::size_t count = 1;
    for (std::size_t n : lane) count = std::max(count, n + 1);
    const double lane_h = 40.0 / double(count);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        const double ps = map.to_playback_nearest(item.start), pe = map.to_playback_nearest(item.end);
        // Skips items a cut has swallowed; the negated test also drops NaN.
        if (!(ps < pe)) continue;
        const double top = row.top + double(lane[i]) * lane_h;
        const bool selected = sel.kind == sel_kind && sel.id == item.id;
        Block b;
        b.kind = kind;
        b.id = item.id;
        b.rect = {l.x(ps) + 1, top + 0.5, l.x(pe) - 1, top + lane_h - 0.5};
        b.hit = {b.rect.x0 - 2, b.rect.y0 - 2, b.rect.x1 + 2, b.rect.y1 + 2};
        b.colour = faded(colour, opacity(selected));
        b.selected = selected;
        if (b.rect.width() > 40) b.label = label(item);
        out.push_back(std::move(b));
    }
}

}  // namespace

std::vector<Block> blocks(const Layout& l, const model::Project& project, const engine::timemap::TimeMap& map,
                          const editor::Selection& sel, bool dark) {
    using editor::SelectionKind;
    std::vector<Block> out;
    const auto& tl = project.timeline;

    // Clips: runs of segments of one slice (an eased slice has several).
    for (std::size_t i = 0; i < map.links.size();) {
        // Moves j to the last neighbouring link of the same slice: slices 0, 1, 1, 2 become three
        // blocks, the second reaching from its first link's out_start to its last link's out_end.
        std::size_t j = i;
        while (j + 1 < map.links.size() && map.links[j + 1].slice == map.links[i].slice) ++j;
        const std::size_t index = map.links[i].slice;
        // An index past the slice list gives a null slice: the block still appears, with id 0, the
        // label Clip and no selection.
        const model::Slice* slice = index < tl.slices.size() ? &tl.slices[index] : nullptr;
        const uint64_t id = slice ? slice->id : 0;
        const bool selected = slice && sel.kind == SelectionKind::Slice && sel.id == id;
        Block b = row_block(l, ItemKind::Clip, id, map.links[i].out_start, map.links[j].out_end, l.clips(),
                            kClipColour, selected);
        b.clip = clip_label(slice);
        b.label = b.clip.text();
        out.push_back(std::move(b));
        i = j + 1;
    }

    for (const auto& z : tl.zooms) {
        const double ps = map.to_playback_nearest(z.start), pe = map.to_playback_nearest(z.end);
        if (!(ps < pe)) continue;
        const bool selected = sel.kind == SelectionKind::Zoom && sel.id == z.id;
        const Rgba colour = z.disabled ? (dark ? kDisabledZoomDark : kDisabledZoomLight) : kZoomColour;
        Block b = row_block(l, ItemKind::Zoom, z.id, ps, pe, l.zoom(), colour, selected);
        if (b.rect.width() > 40) b.label = zoom_label(z);
        out.push_back(std::move(b));
    }

    lane_blocks(out, l, tl.masks, ItemKind::Mask, SelectionKind::Mask, sel, map, l.masks(), kMaskColour,
                [](const model::Mask& m) { return mask_label(m.kind); });
    lane_blocks(out, l, tl.callouts, ItemKind::Callout, SelectionKind::Callout, sel, map, l.callouts(),
                kCalloutColour, [](const model::Callout& c) { return callout_label(c); });

    if (l.camera) {
        for (const auto& r : tl.layouts) {
            const double ps = map.to_playback_nearest(r.start), pe = map.to_playback_nearest(r.end);
            if (!(ps < pe)) continue;
            const bool selected = sel.kind == SelectionKind::Layout && sel.id == r.id;
            Block b = row_block(l, ItemKind::Layout, r.id, ps, pe, l.camera_row(), kLayoutColour, selected);
            b.label = layout_label(r.kind);
            out.push_back(std::move(b));
        }
    }
    return out;
}

std::optional<Part> hit(const Block& b, Vec2 p) {
    if (!b.hit.contains(p)) return std::nullopt;
    // The start is tested first, so it wins where both zones overlap: on a block from 10 to 18, x
    // = 15 gives Start although the end is nearer.
    if (std::abs(p.x - b.rect.x0) < 7) return Part::Start;
    if (std::abs(p.x - b.rect.x1) < 7) return Part::End;
    return Part::Body;
}

Rect chip_rect(const Layout& l, const Warning& w) {
    const double left = l.x(w.start) + 1;
    // Equals the top of Layout's exposure() band; the chip's 20 points leave 6 of the band's 26
    // before the masks.
    const double top = l.zoom().bottom + 6;
    return {left, top, std::max(l.x(w.end) - 1, left + 19), top + 20};
}

}  // namespace app::timeline
