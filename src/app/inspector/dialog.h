// The file dialogs the inspector's panels open (choose a music file, an
// image or logo; save subtitles). A dialog blocks while the user chooses, so
// it runs on a worker thread and the panel picks its answer up on a later
// pass by the key it was started with; the worker wakes the event loop when
// the dialog closes. Only one dialog is open at a time, as with a modal
// dialog: a click while one is open is ignored.
//
// Main thread only, except the chooser itself, which runs on the worker and
// must not touch the editor or the GUI.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::inspector::dialog {

using Path = std::filesystem::path;
using Answer = std::optional<Path>;  // none: cancelled

// What opens the dialogs: zenity through app::desktop unless replaced (tests
// replace them with fakes).
struct Backend {
    // Title, filter name, patterns such as "*.mp3".
    std::function<Answer(std::string_view, std::string_view, const std::vector<std::string>&)> open;
    // Title, proposed file name.
    std::function<Answer(std::string_view, const Path&)> save;
};
Backend& backend();

// Starts an open dialog under `key` (a panel's key, which names the project
// too, so an answer never lands in another project). False when a dialog is
// already open.
bool open_file(std::string key, std::string title, std::string filter_name, std::vector<std::string> patterns);
// Starts a save dialog under `key` proposing the file name `suggested`.
bool save_file(std::string key, std::string title, Path suggested);

// Whether a dialog is open (its answer not yet taken).
bool busy();
// The answer for `key` once its dialog has closed, taken once: none while it
// is open or when the pending dialog has another key; an empty Answer when
// the user cancelled.
std::optional<Answer> take(std::string_view key);

// Waits for a started dialog to close and forgets it (for the end of a
// session and for tests).
void reset();

}  // namespace app::inspector::dialog
