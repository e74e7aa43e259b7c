// An icon with a menu in the desktop's status area (the panel's tray): a
// StatusNotifierItem through libayatana-appindicator3, which a panel shows
// when it runs a StatusNotifierWatcher (or, without one, an XEmbed tray).
//
// GTK is used only on the menu's own thread, which runs a GLib main loop;
// `show` may be called from any thread and is carried out on that loop.
// Menu actions call back on the menu thread and should only queue a command.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The icons we draw ourselves.
enum class StatusIcon {
    Idle,       // an outline record circle
    Recording,  // a red filled record circle
    Paused,     // a pause symbol
};

struct StatusItem {
    int action = -1;  // passed to the action callback; -1 for a line without action
    std::string title;
    bool enabled = true;
    bool visible = true;
    bool separator = false;
    bool operator==(const StatusItem&) const = default;
};

// Everything shown: the icon, the text beside it and the menu's items. The
// items keep their number and order from the first view on.
struct StatusView {
    StatusIcon icon = StatusIcon::Idle;
    std::string label;
    std::vector<StatusItem> items;
    bool operator==(const StatusView&) const = default;
};

class StatusMenu {
public:
    virtual ~StatusMenu() = default;
    // Replaces what is shown.
    virtual void show(StatusView view) = 0;
    // Whether a status-area host was there at start (a StatusNotifierWatcher
    // on the session bus or an XEmbed tray on the display). Without one the
    // menu exists but nobody shows it.
    virtual bool has_host() const = 0;
};

// Starts the menu thread with `view`; `on_action` gets the action of a chosen
// item. Fails with a reason when GTK cannot open the display.
std::expected<std::unique_ptr<StatusMenu>, std::string> appindicator_menu(StatusView view,
                                                                         std::function<void(int action)> on_action);

// The SVG text of our icon files (also used by tests).
std::string status_icon_svg(StatusIcon icon);

}  // namespace platform
