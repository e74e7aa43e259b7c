// The share window: publishes the project's last export on the share service
// and hands back a link. The user claims a handle once per computer, gives
// the upload a title, uploads the exported file with a progress bar and a
// Cancel button, then copies, opens or removes the link.
//
// Every request to the service (claim, upload with its poster, remove) runs
// on a worker thread, one per editor at a time, which shares only the byte
// counter and the cancel flag with the main thread and hands its result back
// through a future that `poll_share` checks without waiting; the worker wakes
// the event loop when it ends. While a request runs the window shows what it
// waits for and a Cancel button. The handle lives in the settings; the token
// in the desktop's keyring (in memory for this run when the keyring cannot be
// reached), never in the settings file.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "share/share.h"

namespace app::home {
struct Settings;
}
namespace app::editor {
class Editor;
}

namespace app::sharewin {

// The request a worker runs.
enum class Task { Claim, Upload, Remove };

// What a finished request came to (the parts its task fills).
struct Done {
    Task task = Task::Upload;
    std::string handle;                  // claim: the handle asked for
    std::optional<std::string> token;    // claim: the token issued, none when the reply had none
    std::optional<share::Shared> shared; // upload: the link
    std::string slug;                    // remove: the upload removed
};

// A request's failure, with the upload the server kept although its reply
// was refused (it can still be removed).
struct Failed {
    util::Error error;
    std::optional<share::Shared> stray;
};

using Outcome = std::expected<Done, Failed>;

// A request in progress.
struct Run {
    Task task = Task::Upload;
    std::shared_ptr<std::atomic<uint64_t>> sent;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::future<Outcome> thread;
    uint64_t total = 0;  // upload: the file's size when it started
};

struct ShareState {
    std::string title;
    std::string handle_input;
    std::optional<std::string> message;  // the status line
    std::optional<share::Shared> last;   // the last finished upload
    // An upload the server stored although its reply was refused: it has no
    // usable link, but can be removed.
    std::optional<share::Shared> stray;
    std::optional<Run> run;
    bool open = false;
};

// The claimed handle and its token as this computer keeps them.
struct Account {
    home::Settings& settings;
    // Saves the settings and hands the token to the keyring (never waiting on
    // it); nothing in test runs.
    std::function<void()> save;

    // The stored handle when it is a valid one.
    std::optional<std::string> handle() const;
    std::optional<std::string> token() const;
};

// The export the window would upload: the last export when it succeeded.
struct Exported {
    std::filesystem::path path;
    uint32_t width = 0, height = 0;
};
std::optional<Exported> last_export(const editor::Editor& editor);

// "vellamor.example/vellamor/{handle}/": what links start with.
std::string link_prefix(std::string_view host, std::string_view handle);

// The upload's progress: min(1, sent / total), 0 for an empty file.
float progress(const Run& run);

// What the window says while a request runs: "Claiming…", "Uploading…",
// "Removing…".
std::string_view waiting_text(Task task);

// "Upload and copy link": starts the upload of the last export (sets the
// message to "Uploading…") or says why it cannot.
void start_share(editor::Editor& editor, const Account& account);

// "Claim": starts the claim of the trimmed handle (message "Claiming…").
void claim(ShareState& state, std::string_view handle);

// "Remove link": starts the removal of `which` (the last upload or the stray
// one) from the service, or says why it cannot.
void remove_link(ShareState& state, const Account& account, const share::Shared& which);

// Collects a finished request: a claimed handle and its token are kept and
// saved; an upload's link goes on the clipboard and into `last`; a removal
// clears what it removed; an error goes into the message. True when a
// request ended.
bool poll_share(editor::Editor& editor, const Account& account,
                const std::function<void(std::string_view)>& copy_text);

// What the window's frame does besides drawing, for the desktop's services.
struct WindowServices {
    std::function<void(std::string_view)> copy_text;
    std::function<void(std::string_view)> open_url;
};

// Draws the window while `editor.share.open` (nothing otherwise); fills an
// empty title with the project's name. Main window's GUI pass only.
void window(editor::Editor& editor, const Account& account, const WindowServices& services);

}  // namespace app::sharewin
