/*
 * Lists other applications' windows per display and lets the user choose, resize, raise or ignore
 * one on an overlay. open_window_picker resets the shared app.pick state, opens the overlays and
 * fills pick.windows; draw_windows then draws from that list and writes the choice back.
 * list_windows reads the live window list and hands plain data to pick_windows, which filters it,
 * converts it to points and orders it. List refreshes and mode changes wait in local flags until
 * the end of a drawing pass, because they replace or drop the list being drawn. finish_window
 * closes the overlays and queues the next command.
 */
#include "app/home/window_picker.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "app/home/device_lists.h"
#include "app/home/size_controls.h"
#include "app/kit/context.h"
#include "app/kit/popup.h"
#include "app/kit/widgets.h"
#include "app/shell/app.h"
#include "app/shell/theme.h"
#include "app/shell/window.h"
#include "capture/winsize.h"
#include "platform/screen.h"

namespace app::home {

namespace {

constexpr ImU32 kDim = IM_COL32(0, 0, 0, 110);
constexpr float kCardWidth = 340, kCardHeight = 150;
constexpr float kEmptyWidth = 320, kEmptyHeight = 90;
constexpr const char* kHint = "Click a window to choose it  ·  Right-click for more  ·  Esc to cancel";

std::mutex g_ignored_mu;
// None until the first ignore() and again after reset_ignored(); is_ignored() then answers false
// for each id.
std::optional<std::set<uint32_t>> g_ignored;

// The false turns key repeat off, so holding Enter or Escape counts once.
bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

// Disjoint inputs collapse to zero size instead of turning inside out: 0 to 10 against 20 to 30
// gives min 20 and max 10, and max is raised to 20.
PickRect intersect(const PickRect& a, const PickRect& b) {
    PickRect r{ImVec2(std::max(a.min.x, b.min.x), std::max(a.min.y, b.min.y)),
               ImVec2(std::min(a.max.x, b.max.x), std::min(a.max.y, b.max.y))};
    if (r.max.x < r.min.x) r.max.x = r.min.x;
    if (r.max.y < r.min.y) r.max.y = r.min.y;
    return r;
}

// The first n characters (code points) of a UTF-8 text.
std::string first_chars(const std::string& s, size_t n) {
    size_t count = 0, i = 0;
    while (i < s.size()) {
        // Bytes of the form 10xxxxxx continue a character; other bytes start one. Stopping at a
        // start byte keeps characters whole: for "aéb" and n = 2 the scan ends at byte 3, after
        // both bytes of é.
        if ((uint8_t(s[i]) & 0xC0) != 0x80) {
            if (count == n) break;
            ++count;
        }
        ++i;
    }
    return s.substr(0, i);
}

// A size as plain decimal numbers, without a fractional part when whole.
std::string number(double v) {
    if (std::isfinite(v) && v == std::floor(v)) return fmt::format("{}", static_cast<long long>(v));
    return fmt::format("{}", v);
}

std::string error_text(const util::Error& e) { return e.joined(); }

struct DisplayFrames {
    std::vector<platform::screen::Monitor> monitors;
    std::optional<platform::screen::Monitor> find(uint32_t id) const {
        if (id == 0) return platform::screen::main_monitor(monitors);
        for (const auto& m : monitors)
            if (m.id == id) return m;
        return std::nullopt;
    }
};

float overlay_scale(App& app) {
    if (Win* w = app.current_window(); w && w->overlay) return w->scale;
    if (!app.overlays.empty()) return app.overlays.front()->scale;
    return 1;
}

std::vector<uint32_t> overlay_displays(const App& app) {
    std::vector<uint32_t> ids;
    for (const auto& [id, box] : app.pick.displays) ids.push_back(id);
    return ids;
}

// The dark rounded cards the picker lays over a display (the chosen window's
// card, the note when there is nothing to pick); end_card closes one.
void begin_card(const char* id, ImVec2 at, ImVec2 size, ImGuiWindowFlags extra) {
    // Position, size and style have to be set before Begin. The one colour and three style
    // variables pushed here are popped by end_card, so the counts in both functions must change
    // together.
    ImGui::SetNextWindowPos(at);
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 220));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 14));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin(id, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings | extra);
}

void end_card() {
    ImGui::End();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
}

}  // namespace

std::vector<PickWindow> pick_windows(const std::vector<capture::screen::WindowInfo>& all,
                                     const std::vector<std::pair<double, double>>& display_sizes,
                                     const std::vector<uint32_t>& front_to_back, int32_t own_pid, uint32_t display,
                                     const platform::x11win::Box& frame, float scale) {
    // A zero or negative scale counts as 1, which keeps the divisions below meaningful.
    const float k = scale > 0 ? scale : 1;
    const PickRect screen{ImVec2(0, 0), ImVec2(float(frame.width) / k, float(frame.height) / k)};
    struct Keyed {
        size_t key;
        PickWindow w;
    };
    std::vector<Keyed> keyed;
    for (size_t i = 0; i < all.size(); ++i) {
        const auto& info = all[i];
        // An own_pid of 0 turns this filter off, and windows without a known owner are kept.
        if (info.window.app && info.window.app->pid == own_pid && own_pid != 0) continue;
        const auto& f = info.window.frame;
        PickWindow w;
        w.app = info.app;
        w.title = info.title;
        w.display = display;
        // Root pixels become points relative to the display: with the display at x 1920, scale 2
        // and an 800-pixel window at x 2120, the rect runs from 100 to 500.
        w.rect = PickRect{ImVec2(float(f.x - frame.x) / k, float(f.y - frame.y) / k),
                          ImVec2(float(f.x - frame.x + f.width) / k, float(f.y - frame.y + f.height) / k)};
        const PickRect part = intersect(w.rect, screen);
        // Only the part on this display is measured, while w.rect keeps the full frame. A window
        // with just 30 points showing here is skipped, yet may be listed for the neighbouring
        // display.
        if (part.width() < 40 || part.height() < 40) continue;
        w.entry.label = info.title.empty() ? info.app : info.app.empty() ? info.title : info.app + " — " + info.title;
        w.entry.width = info.width;
        w.entry.height = info.height;
        // display_sizes runs parallel to `all`, so it is indexed by i and not by the number of
        // windows kept so far.
        if (i < display_sizes.size()) {
            w.entry.display_width = display_sizes[i].first;
            w.entry.display_height = display_sizes[i].second;
        }
        w.entry.id = info.id;
        const auto at = std::find(front_to_back.begin(), front_to_back.end(), info.id);
        // A window missing from front_to_back gets the largest key and sorts behind the known
        // ones; the stable sort keeps such windows in the order of `all`.
        const size_t key = at == front_to_back.end() ? std::numeric_limits<size_t>::max()
                                                     : size_t(at - front_to_back.begin());
        keyed.push_back({key, std::move(w)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    std::vector<PickWindow> out;
    out.reserve(keyed.size());
    for (auto& k2 : keyed) out.push_back(std::move(k2.w));
    return out;
}

std::vector<PickWindow> list_windows(uint32_t display, float scale) {
    auto content = platform::screen::content();
    if (!content) return {};
    DisplayFrames frames{content->monitors};
    const auto monitor = frames.find(display);
    if (!monitor) return {};
    const auto infos = capture::screen::windows_of(*content);
    std::vector<std::pair<double, double>> sizes;
    for (const auto& info : infos) {
        // One size is pushed for each window, even when no display is found, because pick_windows
        // matches sizes to windows by index. Skipping one would shift the sizes of all later
        // windows.
        const auto m = info.display ? info.display : platform::screen::main_monitor(content->monitors);
        if (m) sizes.emplace_back(m->frame.width, m->frame.height);
        else sizes.emplace_back(std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
    }
    std::vector<uint32_t> order;
    for (const auto& w : content->windows)
        if (w.on_screen) order.push_back(w.id);
    const platform::x11win::Box box{int(monitor->frame.x), int(monitor->frame.y), int(monitor->frame.width),
                                    int(monitor->frame.height)};
    return pick_windows(infos, sizes, order, int32_t(getpid()), monitor->id, box, scale);
}

// A window that straddles two displays can appear twice, with the same id but another display and
// rect, so a lookup must compare both id and display.
std::vector<PickWindow> list_all_windows(const std::vector<uint32_t>& displays, float scale) {
    std::vector<PickWindow> out;
    for (uint32_t d : displays) {
        auto list = list_windows(d, scale);
        out.insert(out.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    }
    return out;
}

bool is_ignored(uint32_t id) {
    std::lock_guard lock(g_ignored_mu);
    return g_ignored && g_ignored->contains(id);
}

void ignore(uint32_t id) {
    std::lock_guard lock(g_ignored_mu);
    if (!g_ignored) g_ignored.emplace();
    g_ignored->insert(id);
}

void reset_ignored() {
    std::lock_guard lock(g_ignored_mu);
    g_ignored.reset();
}

std::optional<uint32_t> hovered_window(const std::vector<PickWindow>& windows, uint32_t display,
                                       std::optional<ImVec2> p) {
    if (!p) return std::nullopt;
    // The list runs front to back, so the first hit is the topmost window. Ignored windows are
    // skipped here and not removed from the list, so ignoring or resetting takes effect without a
    // new listing.
    for (const auto& w : windows)
        if (w.display == display && !is_ignored(w.entry.id) && w.rect.contains(*p)) return w.entry.id;
    return std::nullopt;
}

ImVec2 card_origin(const PickRect& frame, const PickRect& bounds, ImVec2 card) {
    const PickRect part = intersect(frame, bounds);
    float x = (part.min.x + part.max.x) / 2 - card.x / 2;
    float y = (part.min.y + part.max.y) / 2 - card.y / 2;
    // The left and top limits are applied last and win when the card does not fit. With bounds 0
    // to 1920 and a frame from 1800 to 1920, a 340-wide card centres at 1690 and the right limit,
    // 1920 - 12 - 340, moves it to 1568.
    x = std::min(x, bounds.max.x - 12 - card.x);
    x = std::max(x, bounds.min.x + 12);
    y = std::min(y, bounds.max.y - 12 - card.y);
    y = std::max(y, bounds.min.y + 40);
    return ImVec2(x, y);
}

std::optional<std::string> resize_note(double width, double height, uint32_t want_w, uint32_t want_h) {
    // Compared rounded but shown unrounded: 800.4 matches a request for 800, while 800.6 rounds to
    // 801 and is reported as 800.6.
    if (std::lround(width) == long(want_w) && std::lround(height) == long(want_h)) return std::nullopt;
    return "The app limited the window to " + number(width) + " × " + number(height);
}

WindowControl& window_control() {
    static WindowControl control{
        [](uint32_t id, double width, double height) -> util::Result<std::pair<double, double>> {
            auto got = TRY(capture::winsize::resize(id, width, height));
            return std::pair{got.width, got.height};
        },
        [](uint32_t id) { return capture::winsize::raise(id); }};
    return control;
}

void open_window_picker(App& app, bool record) {
    const uint32_t display = display_under_pointer();
    AreaPick& pick = app.pick;
    pick.chosen.reset();
    pick.menu_target.reset();
    pick.rect.reset();
    pick.drag.reset();
    pick.display = display;
    pick.record = record;
    pick.done = false;
    // The list must exist, even if empty, before an overlay is drawn, since draw_windows
    // dereferences it unchecked. It is filled after open_overlays because the display ids and the
    // scale are read from app.pick.displays and app.overlays.
    pick.windows.emplace();
    open_overlays(app, display);
    pick.windows = list_all_windows(overlay_displays(app), overlay_scale(app));
}

void finish_window(App& app, std::optional<uint32_t> window) {
    AreaPick& pick = app.pick;
    pick.done = true;
    // Drops the list that draw_windows holds references into, so its caller must not touch the
    // list or its target afterwards.
    pick.windows.reset();
    close_overlays(app);
    Settings& s = app.settings;
    if (window) {
        s.source = SourceKind::Window;
        s.window = *window;
        s.window_label.reset();
        app.save_settings();
        app.devices = Devices::load();
        if (pick.record) push(Cmd::ToggleRecording{});
        else push(Cmd::ShowWindow{});
    } else if (!(pick.record && s.source == SourceKind::Display)) {
        push(Cmd::ShowWindow{});
    }
}

// Draws one display's pass: hit test, dimming, outlines, target card, menu, empty note, then the
// outcome. When several outcomes fall on one pass, adjusting the area comes first, then the whole
// display, then a pick, then Escape.
void draw_windows(App& app, uint32_t display, const PickRect& r) {
    AreaPick& pick = app.pick;
    ImDrawList* dl = ImGui::GetWindowDrawList();

    ImGui::SetCursorScreenPos(r.min);
    ImGui::InvisibleButton("##windows", ImVec2(r.width(), r.height()),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const bool over = ImGui::IsItemHovered();
    std::optional<ImVec2> pointer;
    if (ImGui::IsMousePosValid()) pointer = ImGui::GetIO().MousePos;

    const std::vector<PickWindow>& all = *pick.windows;
    // The hovered window follows the pointer also over the card (a window of
    // its own in the GUI), so the target does not drop while the pointer
    // crosses it; clicks count on the overlay's widget only.
    if (pointer && !r.contains(*pointer)) pointer.reset();
    const std::optional<uint32_t> hovered = hovered_window(all, display, pointer);
    // The menu's target is fixed at the press while the popup opens at the release, so moving in
    // between does not change it. A left click on no window stores none and so clears the choice.
    if (over && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) pick.menu_target = hovered;
    if (over && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        pick.chosen = hovered;
        app.redraw_all();
    }

    // A chosen window stays the target while the pointer moves on; hovering counts only when
    // nothing is chosen.
    const std::optional<uint32_t> target_id = pick.chosen ? pick.chosen : hovered;
    const PickWindow* target = nullptr;
    for (const auto& w : all)
        if (target_id && w.display == display && w.entry.id == *target_id) target = &w;

    // Dimming around the target, outlines back to front, then the target.
    if (target) {
        // Four strips that do not overlap, as translucent black laid twice would look darker: full
        // width above and below, then left and right at the target's height. Clipping to the
        // overlay first keeps each strip from running backwards when the window hangs off an edge.
        const PickRect t = intersect(target->rect, r);
        dl->AddRectFilled(r.min, ImVec2(r.max.x, t.min.y), kDim);
        dl->AddRectFilled(ImVec2(r.min.x, t.max.y), r.max, kDim);
        dl->AddRectFilled(ImVec2(r.min.x, t.min.y), ImVec2(t.min.x, t.max.y), kDim);
        dl->AddRectFilled(ImVec2(t.max.x, t.min.y), ImVec2(r.max.x, t.max.y), kDim);
    } else {
        dl->AddRectFilled(r.min, r.max, kDim);
    }
    bool any = false;
    // Reverse order paints the frontmost outline last. `any` stays false when each window on this
    // display is ignored, which brings up the empty note below.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (it->display != display || is_ignored(it->entry.id)) continue;
        any = true;
        dl->AddRect(ImVec2(it->rect.min.x + 0.5f, it->rect.min.y + 0.5f), ImVec2(it->rect.max.x - 0.5f, it->rect.max.y - 0.5f),
                    IM_COL32(255, 255, 255, 60), 8, 0, 1);
    }

    bool refresh = false, adjust = false, whole_display = false;
    std::optional<uint32_t> picked;
    std::optional<PickRect> adjust_rect;

    if (target) {
        const uint32_t accent = theme::ACCENT.load();
        // The accent holds red in its top byte, then green and blue; the low byte is not used.
        // 0x3478F6FF would give 52, 120 and 246.
        const int ar = int((accent >> 24) & 0xFF), ag = int((accent >> 16) & 0xFF), ab = int((accent >> 8) & 0xFF);
        dl->AddRectFilled(target->rect.min, target->rect.max, IM_COL32(ar, ag, ab, 31), 8);
        dl->AddRect(ImVec2(target->rect.min.x + 1.5f, target->rect.min.y + 1.5f),
                    ImVec2(target->rect.max.x - 1.5f, target->rect.max.y - 1.5f), IM_COL32(ar, ag, ab, 255), 8, 0, 3);

        const ImVec2 at = card_origin(target->rect, r, ImVec2(kCardWidth, kCardHeight));
        begin_card("##card", at, ImVec2(kCardWidth, kCardHeight), ImGuiWindowFlags_NoScrollWithMouse);
        {
            theme::FontScope font(theme::semibold(17));
            ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32_WHITE);
            ImGui::TextUnformatted(target->app.c_str());
            ImGui::PopStyleColor();
        }
        if (!target->title.empty()) {
            theme::FontScope font(theme::FontChoice{theme::Family::Regular, 12});
            ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 255, 255, 170));
            ImGui::TextUnformatted(first_chars(target->title, 48).c_str());
            ImGui::PopStyleColor();
        }
        ImGui::Dummy(ImVec2(0, 4));
        // The other application may settle on a different size, so the note is built from the size
        // reported back. The list is reread after a failure too.
        if (auto want = window_size_row(app.settings, target->entry)) {
            auto got = window_control().resize(target->entry.id, double((*want)[0]), double((*want)[1]));
            if (!got) set_resize_note(error_text(got.error()));
            else set_resize_note(resize_note(got->first, got->second, (*want)[0], (*want)[1]));
            refresh = true;
        }
        ImGui::Dummy(ImVec2(0, 6));
        {
            const float top = ImGui::GetCursorScreenPos().y;
            const float left = ImGui::GetCursorScreenPos().x;
            widgets::detail::push_row(widgets::detail::RowLayout{left, left + kCardWidth - 28, top, 26});
            // Placed from the right: the plain button first, then the primary one to its left.
            const char* adjust_text = "Adjust area";
            const ImVec2 pad = ImGui::GetStyle().FramePadding;
            // place() needs the size before the button is drawn, so it is worked out as ImGui
            // does: text width plus padding on both sides.
            const ImVec2 size(ImGui::CalcTextSize(adjust_text).x + pad.x * 2, 26);
            widgets::place(size);
            if (ImGui::Button(adjust_text, size)) {
                adjust = true;
                adjust_rect = intersect(target->rect, r);
            }
            if (ImGui::IsItemHovered()) widgets::show_tooltip("Record a region starting from this window's frame");
            if (widgets::primary(pick.record ? "Record window" : "Use window")) picked = target->entry.id;
            widgets::detail::pop_row();
            // Placing the buttons from the right moved the cursor, so it is put back at the left
            // edge below the row. The empty Dummy submits an item there, which lets ImGui count
            // the move in the content size.
            ImGui::SetCursorScreenPos(ImVec2(left, top + 26));
            ImGui::Dummy(ImVec2(0, 0));
        }
        end_card();
    }

    // The right-click menu of the overlay.
    if (over && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) ImGui::OpenPopup("##menu");
    if (widgets::begin_popup("##menu")) {
        if (!pick.menu_target) {
            ImGui::CloseCurrentPopup();
        } else {
            const uint32_t id = *pick.menu_target;
            if (ImGui::MenuItem("Bring to front")) {
                if (auto st = window_control().raise(id); !st) set_resize_note(error_text(st.error()));
                refresh = true;
            }
            if (ImGui::MenuItem("Ignore this window")) {
                // The choice has to go as well: the target lookup above does not check for ignored
                // windows, so the card would stay up.
                ignore(id);
                if (pick.chosen == id) pick.chosen.reset();
            }
            if (ImGui::MenuItem("Reset ignored windows")) reset_ignored();
        }
        ImGui::EndPopup();
    }

    if (!any) {
        const ImVec2 c((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
        begin_card("##empty", ImVec2(c.x - kEmptyWidth / 2, c.y - kEmptyHeight / 2), ImVec2(kEmptyWidth, kEmptyHeight), 0);
        {
            theme::FontScope font(theme::semibold(16));
            ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32_WHITE);
            ImGui::TextUnformatted("No windows to select");
            ImGui::PopStyleColor();
        }
        ImGui::Dummy(ImVec2(0, 4));
        if (ImGui::Button("Record entire display")) whole_display = true;
        end_card();
    }

    hint_pill(r, kHint);

    // Enter takes the target, which may be a window that is only hovered.
    if (key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter))
        if (target) picked = target->entry.id;
    const bool escape = key_pressed(ImGuiKey_Escape);

    // Replaced only now because `all` and `target` point into the old list.
    if (refresh && pick.windows) pick.windows = list_all_windows(overlay_displays(app), overlay_scale(app));
    if (adjust) {
        // Without the window list, the overlays stay open and go on as an area pick that starts
        // from the window's clipped frame.
        pick.windows.reset();
        pick.chosen.reset();
        pick.menu_target.reset();
        pick.display = display;
        pick.rect = adjust_rect;
        app.redraw_all();
    } else if (whole_display) {
        // Set before finish_window, which reads the source: for a display recording it does not
        // bring the main window back, and the recording is started here instead.
        app.settings.source = SourceKind::Display;
        app.settings.display = display;
        finish_window(app, std::nullopt);
        if (pick.record) push(Cmd::ToggleRecording{});
    } else if (picked || escape) {
        finish_window(app, picked);
    }
}

}  // namespace app::home
