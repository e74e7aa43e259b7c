// The pieces that show the project library and start a recording from a
// window's title strip: the rows of recent projects (thumbnail, name,
// length, age), the recent-recordings popup, and `Chrome`, the title
// strip's back button with its title menu and the editor's "What to record"
// menu with its record button. They act on nothing by themselves: they
// return a chosen path or leave a `HomeAction` in the `Chrome` for the shell,
// except that the record menu edits the settings in place and the file
// choosers and the file manager are reached through `desk()`. Main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/home/device_lists.h"
#include "app/home/library.h"
#include "app/home/thumbs.h"
#include "app/shell/home_action.h"
#include "app/shell/theme.h"
#include "project/settings.h"

namespace app::home {

// A recording's length: minutes, ":" and seconds with one decimal, at least
// four characters ("0:05.0", "1:15.3", "75:00.0"), rounded to tenths first
// so 59.96 s reads "1:00.0". A negative or unusable length reads "0:00.0".
std::string length_text(double duration_ms);

// The time from `modified` to `now`: "just now" (under a minute, or in the
// future), "{} min ago", "{} h ago", else "{} days ago".
std::string age_text(FileTime modified, FileTime now);

// The wall clock as a file time.
FileTime now_file_time();

// The desktop services the home views call: the file choosers (zenity,
// which blocks, so they run on a thread of their own and queue what was
// chosen to be opened), the file manager. Tests replace them.
struct Desk {
    // Asks for a package folder, starting in `start`; a choice is opened.
    std::function<void(const std::filesystem::path& start)> open_package;
    // Asks for a video file, starting in `start`; a choice is imported and opened.
    std::function<void(const std::filesystem::path& start)> import_video;
    // Creates the folder when missing and shows it in the file manager.
    std::function<void(const std::filesystem::path& folder)> open_folder;
    // Shows the item selected in the file manager.
    std::function<void(const std::filesystem::path& item)> reveal;
    // Lists what can be recorded (the refresh buttons).
    std::function<Devices()> load_devices;
};
Desk& desk();

// Rows of the first `max` entries, `width` points wide and 46 high: the
// thumbnail, the name, "{length}  ·  {age}" ("Interrupted recording" in
// place of the length for an interrupted one, which gets no thumbnail). A click on a row that is not
// the open project returns its path; a right click offers "Show in File
// Manager". With no entries, the caption "Nothing recorded yet.".
std::optional<std::filesystem::path> recent_list(std::span<const ProjectEntry> entries, Thumbs& thumbs,
                                                 const std::optional<std::filesystem::path>& open, float width,
                                                 size_t max);

// The recent-recordings popup's body: heading, the ten newest rows, "Open…",
// "Import video…", "Show projects folder". Returns the clicked row's path.
std::optional<std::filesystem::path> recents(std::span<const ProjectEntry> entries, Thumbs& thumbs,
                                             const std::optional<std::filesystem::path>& open,
                                             const std::filesystem::path& projects_dir);

// The title strip's pieces for one frame; the caller takes `action` after.
struct Chrome {
    HomeAction action;
    Settings& settings;
    const Devices& devices;
    std::span<const ProjectEntry> projects;
    Thumbs& thumbs;

    // "‹ Back" (only with a project open), then the title as a menu button
    // whose popup is `recents`.
    void title_left(std::string_view title, const std::optional<std::filesystem::path>& open);
    // The "What to record" menu (source, audio, camera, "More options…") and
    // the "●  Record" button.
    void record_controls();
};

// A button that opens a popup below itself, with a downward chevron drawn in
// its label's trailing spaces; true while the popup is open (then end it
// with ImGui::EndPopup). `font` is the button label's font (none: the
// current one); the popup is drawn in the current font.
bool menu_button(std::string_view label, std::string_view popup_id, std::optional<theme::FontChoice> font = {});

// The label of the record shortcut, empty when none is set.
std::string record_shortcut_label(const Settings& settings);

}  // namespace app::home
