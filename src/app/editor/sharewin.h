// The share window: publishes the project's last export on the share service
// and hands back a link. The user claims a handle once per computer, gives
// the upload a title, uploads the exported file with a progress bar and a
// Cancel button, then copies, opens or removes the link.
//
// The upload runs on a worker thread (one per editor at a time) that shares
// only the byte counter and the cancel flag with the main thread and hands
// its result back through a future, which `poll_share` checks without
// waiting. Claiming and removing run on the main thread and block the window
// until the service answers. The handle lives in the settings; the token in
// the desktop's keyring (in memory for this run when the keyring cannot be
// reached), never in the settings file.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "share/share.h"

namespace platform {
class SecretStore;
}
namespace app::home {
struct Settings;
}
namespace app::editor {
class Editor;
}

namespace app::sharewin {

// An upload in progress.
struct Run {
    std::shared_ptr<std::atomic<uint64_t>> sent;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::future<util::Result<share::Shared>> thread;
    uint64_t total = 0;  // the file's size when the upload started
};

struct ShareState {
    std::string title;
    std::string handle_input;
    std::optional<std::string> message;  // the status line
    std::optional<share::Shared> last;   // the last finished upload
    std::optional<Run> run;
    bool open = false;
};

// The claimed handle and its token as this computer keeps them.
struct Account {
    home::Settings& settings;
    platform::SecretStore* secrets = nullptr;  // none: the token is kept in memory only
    std::function<void()> save;                // saves the settings (not in test runs)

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

// "Upload and copy link": starts the upload of the last export (sets the
// message to "Uploading…") or says why it cannot.
void start_share(editor::Editor& editor, const Account& account);

// Collects a finished upload: the link goes on the clipboard and into
// `last`, or the error into the message. True when an upload ended.
bool poll_share(editor::Editor& editor, const std::function<void(std::string_view)>& copy_text);

// "Claim": claims the trimmed handle and keeps it with its token.
void claim(ShareState& state, const Account& account, std::string_view handle);

// "Remove link": removes the last upload from the service.
void remove_link(ShareState& state, const Account& account);

// What the window's frame does besides drawing, for the desktop's services.
struct WindowServices {
    std::function<void(std::string_view)> copy_text;
    std::function<void(std::string_view)> open_url;
};

// Draws the window while `editor.share.open` (nothing otherwise); fills an
// empty title with the project's name. Main window's GUI pass only.
void window(editor::Editor& editor, const Account& account, const WindowServices& services);

}  // namespace app::sharewin
