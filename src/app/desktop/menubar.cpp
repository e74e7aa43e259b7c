/*
 * Keeps a model of the status menu and hands the whole view to the platform menu when something in
 * it changes. update derives titles, flags, icon and text from the recording state, while
 * set_hotkey changes only the shortcut line; both end in post. Items are found by their fixed
 * position, and clicks come back as the numeric value of an Action.
 */
#include "app/desktop/menubar.h"

#include <fmt/format.h>

namespace app::menubar {

namespace {

// The item's id is the action's number, which the handler in create casts back to an Action.
platform::StatusItem item(std::string title, Action action) {
    return {static_cast<int>(action), std::move(title), true, true, false};
}

platform::StatusItem separator() {
    platform::StatusItem s;
    s.separator = true;
    return s;
}

}  // namespace

std::string hotkey_line(std::string_view label, bool registered) {
    if (label.empty()) return "No global shortcut";
    if (registered) return fmt::format("Global shortcut: {}", label);
    return fmt::format("Global shortcut {} unavailable", label);
}

// The order must match the Item enum, separators included, because update and set_hotkey reach
// items by index.
platform::StatusView initial_view() {
    platform::StatusView v;
    v.items = {
        item("Start Recording", Action::ToggleRecording),
        item("Record Display", Action::RecordDisplay),
        item("Record Window\u2026", Action::RecordWindow),
        item("Record Area\u2026", Action::RecordArea),
        {static_cast<int>(Action::TogglePause), "Pause", false, true, false},
        separator(),
        item("Show Vellamor", Action::ShowWindow),
        item("Open Projects Folder", Action::OpenFolder),
        item("Send Feedback\u2026", Action::SendFeedback),
        item("What's New\u2026", Action::ShowWhatsNew),
        item("Check for Updates\u2026", Action::CheckUpdates),
        separator(),
        {-1, "Global hotkey: Super+Alt+Shift+R", false, true, false},
        item("Quit Vellamor", Action::Quit),
    };
    return v;
}

// last_ is still empty here, so this first update is not skipped as unchanged and the idle view
// gets posted.
MenuBar::MenuBar(std::unique_ptr<platform::StatusMenu> menu) : view_(initial_view()), menu_(std::move(menu)) {
    update(MenuState{});
}

MenuBar MenuBar::create(std::function<void(Action)> on_action, std::FILE* diag) {
    auto menu = platform::appindicator_menu(initial_view(), [on_action = std::move(on_action)](int action) {
        // Ids 0 to 10 pass; the shortcut line's -1 is dropped. Quit has to stay the last Action
        // for this check to hold.
        if (action >= 0 && action <= static_cast<int>(Action::Quit)) on_action(static_cast<Action>(action));
    });
    if (!menu) {
        if (diag) std::fprintf(diag, "vellamor: %s; the status-bar menu is not shown\n", menu.error().c_str());
        return MenuBar(nullptr);
    }
    if (!(*menu)->has_host() && diag)
        std::fprintf(diag,
                     "vellamor: no status area to show the menu in (no StatusNotifierWatcher, no system tray); "
                     "use the window, the recording bar and the global shortcuts\n");
    return MenuBar(std::move(*menu));
}

void MenuBar::update(const MenuState& s) {
    // The elapsed text is part of the comparison, so going from "05:07" to "05:08" does post.
    if (last_ && *last_ == s) return;
    last_ = s;
    auto& items = view_.items;
    items[kToggle].title = s.saving ? "Saving\u2026" : s.busy ? "Stop Recording" : "Start Recording";
    items[kToggle].enabled = !s.saving;
    items[kPause].title = s.paused ? "Resume" : "Pause";
    items[kPause].enabled = s.busy;
    for (std::size_t i : {kRecordDisplay, kRecordWindow, kRecordArea}) items[i].visible = !(s.busy || s.saving);
    // The order matters: busy also covers a paused recording, so paused is tested before it, and
    // saving overrides both.
    if (s.saving) {
        view_.icon = platform::StatusIcon::Idle;
        view_.label = "Saving\u2026";
    } else if (s.paused) {
        view_.icon = platform::StatusIcon::Paused;
        view_.label = s.elapsed;
    } else if (s.busy) {
        view_.icon = platform::StatusIcon::Recording;
        view_.label = s.elapsed;
    } else {
        view_.icon = platform::StatusIcon::Idle;
        // The view persists between updates, so the last elapsed time would otherwise stay beside
        // the idle icon.
        view_.label.clear();
    }
    post();
}

void MenuBar::set_hotkey(std::string_view label, bool registered) {
    std::string line = hotkey_line(label, registered);
    if (view_.items[kHotkeyLine].title == line) return;
    view_.items[kHotkeyLine].title = std::move(line);
    post();
}

void MenuBar::post() {
    if (menu_) menu_->show(view_);
}

}  // namespace app::menubar
