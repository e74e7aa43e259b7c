/*
 * Draws the project rows, the popup around them and the title strip's buttons, and turns clicks
 * into a path or an action for the shell. Chrome::title_left opens its popup through menu_button,
 * recents fills it and recent_list draws the rows; a clicked path travels back up that chain and
 * becomes HomeAction::Open. The file choosers go another way: desk() runs them on a detached
 * thread that pushes Cmd::Open once a choice is made, so drawing does not wait for them. Tooltips,
 * rectangles and context menus act on ImGui's last item and must stay directly behind their
 * widget.
 */
#include "app/home/recent.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/desktop/desktop.h"
#include "app/desktop/hotkey.h"
#include "app/home/settings_panel.h"
#include "app/kit/color.h"
#include "app/kit/context.h"
#include "app/kit/popup.h"
#include "app/kit/widgets.h"
#include "app/shell/queue.h"
#include "app/shell/theme.h"
#include "project/package.h"

namespace app::home {

namespace fs = std::filesystem;
using widgets::opaque;
using widgets::pick;
using widgets::Rgba;

namespace {

// Colours of the list (premultiplied).
Rgba title_color() { return pick(opaque(236, 236, 238), opaque(29, 29, 31)); }
Rgba subtitle_color() { return pick(opaque(152, 152, 157), opaque(134, 134, 139)); }
Rgba hover_color() { return pick(widgets::white_alpha(16), widgets::black_alpha(12)); }
Rgba open_color() { return pick(widgets::white_alpha(30), widgets::black_alpha(24)); }
Rgba placeholder_color() { return pick(opaque(58, 58, 60), opaque(255, 255, 255)); }

// The thumbnail box sets this height: 5 points above it, 36 for the picture and 5 below make 46.
constexpr float kRowHeight = 46;

// Runs a chooser on a thread of its own; a failure to start one is dropped.
void detached(std::function<void()> f) {
    // The try covers only the launch, where std::thread throws system_error if no thread can be
    // created. f runs outside it and has to deal with its own exceptions.
    try {
        std::thread(std::move(f)).detach();
    } catch (const std::system_error&) {
    }
}

// Refers to the item submitted last, so call it right after the widget it explains. The copy
// supplies the terminating null that a string_view need not have.
void tooltip(std::string_view text) {
    if (ImGui::IsItemHovered()) {
        const std::string t(text);
        widgets::show_tooltip(t.c_str());
    }
}

// Two strokes meet 13 points left of the right edge and reach 4 to each side, so the mark covers
// max.x - 17 to max.x - 9. A label needs trailing spaces to keep its text out of that strip.
void chevron(ImVec2 min, ImVec2 max) {
    const float x0 = max.x - 13, y0 = (min.y + max.y) * 0.5f + 1;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 col = widgets::draw_color(subtitle_color());
    dl->AddLine({x0 - 4, y0 - 2.5f}, {x0, y0}, col, 1.5f);
    dl->AddLine({x0, y0}, {x0 + 4, y0 - 2.5f}, col, 1.5f);
}

const char* kVideoPatterns[] = {"*.mp4", "*.mov", "*.m4v", "*.webm", "*.avi", "*.mkv"};

}  // namespace

std::string length_text(double duration_ms) {
    double s = duration_ms / 1000;
    if (!std::isfinite(s) || s < 0) s = 0;
    // Working in whole tenths lets a rounded-up second carry into the minutes. For 75,300 ms this
    // gives 753 tenths, 1 minute and (753 - 600) / 10 = 15.3 seconds; the zero-padded width of 4
    // turns 5 seconds into "05.0".
    const double tenths = std::round(s * 10);
    const double minutes = std::floor(tenths / 600);
    const double rest = (tenths - minutes * 600) / 10;
    return fmt::format("{:.0f}:{:04.1f}", minutes, rest);
}

std::string age_text(FileTime modified, FileTime now) {
    if (later(modified, now)) return "just now";
    // The nanosecond difference may be negative and then corrects the whole seconds: from 39.5 s
    // to 100.0 s it is 61 - 0.5 = 60.5, so "1 min ago". The integer casts below drop fractions, so
    // 7,199 s still reads "1 h ago".
    const double age = double(now.sec - modified.sec) + double(now.nsec - modified.nsec) / 1e9;
    if (age < 60) return "just now";
    if (age < 3600) return fmt::format("{} min ago", int64_t(age / 60));
    if (age < 86400) return fmt::format("{} h ago", int64_t(age / 3600));
    return fmt::format("{} days ago", int64_t(age / 86400));
}

FileTime now_file_time() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return {int64_t(ts.tv_sec), int64_t(ts.tv_nsec)};
}

// The static is built on the first call and handed out by reference, so a member replaced by one
// caller stays replaced for later ones.
Desk& desk() {
    static Desk d{
        [](const fs::path& start) {
            // start is copied into the inner lambda because the thread outlives this call and its
            // reference parameter. Without a choice nothing is queued.
            detached([start] {
                if (auto p = desktop::choose_folder("Open a recording", start)) push(Cmd::Open{*p});
            });
        },
        [](const fs::path& start) {
            detached([start] {
                std::vector<std::string> patterns(std::begin(kVideoPatterns), std::end(kVideoPatterns));
                if (auto p = desktop::choose_file("Import a video", "Video", patterns, start)) push(Cmd::Open{*p});
            });
        },
        [](const fs::path& folder) { desktop::open_folder(folder); },
        [](const fs::path& item) { desktop::reveal(item); },
        [] { return Devices::load(); },
    };
    return d;
}

std::optional<fs::path> recent_list(std::span<const ProjectEntry> entries, Thumbs& thumbs,
                                    const std::optional<fs::path>& open, float width, size_t max) {
    if (entries.empty()) {
        widgets::caption("Nothing recorded yet.");
        return std::nullopt;
    }
    std::optional<fs::path> result;
    // Read once, so the ages of one frame's rows are measured from the same instant.
    const FileTime now = now_file_time();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (size_t i = 0; i < entries.size() && i < max; ++i) {
        const ProjectEntry& e = entries[i];
        // Compares the paths component by component as written, without asking the file system; a
        // link and its target count as different projects.
        const bool is_open = open && std::equal(e.path.begin(), e.path.end(), open->begin(), open->end());
        // The rows share the ids ##row and ##context; the path on the ID stack keeps them apart,
        // even for entries with equal names.
        ImGui::PushID(e.path.c_str());
        const ImVec2 min = ImGui::GetCursorScreenPos();
        const ImVec2 max_pt(min.x + width, min.y + kRowHeight);
        // This button takes the clicks and moves the layout on by one row. The picture and texts
        // are painted through the draw list, which submits no item, so the context menu further
        // down still attaches to this button.
        const bool clicked = ImGui::InvisibleButton("##row", {width, kRowHeight});
        const bool hovered = ImGui::IsItemHovered();
        if (hovered || is_open) dl->AddRectFilled(min, max_pt, widgets::draw_color(is_open ? open_color() : hover_color()), 6);
        const ImVec2 box(min.x + 4, min.y + 5);
        const ImVec2 box_max(box.x + 58, box.y + 36);
        // Painted first, so it stays visible when thumbs has no texture to put over it.
        dl->AddRectFilled(box, box_max, widgets::draw_color(placeholder_color()), 4);
        // An interrupted recording is finished only by opening it, not by its thumbnail.
        if (!e.interrupted)
            if (auto tex = thumbs.get(e.path)) dl->AddImage(*tex, box, box_max);
        // Long texts are cut 2 points inside the row instead of running out of it.
        const ImVec4 clip(min.x + 2, min.y + 2, max_pt.x - 2, max_pt.y - 2);
        {
            theme::FontScope font(theme::semibold(12.5f));
            dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), {min.x + 72, min.y + 7},
                        widgets::draw_color(title_color()), e.name.c_str(), nullptr, 0, &clip);
        }
        {
            theme::FontScope font(theme::FontChoice{theme::Family::Regular, 11});
            const std::string sub = fmt::format("{}  \u00b7  {}", e.interrupted ? kInterrupted : length_text(e.length_ms),
                                                age_text(e.modified, now));
            dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), {min.x + 72, min.y + 25},
                        widgets::draw_color(subtitle_color()), sub.c_str(), nullptr, 0, &clip);
        }
        widgets::report("recent", e.name, min, max_pt, !is_open, is_open);
        if (clicked && !is_open) result = e.path;
        if (widgets::begin_popup_context_item("##context")) {
            // An empty std::function throws when called, hence the test before a desk() member is
            // used.
            if (ImGui::MenuItem("Show in File Manager") && desk().reveal) desk().reveal(e.path);
            ImGui::EndPopup();
        }
        ImGui::PopID();
    }
    return result;
}

std::optional<fs::path> recents(std::span<const ProjectEntry> entries, Thumbs& thumbs,
                                const std::optional<fs::path>& open, const fs::path& projects_dir) {
    // A zero-height item that holds the popup at the rows' width of 340 even when the list is just
    // a caption.
    ImGui::Dummy({340, 0});
    {
        theme::FontScope font(theme::semibold(12));
        ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(subtitle_color()));
        ImGui::TextUnformatted("Recent recordings");
        ImGui::PopStyleColor();
    }
    auto chosen = recent_list(entries, thumbs, open, 340, 10);
    ImGui::Separator();
    if (ImGui::Button("Open\u2026")) {
        // No path is returned for this button: the popup closes at once and the choice arrives
        // later through the queue.
        if (desk().open_package) desk().open_package(projects_dir);
        ImGui::CloseCurrentPopup();
        return std::nullopt;
    }
    if (ImGui::Button("Import video\u2026")) {
        if (desk().import_video) desk().import_video(projects_dir);
        ImGui::CloseCurrentPopup();
        return std::nullopt;
    }
    tooltip("Open an MP4 or MOV as a new project, or just drag one in");
    if (ImGui::Button("Show projects folder") && desk().open_folder) desk().open_folder(projects_dir);
    return chosen;
}

bool menu_button(std::string_view label, std::string_view popup_id, std::optional<theme::FontChoice> font) {
    const std::string text(label);
    const std::string id(popup_id);
    {
        // The scope ends with this block, so the popup below is not drawn in the label's font.
        // Without a font the optional stays empty and the current one is kept.
        std::optional<theme::FontScope> scope;
        if (font) scope.emplace(*font);
        if (ImGui::Button(text.c_str())) ImGui::OpenPopup(id.c_str());
    }
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    chevron(min, max);
    widgets::report("menu", label, min, max);
    // Applies to the next window begun, so it has to precede begin_popup; the popup then hangs 2
    // points under the button, aligned with its left edge.
    ImGui::SetNextWindowPos({min.x, max.y + 2});
    return widgets::begin_popup(id.c_str());
}

std::string record_shortcut_label(const Settings& settings) {
    return settings.hotkeys.record ? hotkey::label(*settings.hotkeys.record) : std::string();
}

void Chrome::title_left(std::string_view title, const std::optional<fs::path>& open) {
    if (open) {
        if (ImGui::Button("\u2039 Back")) action = HomeAction::CloseProject{};
        tooltip("Close this recording and set up a new one");
        ImGui::SameLine(0, 8);
    }
    const fs::path dir = settings.projects_dir ? *settings.projects_dir : project::projects_dir();
    // The six trailing spaces leave room for the chevron that menu_button draws over the label's
    // right end.
    const bool open_menu = menu_button(fmt::format("{}      ", title), "recent-recordings", theme::semibold(13));
    if (!open_menu && ImGui::IsItemHovered()) widgets::show_tooltip("Recent recordings");
    if (open_menu) {
        // A path comes back only on the frame of the click. EndPopup is still due after
        // CloseCurrentPopup, because the popup was begun in this frame.
        if (auto p = recents(projects, thumbs, open, dir)) {
            action = HomeAction::Open{*p};
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
}

void Chrome::record_controls() {
    // No phone or tablet can be attached for recording here: settings that
    // still name one record the display.
    if (settings.source == SourceKind::Device) settings.source = SourceKind::Display;
    const std::string_view names[] = {"Display", "Window", "Area"};
    const SourceKind kinds[] = {SourceKind::Display, SourceKind::Window, SourceKind::Area};
    // The cast relies on Display, Window and Area having the values 0, 1 and 2 in the order of
    // names; the reset of Device above keeps the index inside the array.
    const bool open_menu = menu_button(fmt::format("{}      ", names[size_t(settings.source)]), "what-to-record");
    if (!open_menu) tooltip("What to record");
    if (open_menu) {
        for (size_t i = 0; i < std::size(kinds); ++i) {
            const std::string n(names[i]);
            // A Selectable closes its popup when clicked, while the checkboxes below leave it open
            // so several can be switched in one visit.
            if (ImGui::Selectable(n.c_str(), settings.source == kinds[i])) settings.source = kinds[i];
        }
        ImGui::Separator();
        ImGui::Checkbox("System audio", &settings.system_audio);
        ImGui::Checkbox("Microphone", &settings.mic);
        ImGui::Checkbox("Camera", &settings.camera);
        ImGui::Separator();
        if (ImGui::Button("More options\u2026")) {
            action = HomeAction::CloseProject{};
            ImGui::CloseCurrentPopup();
        }
        tooltip("Close this recording and show every recording option");
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    {
        theme::FontScope font(theme::semibold(13));
        ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(opaque(255, 69, 58)));
        const bool clicked = ImGui::Button("\u25cf  Record");
        ImGui::PopStyleColor();
        widgets::report("record", "Record", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        if (clicked) action = HomeAction::Record{};
    }
    tooltip(fmt::format("{}  ({})", source_summary(settings, devices), record_shortcut_label(settings)));
}

}  // namespace app::home
