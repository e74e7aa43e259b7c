/*
 * Runs a rectangle selection over one overlay window per display, and all those windows share the
 * single pick state in the App. Opening records the displays, takes any needed pictures, creates
 * the windows and works out a starting rectangle. Each window's pass then goes through
 * App::draw_overlay, which settles keyboard focus, paints the picture and hands over to area or
 * window mode. The small geometry functions hold no state, so a drag is recomputed every pass from
 * its stored anchor and the pointer. Confirming or cancelling ends in finish_area, which closes
 * the overlays before it pushes the next command.
 */
#include "app/home/area_picker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "app/home/window_picker.h"
#include "app/kit/context.h"
#include "app/kit/widgets.h"
#include "app/shell/app.h"
#include "app/shell/gui_texture.h"
#include "app/shell/theme.h"
#include "app/shell/window.h"
#include "platform/screen.h"

namespace app::home {

namespace {

// Black at alpha 120 of 255, so a dimmed region keeps a little over half its brightness.
constexpr ImU32 kDim = IM_COL32(0, 0, 0, 120);
constexpr const char* kHintElsewhere = "Drag to select an area  ·  Esc to cancel";
constexpr const char* kHint = "Drag to select an area  ·  Return to confirm  ·  Esc to cancel";

float dist(ImVec2 a, ImVec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// std::clamp needs its low bound not above its high one, so the rectangle must have ordered
// corners.
ImVec2 clamp_into(ImVec2 p, const PickRect& r) {
    return ImVec2(std::clamp(p.x, r.min.x, r.max.x), std::clamp(p.y, r.min.y, r.max.y));
}

// Orders the corners, so the two points may come in any arrangement: (300, 50) and (100, 200) give
// (100, 50) to (300, 200).
PickRect span(ImVec2 a, ImVec2 b) {
    return PickRect{ImVec2(std::min(a.x, b.x), std::min(a.y, b.y)), ImVec2(std::max(a.x, b.x), std::max(a.y, b.y))};
}

// The false turns key repeat off, so a held Return or Escape counts once.
bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

// Which corner of the selection lies within grab distance, in the order
// top-left, top-right, bottom-left, bottom-right (0..3).
std::optional<int> corner_at(const PickRect& r, ImVec2 p) {
    const ImVec2 corners[4] = {r.min, ImVec2(r.max.x, r.min.y), ImVec2(r.min.x, r.max.y), r.max};
    // The first corner in reach wins. On a selection 16 points wide, the middle of the top edge is
    // 8 points from both top corners and counts as top-left.
    for (int i = 0; i < 4; ++i)
        if (dist(corners[i], p) <= kCornerGrab) return i;
    return std::nullopt;
}

// A failed query becomes an empty list. Callers then find no monitor, and open_overlays creates no
// window.
std::vector<platform::screen::Monitor> monitors() {
    auto content = platform::screen::content();
    if (!content) return {};
    return content->monitors;
}

uint32_t main_display_id(const std::vector<platform::screen::Monitor>& list) {
    auto m = platform::screen::main_monitor(list);
    return m ? m->id : 0;
}

}  // namespace

std::optional<PickRect> initial_selection(const Settings& s, uint32_t display, uint32_t main_display, ImVec2 size,
                                          float scale) {
    // A stored display of 0 stands for the main display, so it is resolved before the comparison.
    const uint32_t stored = s.display == 0 ? main_display : s.display;
    if (stored != display || s.source != SourceKind::Area) return std::nullopt;
    const float k = scale > 0 ? scale : 1;
    const float x = float(s.area[0]) / k, y = float(s.area[1]) / k;
    const float w = float(s.area[2]) / k, h = float(s.area[3]) / k;
    // Written as a negated "greater than" so that a NaN size is refused as well.
    if (!(w > 8 && h > 8)) return std::nullopt;
    // The far edge is computed from the unclamped origin, so an area hanging off the display is
    // cut and not shifted. With area {200, 100, 1600, 1200}, scale 2 and an 800 × 500 display, the
    // points are 100, 50, 800, 600 and the result runs from (100, 50) to (800, 500).
    PickRect r{ImVec2(std::max(x, 0.0f), std::max(y, 0.0f)), ImVec2(std::min(x + w, size.x), std::min(y + h, size.y))};
    if (!(r.width() > 8 && r.height() > 8)) return std::nullopt;
    return r;
}

// The anchor's meaning depends on the kind: for New and Resize it is the point that stays fixed,
// for Move it is the pointer's offset from the selection's top-left. drag_to relies on this.
// Corners are tested before the inside because the grab circles reach into the selection.
PickDrag begin_drag(const std::optional<PickRect>& rect, ImVec2 p) {
    if (rect) {
        if (auto c = corner_at(*rect, p)) {
            // Indexed by corner_at's result, so this must list the opposite of each corner in that
            // same order.
            const ImVec2 opposite[4] = {rect->max, ImVec2(rect->min.x, rect->max.y), ImVec2(rect->max.x, rect->min.y),
                                        rect->min};
            return PickDrag{DragKind::Resize, opposite[*c]};
        }
        if (rect->contains(p)) return PickDrag{DragKind::Move, ImVec2(p.x - rect->min.x, p.y - rect->min.y)};
    }
    return PickDrag{DragKind::New, p};
}

PickRect drag_to(const PickDrag& drag, const PickRect& rect, ImVec2 p, const PickRect& bounds) {
    const ImVec2 q = clamp_into(p, bounds);
    // New and Resize both span from the fixed anchor to the clamped pointer. Dragging past the
    // anchor flips the rectangle over it, and the corners stay ordered.
    if (drag.kind != DragKind::Move) return span(drag.anchor, q);
    const float w = rect.width(), h = rect.height();
    // Limits the moved rectangle and not the pointer, which keeps its size at the edges. With
    // bounds 0 to 1000, width 300, pointer 900 and offset 50, the wanted 850 becomes 700. The
    // inner max keeps the upper limit from falling below the lower one when the selection is
    // larger than the bounds; it then sits at the minimum edge.
    const float x = std::clamp(p.x - drag.anchor.x, bounds.min.x, std::max(bounds.min.x, bounds.max.x - w));
    const float y = std::clamp(p.y - drag.anchor.y, bounds.min.y, std::max(bounds.min.y, bounds.max.y - h));
    return PickRect{ImVec2(x, y), ImVec2(x + w, y + h)};
}

// Applies to resizing too: shrinking an existing selection to 200 × 10 drops it entirely. No
// selection stays no selection.
std::optional<PickRect> finish_drag(const std::optional<PickRect>& rect) {
    if (rect && (rect->width() < kSmallestSide || rect->height() < kSmallestSide)) return std::nullopt;
    return rect;
}

ImVec2 size_label_anchor(const PickRect& rect, const PickRect& bounds) {
    const float cx = (rect.min.x + rect.max.x) / 2;
    // A top 100 points down puts the anchor at 90. A top exactly 30 points down takes the inside
    // case and puts it at 48.
    if (rect.min.y - bounds.min.y > 30) return ImVec2(cx, rect.min.y - 10);
    return ImVec2(cx, rect.min.y + 18);
}

PickRect button_box(const PickRect& rect, const PickRect& bounds) {
    const float right = rect.max.x;
    // The box needs 12 + 32 = 44 points below the selection. With bounds ending at 1080, a
    // selection ending at 1027 has 53 left and the box starts at 1039; one ending at 1028 has 52
    // left and the box moves inside, starting at 984.
    const float top = bounds.max.y - rect.max.y <= 52 ? rect.max.y - 44 : rect.max.y + 12;
    return PickRect{ImVec2(right - kButtonBoxWidth, top), ImVec2(right, top + kButtonBoxHeight)};
}

uint32_t display_under_pointer() {
    const auto list = monitors();
    if (auto p = platform::x11win::pointer(nullptr)) {
        // The far edges are exclusive, so neighbouring monitors never both claim a pixel: a
        // monitor 1920 wide at x 0 ends at 1919, and x 1920 belongs to the next one.
        for (const auto& m : list)
            if (p->first >= m.frame.x && p->first < m.frame.x + m.frame.width && p->second >= m.frame.y &&
                p->second < m.frame.y + m.frame.height)
                return m.id;
    }
    return main_display_id(list);
}

void open_area_picker(App& app, bool record) {
    const uint32_t display = display_under_pointer();
    AreaPick& pick = app.pick;
    const bool reuse = !app.overlays.empty();
    // open_overlays fills these two only when it creates the windows. If overlays are already up,
    // they must survive the reset below, or the open windows would lose their pictures and display
    // frames.
    auto backdrops = std::move(pick.backdrops);
    auto displays = std::move(pick.displays);
    pick = AreaPick{};
    if (reuse) {
        pick.backdrops = std::move(backdrops);
        pick.displays = std::move(displays);
    }
    pick.display = display;
    pick.record = record;
    pick.done = false;
    // The overlay's size in points and its scale are known once it exists:
    // the stored area is placed on its first pass (see draw_area).
    pick.rect.reset();
    open_overlays(app, display);
    for (const auto& [id, box] : pick.displays)
        if (id == display && !app.overlays.empty()) {
            const float scale = app.overlays.front()->scale;
            const auto list = monitors();
            // The display frame is in pixels and initial_selection wants points: 2560 × 1440 at
            // scale 2 is passed as 1280 × 720.
            pick.rect = initial_selection(app.settings, display, main_display_id(list),
                                          ImVec2(float(box.width) / scale, float(box.height) / scale), scale);
        }
}

void open_overlays(App& app, uint32_t display) {
    AreaPick& pick = app.pick;
    if (app.overlays.empty()) {
        pick.displays.clear();
        pick.backdrops.clear();
        const bool see_through = platform::x11win::compositing(nullptr);
        const auto list = monitors();
        // This loop finishes before the next one creates any window, so no picture can contain an
        // overlay on a neighbouring display.
        for (const auto& m : list) {
            const platform::x11win::Box box{int(m.frame.x), int(m.frame.y), int(m.frame.width), int(m.frame.height)};
            pick.displays.emplace_back(m.id, box);
            // Without a compositing manager the overlay cannot show what lies
            // under it: it shows a picture taken now, before it covers it.
            if (!see_through)
                if (auto pixels = platform::x11win::grab_root(nullptr, box)) pick.backdrops.emplace(m.id, std::move(*pixels));
        }
        for (const auto& [id, box] : pick.displays) {
            WindowAttrs attrs;
            attrs.title = "Select Area";
            attrs.overlay = true;
            attrs.override_redirect = true;
            attrs.place = SDL_Rect{box.x, box.y, box.width, box.height};
            auto w = make_window(attrs, app.gpu, true);
            // One display failing is logged and skipped, and the others still get their overlay.
            if (!w) {
                std::fprintf(stderr, "vellamor: the picker's overlay: %s\n", w.error().joined().c_str());
                continue;
            }
            (*w)->display = id;
            show_window(**w);
            app.overlays.push_back(std::move(*w));
        }
    }
    // Only the picking display's overlay asks for the keyboard. A refused grab leaves the flag
    // false, and draw_overlay tries again.
    for (auto& o : app.overlays)
        if (o->display == display) pick.keyboard = platform::x11win::grab_keyboard(o->xdisplay, o->xid);
    app.redraw_all();
}

void close_overlays(App& app) {
    // The grabs are released through the windows' own connections, so this has to come before the
    // list is cleared.
    for (auto& o : app.overlays) platform::x11win::ungrab_keyboard(o->xdisplay);
    // Covers the overlay being drawn right now separately, without relying on it being in the
    // list.
    if (Win* w = app.current_window(); w && w->overlay) platform::x11win::ungrab_keyboard(w->xdisplay);
    app.overlays.clear();
    app.pick.backdrops.clear();
}

void finish_area(App& app, const std::optional<PickRect>& rect) {
    AreaPick& pick = app.pick;
    float scale = 1;
    // Read before close_overlays, which empties the list that the fallback looks at.
    if (Win* w = app.current_window(); w && w->overlay) scale = w->scale;
    else if (!app.overlays.empty()) scale = app.overlays.front()->scale;
    pick.done = true;
    pick.windows.reset();
    close_overlays(app);
    if (rect) {
        Settings& s = app.settings;
        s.source = SourceKind::Area;
        s.display = pick.display;
        // Converts overlay points to display pixels: a 300 × 200 selection at (100, 50) with scale
        // 2 is stored as {200, 100, 600, 400}.
        s.area = {std::round(double(rect->min.x) * scale), std::round(double(rect->min.y) * scale),
                  std::round(double(rect->width()) * scale), std::round(double(rect->height()) * scale)};
        app.save_settings();
        if (pick.record) push(Cmd::ToggleRecording{});
        else push(Cmd::ShowWindow{});
    } else {
        // Cancelling leaves the stored source and area untouched.
        push(Cmd::ShowWindow{});
    }
}

void hint_pill(const PickRect& bounds, const char* text) {
    theme::FontScope font(theme::FontChoice{theme::Family::Regular, 14});
    const ImVec2 size = ImGui::CalcTextSize(text);
    const ImVec2 c((bounds.min.x + bounds.max.x) / 2, bounds.min.y + 60);
    const ImVec2 min(c.x - size.x / 2 - 14, c.y - size.y / 2 - 7), max(c.x + size.x / 2 + 14, c.y + size.y / 2 + 7);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(min, max, IM_COL32(0, 0, 0, 170), 10);
    dl->AddText(ImVec2(min.x + 14, min.y + 7), IM_COL32_WHITE, text);
}

void backdrop(App& app, uint32_t display, const PickRect& bounds) {
    auto it = app.pick.backdrops.find(display);
    if (it != app.pick.backdrops.end()) {
        // Uploaded once into this overlay's own GUI context.
        const auto& px = it->second;
        // The pixels are dropped only after a successful upload; after a failure they stay and the
        // next pass tries again. px refers into the erased entry and must not be used after this.
        if (gui::make_texture("picker-backdrop", px.width, px.height, px.rgba)) app.pick.backdrops.erase(it);
    }
    if (auto tex = gui::find_texture("picker-backdrop"))
        ImGui::GetWindowDrawList()->AddImage(*tex, bounds.min, bounds.max);
}

// Runs in a fixed order: read the pointer, update the shared drag and rectangle, draw them, then
// collect keys and buttons. Ending the pick comes last because it closes the overlays.
void draw_area(App& app, uint32_t display, const PickRect& r) {
    AreaPick& pick = app.pick;
    ImDrawList* dl = ImGui::GetWindowDrawList();

    ImGui::SetCursorScreenPos(r.min);
    // The buttons drawn over the selection later take the pointer from it.
    ImGui::InvisibleButton("##area", ImVec2(r.width(), r.height()), ImGuiButtonFlags_AllowItemOverlap);
    ImGui::SetItemAllowOverlap();
    const ImGuiIO& io = ImGui::GetIO();
    std::optional<ImVec2> pointer;
    if (ImGui::IsMousePosValid() && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
        r.contains(io.MousePos))
        pointer = io.MousePos;
    // A drag begins once the pressed pointer moves; it is placed where the press was.
    const bool active = ImGui::IsItemActive();
    const bool moving = active && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
    const bool drag_started = moving && !pick.drag;
    // The drag is shared, but the active item belongs to one overlay. Without the display check,
    // another overlay, whose item is not active, would end a drag still in progress.
    const bool drag_stopped = !active && pick.drag.has_value() && pick.display == display;
    // By the time dragging is reported the pointer has already moved past a threshold. Testing the
    // press point decides correctly between corner, inside and new.
    const ImVec2 press = io.MouseClickedPos[0];

    // Starting a drag on another display moves the whole pick there: the old selection goes, the
    // keyboard follows, and every overlay redraws so the previous one falls back to plain dimming.
    if (drag_started && pick.display != display) {
        pick.display = display;
        pick.rect.reset();
        if (Win* w = app.current_window()) pick.keyboard = platform::x11win::grab_keyboard(w->xdisplay, w->xid);
        app.redraw_all();
    }
    if (pick.display != display) {
        dl->AddRectFilled(r.min, r.max, kDim);
        hint_pill(r, kHintElsewhere);
        if (key_pressed(ImGuiKey_Escape)) finish_area(app, std::nullopt);
        return;
    }

    if (drag_started) pick.drag = begin_drag(pick.rect, press);
    if (moving && pick.drag && pointer) {
        // The empty rectangle is only a placeholder for a first selection. A New drag ignores it,
        // and Move and Resize begin only when a selection exists.
        const PickRect base = pick.rect.value_or(PickRect{press, press});
        pick.rect = drag_to(*pick.drag, base, *pointer, r);
    }
    if (drag_stopped) {
        // The last move can come in the same pass as the release: the
        // selection still follows the pointer to where it was let go.
        if (pick.drag && pick.rect && ImGui::IsMousePosValid()) pick.rect = drag_to(*pick.drag, *pick.rect, io.MousePos, r);
        pick.drag.reset();
        pick.rect = finish_drag(pick.rect);
    }

    ImGuiMouseCursor cursor = ImGuiMouseCursor_Arrow;
    if (pick.rect) {
        const PickRect& s = *pick.rect;
        // Four bands that do not overlap: top and bottom span the full width, left and right only
        // the selection's height. The colour is translucent, so overlapping parts would look
        // darker.
        dl->AddRectFilled(r.min, ImVec2(r.max.x, s.min.y), kDim);
        dl->AddRectFilled(ImVec2(r.min.x, s.max.y), r.max, kDim);
        dl->AddRectFilled(ImVec2(r.min.x, s.min.y), ImVec2(s.min.x, s.max.y), kDim);
        dl->AddRectFilled(ImVec2(s.max.x, s.min.y), ImVec2(r.max.x, s.max.y), kDim);
        // Pushed out by half the 1.5 line width, so the outline lies around the selection and does
        // not cover its edge.
        dl->AddRect(ImVec2(s.min.x - 0.75f, s.min.y - 0.75f), ImVec2(s.max.x + 0.75f, s.max.y + 0.75f), IM_COL32_WHITE,
                    0, 0, 1.5f);
        const ImVec2 corners[4] = {s.min, ImVec2(s.max.x, s.min.y), ImVec2(s.min.x, s.max.y), s.max};
        for (const ImVec2& c : corners) {
            dl->AddCircleFilled(c, 5, IM_COL32_WHITE, 20);
            dl->AddCircle(c, 5, theme::accent(), 20, 1);
        }
        float scale = 1;
        if (Win* w = app.current_window()) scale = w->scale;
        // Shown in display pixels, the unit finish_area stores: 400 points at scale 1.5 read as
        // 600.
        const std::string label = fmt::format("{} × {}", std::lround(s.width() * scale), std::lround(s.height() * scale));
        {
            theme::FontScope font(theme::FontChoice{theme::Family::Regular, 13});
            const ImVec2 ts = ImGui::CalcTextSize(label.c_str());
            const ImVec2 a = size_label_anchor(s, r);
            dl->AddText(ImVec2(a.x - ts.x / 2, a.y - ts.y), IM_COL32_WHITE, label.c_str());
        }
        if (pointer) {
            // Uses the same corner test as begin_drag, so the cursor shows what a press here would
            // do. Corners 0 and 3 lie on one diagonal, 1 and 2 on the other.
            if (auto c = corner_at(s, *pointer)) cursor = (*c == 0 || *c == 3) ? ImGuiMouseCursor_ResizeNWSE
                                                                                : ImGuiMouseCursor_ResizeNESW;
            else if (s.contains(*pointer)) cursor = ImGuiMouseCursor_ResizeAll;
        }
    } else {
        dl->AddRectFilled(r.min, r.max, kDim);
    }
    ImGui::SetMouseCursor(cursor);
    hint_pill(r, kHint);

    bool confirm = key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter);
    // Return without a selection does nothing, which also guarantees that the confirm branch below
    // has a rectangle to read.
    confirm = confirm && pick.rect.has_value();
    bool cancel = key_pressed(ImGuiKey_Escape);

    // Hidden during a drag, when the box would otherwise follow the changing rectangle under the
    // pointer.
    if (pick.rect && !pick.drag) {
        const PickRect box = button_box(*pick.rect, r);
        widgets::detail::push_row(widgets::detail::RowLayout{box.min.x, box.max.x, box.min.y, kButtonBoxHeight});
        if (widgets::primary(pick.record ? "Record" : "Use area")) confirm = true;
        {
            const char* text = "Cancel";
            const ImVec2 pad = ImGui::GetStyle().FramePadding;
            const ImVec2 size(ImGui::CalcTextSize(text).x + pad.x * 2, 26);
            widgets::place(size);
            if (ImGui::Button(text, size)) cancel = true;
        }
        widgets::detail::pop_row();
    }

    // Confirm wins if both arrive in the same pass. The rectangle is made relative to the
    // overlay's top-left before it is handed on.
    if (confirm) {
        const PickRect s = *pick.rect;
        finish_area(app, PickRect{ImVec2(s.min.x - r.min.x, s.min.y - r.min.y), ImVec2(s.max.x - r.min.x, s.max.y - r.min.y)});
    } else if (cancel) {
        finish_area(app, std::nullopt);
    }
}

}  // namespace app::home

namespace app {

// One pass of one overlay. The GUI window fills the display without padding, border or rounding,
// so its bounds match the display exactly.
void App::draw_overlay(uint32_t display) {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::Begin("##overlay", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    const home::PickRect bounds{ImVec2(0, 0), size};
    if (!pick.keyboard && pick.display == display)
        if (Win* w = current_window(); w && w->overlay) {
            pick.keyboard = platform::x11win::grab_keyboard(w->xdisplay, w->xid, 1);
            // Without this request an idle overlay might not be drawn again, and Return and Escape
            // would stay unheard.
            if (!pick.keyboard) redraw_all();  // try again on the next pass
        }
    // Must come before the mode's drawing, because later items in the draw list cover earlier
    // ones.
    home::backdrop(*this, display, bounds);
    if (pick.windows) home::draw_windows(*this, display, bounds);
    else home::draw_area(*this, display, bounds);
    ImGui::End();
    ImGui::PopStyleVar(3);
}

}  // namespace app
