// The status-area menu: an icon that shows the recording state at a glance
// (outline record when idle, red filled record with the elapsed time while
// recording, pause while paused, "Saving…" while a stopped recording is
// saved) and a menu that starts and stops recordings, pauses, picks what to
// record, opens the window and the projects folder, and reaches feedback,
// What's New, the update check and quit.
//
// `MenuBar` lives in the application object on the main thread. It keeps the
// last state it showed, so unchanged ticks cost nothing, and posts changes to
// the platform menu's own thread. Menu actions arrive on that thread and only
// queue a command. Without a status-area host nothing is shown (one line on
// standard error says so) while the state is still tracked.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status_menu.h"

namespace app::menubar {

// What a menu item asks for; the shell turns it into its command.
enum class Action {
    ToggleRecording,
    RecordDisplay,
    RecordWindow,
    RecordArea,
    TogglePause,
    ShowWindow,
    OpenFolder,
    SendFeedback,
    ShowWhatsNew,
    CheckUpdates,
    Quit,
};

struct MenuState {
    std::string elapsed;  // "05:07", "1:05:07", the countdown's "3", or empty
    bool busy = false;    // starting, running or paused
    bool paused = false;
    bool saving = false;
    bool operator==(const MenuState&) const = default;
};

// Index of each item in the menu (the view's items).
enum Item : std::size_t {
    kToggle = 0,
    kRecordDisplay,
    kRecordWindow,
    kRecordArea,
    kPause,
    kSeparator1,
    kShowWindow,
    kOpenFolder,
    kSendFeedback,
    kWhatsNew,
    kCheckUpdates,
    kSeparator2,
    kHotkeyLine,
    kQuit,
    kItemCount,
};

// "No global shortcut", "Global shortcut: {label}" or "Global shortcut {label} unavailable".
std::string hotkey_line(std::string_view label, bool registered);

// The menu as first built: idle, with the initial shortcut line.
platform::StatusView initial_view();

class MenuBar {
public:
    // Shows `menu` (none: nothing is shown) in the idle state.
    explicit MenuBar(std::unique_ptr<platform::StatusMenu> menu);

    // Builds the platform menu; `on_action` runs on the menu's thread. When
    // it cannot be shown, writes one "vellamor: " line to `diag`.
    static MenuBar create(std::function<void(Action)> on_action, std::FILE* diag = stderr);

    // Brings titles, enabled and hidden flags, icon and text in line with `state`.
    void update(const MenuState& state);
    // Sets the shortcut line.
    void set_hotkey(std::string_view label, bool registered);

    const platform::StatusView& view() const { return view_; }
    const std::optional<MenuState>& last() const { return last_; }
    bool shown() const { return menu_ && menu_->has_host(); }

private:
    void post();

    std::optional<MenuState> last_;
    platform::StatusView view_;
    std::unique_ptr<platform::StatusMenu> menu_;
};

}  // namespace app::menubar
