/*
 * Draws and runs the recording bar's window: its status dot, buttons, background drag and tooltip.
 * paint() draws one frame by handing body() to paint_window; body() reads the BarState last kept
 * by update(), pushes a command for a clicked button and notes which tooltip the pointer is over.
 * After that frame sync_tooltip() opens, draws or drops the tooltip window from those notes. There
 * is no timer here: a later frame is only a due time in next_paint, which update() checks, so the
 * caller has to keep calling update() even while the state stays the same.
 */
#include "app/home/control_bar.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <imgui.h>

#include "app/kit/icons.h"
#include "app/shell/gui.h"
#include "app/shell/queue.h"
#include "app/shell/theme.h"
#include "app/shell/window.h"
#include "platform/screen.h"
#include "util/env.h"

namespace app::home {

namespace {

using Box = platform::x11win::Box;

// The dark appearance's system colours.
constexpr ImU32 kRed = IM_COL32(0xFF, 0x45, 0x3A, 255);
constexpr ImU32 kOrange = IM_COL32(0xFF, 0x9F, 0x0A, 255);
constexpr ImU32 kGrey = IM_COL32(0x8E, 0x8E, 0x93, 255);
// No blur behind windows on X11: the solid fill, white 0.12 at 96 %.
const ImVec4 kFill(0.12f * 0.96f, 0.12f * 0.96f, 0.12f * 0.96f, 1.0f);
// Half of kBarHeight (44 / 2), so the ends are full half circles. The X window shape and the drawn
// outline both use it and have to agree.
constexpr float kRadius = 22;
constexpr double kTooltipDelay = 0.5;  // seconds of hovering before a tooltip shows
constexpr double kPulsePeriod = 0.85;  // seconds from full to faint

const std::string kCancelTip = "Cancel — discard this recording";
const std::string kRestartTip = "Restart — discard and start over";

// The alpha is clamped before scaling, so a value outside 0..1 cannot spill into the other
// channels; 0.12 becomes lround(30.6) = 31.
ImU32 white(float a) { return IM_COL32(255, 255, 255, int(std::lround(std::clamp(a, 0.0f, 1.0f) * 255))); }

// A 30 × 30 icon button whose bezel shows only while the pointer is over it.
bool icon_button(const char* id, ImVec2 at, widgets::Icon icon, bool enabled, bool& hovered) {
    ImGui::SetCursorPos(at);
    ImGui::PushID(id);
    // The button is submitted even when disabled, so it still reports hovering and its tooltip can
    // show; only the click is dropped. The pushed id tells the buttons apart, as they share the
    // name "b".
    const bool clicked = ImGui::InvisibleButton("b", ImVec2(30, 30)) && enabled;
    ImGui::PopID();
    hovered = ImGui::IsItemHovered();
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (hovered && enabled) dl->AddRectFilled(min, max, white(ImGui::IsItemActive() ? 0.22f : 0.12f), 6);
    const ImU32 ink = white(enabled ? 0.92f : 0.3f);
    const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
    const auto shape = widgets::icon_shape(int(icon), c);
    for (const auto& line : shape.lines) dl->AddPolyline(line.data(), int(line.size()), ink, 0, 1.5f);
    for (const auto& t : shape.triangles) dl->AddTriangleFilled(t[0], t[1], t[2], ink);
    for (const auto& b : shape.bars) dl->AddRectFilled(b[0], b[1], ink, 1);
    return clicked;
}

// Text with every digit in a cell as wide as the widest digit, so a running
// time does not jitter.
void fixed_digits(ImVec2 at, const std::string& text, ImU32 colour) {
    // The cell is measured on each call because it depends on the current font, which the caller
    // has to set first. The text is taken byte by byte, so it must be ASCII.
    float cell = 0;
    for (char d = '0'; d <= '9'; ++d) cell = std::max(cell, ImGui::CalcTextSize(&d, &d + 1).x);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float x = at.x;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* c = text.c_str() + i;
        const float w = ImGui::CalcTextSize(c, c + 1).x;
        if (*c >= '0' && *c <= '9') {
            // A digit 5 wide in a cell of 9 starts 2 further right, and x still advances by 9.
            dl->AddText(ImVec2(x + (cell - w) / 2, at.y), colour, c, c + 1);
            x += cell;
        } else {
            dl->AddText(ImVec2(x, at.y), colour, c, c + 1);
            x += w;
        }
    }
}

}  // namespace

std::string bar_text(const BarState& state) {
    if (state.countdown) return "Starts in " + std::to_string(*state.countdown);
    return state.elapsed;
}

bool bar_buttons_enabled(const BarState& state) { return !state.countdown.has_value(); }

std::string pause_tooltip(std::string_view word, std::string_view current) {
    std::string_view shortcut;
    // With the word "Resume" and the current text "Pause  F9", the two spaces are found at 5, the
    // shortcut starts at 7 and the result is "Resume  F9".
    if (auto first = current.find("  "); first != std::string_view::npos) {
        shortcut = current.substr(first + 2);
        if (auto next = shortcut.find("  "); next != std::string_view::npos) shortcut = shortcut.substr(0, next);
    }
    std::string out(word);
    out += "  ";
    out += shortcut;
    return out;
}

ScreenPoint default_bar_origin(Box visible, float scale) {
    // The area is in pixels already, so only the bar's own point sizes are scaled. In a 1920 ×
    // 1080 area at 0,0 with scale 1, x = (1920 − 286) / 2 = 817 and y = 1080 − 28 − 44 = 1008.
    const double w = kBarWidth * scale, h = kBarHeight * scale;
    return ScreenPoint{std::round(visible.x + (visible.width - w) / 2),
                       std::round(visible.y + visible.height - kBarLift * scale - h)};
}

std::optional<Box> visible_frame(uint32_t display) {
    auto content = platform::screen::content();
    if (!content || content->monitors.empty()) return std::nullopt;
    std::optional<platform::screen::Monitor> chosen;
    // An id of 0 names no display. It and an id that matches no monitor both fall through to the
    // main one.
    if (display != 0)
        for (const auto& m : content->monitors)
            if (m.id == display) chosen = m;
    if (!chosen) chosen = platform::screen::main_monitor(content->monitors);
    if (!chosen) return std::nullopt;
    Box box{int(chosen->frame.x), int(chosen->frame.y), int(chosen->frame.width), int(chosen->frame.height)};
    // The work area can span several monitors, so only its overlap with the chosen one counts. A
    // 1920 × 1080 monitor at 0,0 and a work area of 1920 × 1048 at 0,32 give 1920 × 1048 at 0,32.
    if (auto area = platform::x11win::workarea(nullptr)) {
        const int x0 = std::max(box.x, area->x), y0 = std::max(box.y, area->y);
        const int x1 = std::min(box.x + box.width, area->x + area->width);
        const int y1 = std::min(box.y + box.height, area->y + area->height);
        // Without an overlap the whole monitor is kept, so the box never gets a zero or negative
        // size from the work area.
        if (x1 > x0 && y1 > y0) box = Box{x0, y0, x1 - x0, y1 - y0};
    }
    return box;
}

// The bar's windows and what has to last from one frame to the next.
struct RecordBar::Parts {
    // Points at the caller's optional, which must outlive the bar. It may be empty, so it is
    // tested before each use for painting.
    std::optional<render::gpu::Gpu>* gpu = nullptr;
    std::unique_ptr<Win> win;
    std::unique_ptr<Win> tip;
    // What the open tooltip says, while `hovered` is what the pointer is over now. When they
    // differ, sync_tooltip() replaces the window.
    std::string tip_text;
    // pause_tip is also where the pause shortcut is kept: later texts are cut from it, so the two
    // spaces before the shortcut must stay.
    std::string stop_tip, pause_tip;
    bool light = true;
    // The start of the dot's pulse, so that its phase does not depend on when frames are drawn.
    Clock::time_point created{};
    // hovering
    std::string hovered;
    ImVec2 hovered_size;  // the hovered tooltip's text, points (measured in the bar's frame)
    Clock::time_point hover_since{};
    // dragging the background
    bool dragging = false;
    // Pointer and window position at the press; each move is worked out from these two.
    std::pair<int, int> drag_pointer{}, drag_origin{};
    std::optional<Clock::time_point> next_paint;
};

std::unique_ptr<RecordBar> RecordBar::open(const BarSetup& setup, std::optional<render::gpu::Gpu>& gpu) {
    std::unique_ptr<RecordBar> bar(new RecordBar());
    bar->parts_ = std::make_unique<Parts>();
    Parts& p = *bar->parts_;
    p.gpu = &gpu;
    p.light = util::light();
    p.created = Clock::now();
    p.stop_tip = "Stop and edit  " + setup.stop_label;
    p.pause_tip = "Pause  " + setup.pause_label;

    WindowAttrs attrs;
    attrs.title = "Vellamor recording";
    attrs.width = kBarWidth;
    attrs.height = kBarHeight;
    attrs.popup = true;
    auto made = make_window(attrs, gpu, true);
    if (!made) {
        std::fprintf(stderr, "vellamor: the record bar: %s\n", made.error().joined().c_str());
        return nullptr;
    }
    p.win = std::move(*made);
    Win& w = *p.win;
    platform::x11win::set_floating(w.xdisplay, w.xid, false);
    ScreenPoint at;
    if (setup.origin) {
        at = *setup.origin;
    } else if (auto visible = visible_frame(setup.display)) {
        at = default_bar_origin(*visible, w.scale);
    } else {
        // The last resort, when there is neither a given origin nor a display to measure.
        // Positions are pixels, hence the scale.
        at = ScreenPoint{577 * w.scale, 28 * w.scale};
    }
    platform::x11win::move(w.xdisplay, w.xid, int(at.x), int(at.y));
    show_window(w);
    platform::x11win::set_floating(w.xdisplay, w.xid, true);
    // The window manager may place a new window itself: put it back.
    platform::x11win::move(w.xdisplay, w.xid, int(at.x), int(at.y));
    platform::x11win::shape_rounded(w.xdisplay, w.xid, int(w.width), int(w.height), int(std::lround(kRadius * w.scale)));
    // This first frame comes before any update(), so body() has to cope with an empty shown_.
    bar->paint();
    return bar;
}

RecordBar::~RecordBar() = default;

WindowId RecordBar::window_id() const { return parts_->win->id; }
unsigned long RecordBar::x_window() const { return parts_->win->xid; }
float RecordBar::scale() const { return parts_->win->scale; }

std::optional<std::string> RecordBar::tooltip() const {
    if (!parts_->tip) return std::nullopt;
    return parts_->tip_text;
}

std::optional<ScreenPoint> RecordBar::origin() const {
    const Win& w = *parts_->win;
    // Asked of X each time rather than remembered, so moves by a drag or by the window manager are
    // included.
    auto o = platform::x11win::origin(w.xdisplay, w.xid);
    if (!o) return std::nullopt;
    return ScreenPoint{double(o->first), double(o->second)};
}

void RecordBar::update(const BarState& state) {
    Parts& p = *parts_;
    // An unchanged state still needs a frame when one is due, for the pulse or for a tooltip whose
    // delay has run out.
    const bool due = p.next_paint && Clock::now() >= *p.next_paint;
    if (shown_ && *shown_ == state && !due) return;
    if (!shown_ || !(*shown_ == state)) {
        // The wording is renewed on the first state, when a countdown ends and when pausing flips.
        // During a countdown it is left as it was.
        const bool paused_changed = !shown_ || shown_->countdown || shown_->paused != state.paused;
        if (!state.countdown && paused_changed) p.pause_tip = pause_tooltip(state.paused ? "Resume" : "Pause", p.pause_tip);
        // Stored before paint(), because body() draws from shown_ and not from the argument.
        shown_ = state;
    }
    paint();
}

bool RecordBar::window_event(WindowId id, const WindowEvent& event) {
    Parts& p = *parts_;
    // The tooltip only needs redrawing; its other events are claimed here too, so the caller does
    // not look further for their window.
    if (p.tip && id == p.tip->id) {
        if (event.kind == WindowEvent::Kind::RedrawRequested) sync_tooltip();
        return true;
    }
    if (!p.win || id != p.win->id) return false;
    // A redraw request goes straight to painting; other events are fed to the GUI first and paint
    // only if feed_window says so.
    if (event.kind == WindowEvent::Kind::RedrawRequested || feed_window(*p.win, event)) {
        // The GUI shows the effect of input a frame late: draw until it settles.
        paint();
        while (p.win->settle > 0) paint();
    }
    return true;
}

void RecordBar::paint() {
    Parts& p = *parts_;
    if (!*p.gpu) return;
    auto again = paint_window(*p.win, **p.gpu, kFill, [this] { body(); });
    // The old due time is dropped first, so a frame that asks for no further repaint ends the
    // animation.
    p.next_paint.reset();
    if (again) p.next_paint = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*again));
    // Runs after the bar's frame is finished, since the tooltip is painted as a frame of its own
    // window.
    sync_tooltip();
}

void RecordBar::body() {
    Parts& p = *parts_;
    const auto now = Clock::now();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kBarWidth, kBarHeight));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("##bar", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 o = ImGui::GetWindowPos();
    dl->AddRect(o, ImVec2(o.x + kBarWidth, o.y + kBarHeight), white(0.14f), kRadius, 0, 1.0f);

    // Before the first update() the bar looks like a recording at 00:00, with a steady red dot and
    // its buttons enabled.
    const BarState state = shown_.value_or(BarState{});
    const bool counting = state.countdown.has_value();
    const bool enabled = !shown_ || bar_buttons_enabled(state);

    // Status dot.
    ImU32 dot = kRed;
    float dot_alpha = 1;
    if (shown_ && counting) dot = kGrey;
    else if (shown_ && state.paused) dot = kOrange;
    else if (shown_ && !p.light) {
        const double t = std::chrono::duration<double>(now - p.created).count();
        // The phase runs 0..2 and is folded into 0..1..0, then eased by the cosine, so alpha
        // swings between 1 and 0.3. At t = 0.425 s the phase is 0.5 and alpha 0.65; at 1.275 s it
        // is 1.5, folded to 0.5, and alpha is 0.65 again.
        const double phase = std::fmod(t, 2 * kPulsePeriod) / kPulsePeriod;  // 0..2
        const double k = phase <= 1 ? phase : 2 - phase;
        dot_alpha = float(1.0 - 0.7 * (0.5 - 0.5 * std::cos(k * 3.14159265358979)));
        // Keeps the pulse moving at about 30 frames a second; the steady dots ask for nothing.
        gui::request_repaint(1.0 / 30);
    }
    {
        ImVec4 c = ImGui::ColorConvertU32ToFloat4(dot);
        c.w *= dot_alpha;
        dl->AddCircleFilled(ImVec2(o.x + 23, o.y + 22), 5, ImGui::ColorConvertFloat4ToU32(c), 24);
    }

    // Time or countdown label in its 82 × 20 box.
    const std::string text = shown_ ? bar_text(state) : "00:00";
    if (counting) {
        theme::FontScope font(theme::semibold(13));
        const float h = ImGui::GetTextLineHeight();
        dl->AddText(ImVec2(o.x + 36, o.y + 12 + (20 - h) / 2), IM_COL32_WHITE, text.c_str());
    } else {
        theme::FontScope font(theme::semibold(15));
        const float h = ImGui::GetTextLineHeight();
        fixed_digits(ImVec2(o.x + 36, o.y + 12 + (20 - h) / 2), text, IM_COL32_WHITE);
    }

    // One-point dividers: the label box ends at 36 + 82 = 118, the three icon buttons span 132 to
    // 226 and the stop button begins at 244.
    dl->AddRectFilled(ImVec2(o.x + 124, o.y + 12), ImVec2(o.x + 125, o.y + 32), white(0.18f));
    dl->AddRectFilled(ImVec2(o.x + 234, o.y + 12), ImVec2(o.x + 235, o.y + 32), white(0.18f));

    // Gathered afresh each frame; it stays empty when the pointer is over none of the buttons.
    std::string hovered;
    bool h = false;
    if (icon_button("cancel", ImVec2(132, 7), widgets::Icon::Cross, true, h)) push(Cmd::Cancel{});
    if (h) hovered = kCancelTip;
    if (icon_button("restart", ImVec2(164, 7), widgets::Icon::Again, enabled, h)) push(Cmd::Restart{});
    if (h) hovered = kRestartTip;
    if (icon_button("pause", ImVec2(196, 7), state.paused && shown_ ? widgets::Icon::Play : widgets::Icon::Pause,
                    enabled, h))
        push(Cmd::TogglePause{});
    if (h) hovered = p.pause_tip;

    // Stop: a red disc with a white square.
    ImGui::SetCursorPos(ImVec2(244, 7));
    if (ImGui::InvisibleButton("stop", ImVec2(30, 30)) && enabled) push(Cmd::ToggleRecording{});
    if (ImGui::IsItemHovered()) hovered = p.stop_tip;
    {
        // The centre of the 30 × 30 button placed at 244,7: 244 + 15 and 7 + 15.
        const ImVec2 c(o.x + 259, o.y + 22);
        ImVec4 red = ImGui::ColorConvertU32ToFloat4(kRed);
        if (!enabled) red.w = 0.45f;
        else if (ImGui::IsItemActive()) red = ImVec4(red.x * 0.85f, red.y * 0.85f, red.z * 0.85f, 1);
        dl->AddCircleFilled(c, 15, ImGui::ColorConvertFloat4ToU32(red), 32);
        dl->AddRectFilled(ImVec2(c.x - 5, c.y - 5), ImVec2(c.x + 5, c.y + 5), white(enabled ? 1.0f : 0.6f), 2);
    }

    // The background: dragging it moves the bar.
    ImGui::SetCursorPos(ImVec2(0, 0));
    // Submitted after the buttons it lies beneath: ImGui gives the pointer to the item that
    // claimed it first, so a press on a button does not start a drag.
    ImGui::InvisibleButton("background", ImVec2(kBarWidth, kBarHeight));
    Win& w = *p.win;
    if (ImGui::IsItemActivated()) {
        auto pointer = platform::x11win::pointer(w.xdisplay);
        auto origin = platform::x11win::origin(w.xdisplay, w.xid);
        // Both positions are needed to work out a move; if either cannot be read, this press drags
        // nothing.
        p.dragging = pointer && origin;
        if (p.dragging) {
            p.drag_pointer = *pointer;
            p.drag_origin = *origin;
        }
    }
    if (p.dragging && ImGui::IsItemActive()) {
        // Measured from the press and not from the last frame, so rounding or a skipped frame adds
        // no drift. A window at 400,880 pressed at 500,900 goes to 420,870 when the pointer
        // reaches 520,890. A failed read skips one move and keeps the drag.
        if (auto pointer = platform::x11win::pointer(w.xdisplay))
            platform::x11win::move(w.xdisplay, w.xid, p.drag_origin.first + pointer->first - p.drag_pointer.first,
                                   p.drag_origin.second + pointer->second - p.drag_pointer.second);
    } else {
        p.dragging = false;
    }

    // Any change of text restarts the delay, also when the pointer stays on the pause button and
    // its text turns from Pause to Resume.
    if (hovered != p.hovered) {
        p.hovered = hovered;
        p.hover_since = now;
        // Text is measured only inside a frame of the bar's own context,
        // where a window is current to take the font.
        if (!hovered.empty()) {
            theme::FontScope font(theme::FontChoice{theme::Family::Regular, 12});
            p.hovered_size = ImGui::CalcTextSize(hovered.c_str());
        }
    }

    ImGui::End();
    ImGui::PopStyleVar(2);

    // A resting pointer sends no events, so a frame is asked for at the time the tooltip is due.
    if (!p.hovered.empty() && !p.tip) gui::request_repaint(kTooltipDelay);
}

void RecordBar::sync_tooltip() {
    Parts& p = *parts_;
    const bool want = !p.hovered.empty() && !p.dragging &&
                      std::chrono::duration<double>(Clock::now() - p.hover_since).count() >= kTooltipDelay;
    // Also drops a tooltip whose text is out of date. A drag hides it, as its place is worked out
    // only when it is made.
    if (!want || (p.tip && p.tip_text != p.hovered)) {
        p.tip.reset();
        p.tip_text.clear();
    }
    if (!want || !*p.gpu) return;
    Win& bar = *p.win;
    if (!p.tip) {
        // Sized from the text as the bar's last frame measured it.
        const ImVec2 size = p.hovered_size;
        // Room for the 8 and 5 points of window padding on both sides, which must match the
        // WindowPadding pushed below.
        const float wpt = size.x + 16, hpt = size.y + 10;
        auto origin = platform::x11win::origin(bar.xdisplay, bar.xid);
        if (!origin) return;
        WindowAttrs attrs;
        attrs.title = "Vellamor tooltip";
        attrs.popup = true;
        attrs.override_redirect = true;
        const int pw = int(std::lround(wpt * bar.scale)), ph = int(std::lround(hpt * bar.scale));
        int x = origin->first + int(bar.width) / 2 - pw / 2;
        int y = origin->second - ph - int(6 * bar.scale);
        // No room above, so it goes below the bar. With scale 1, a bar at y = 28 and a tooltip 24
        // high, 28 − 24 − 6 = −2 becomes 28 + 44 + 6 = 78.
        if (y < 0) y = origin->second + int(bar.height) + int(6 * bar.scale);
        attrs.place = SDL_Rect{std::max(0, x), y, pw, ph};
        auto made = make_window(attrs, *p.gpu, true);
        // No tooltip is kept on failure, so a later call tries again while the pointer stays.
        if (!made) return;
        p.tip = std::move(*made);
        p.tip_text = p.hovered;
        show_window(*p.tip);
    }
    const std::string text = p.tip_text;
    paint_window(*p.tip, **p.gpu, ImVec4(0.16f, 0.16f, 0.17f, 1), [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 5));
        ImGui::Begin("##tip", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                           ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoInputs);
        {
            theme::FontScope font(theme::FontChoice{theme::Family::Regular, 12});
            ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(236, 236, 238, 255));
            ImGui::TextUnformatted(text.c_str());
            ImGui::PopStyleColor();
        }
        ImGui::End();
        ImGui::PopStyleVar();
    });
    // The bar's own surface stays the current one for its next pass.
    if (*p.gpu) (void)platform::egl::bind((*p.gpu)->device(), *bar.surface);
}

}  // namespace app::home
