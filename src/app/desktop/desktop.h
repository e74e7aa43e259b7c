// Small desktop operations the application needs: opening folders, files and
// web pages with the desktop's handlers (xdg-open), showing a file in the
// file manager, the clipboard, file dialogs (zenity), the update check, and
// saving the desktop picture. Programs are always started with an argument
// vector, never through a shell; nothing here keeps state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace app::desktop {

// The service's origin (a build setting), its host name, and the releases page.
std::string_view service_origin();
std::string service_host();
std::string releases_url();

// Creates the folder with its parents (failures ignored) and opens it in the
// file manager.
void open_folder(const std::filesystem::path& folder);
// Opens a file with its default application.
void open(const std::filesystem::path& file);
// Shows the file selected in the file manager (org.freedesktop.FileManager1
// ShowItems), or opens its folder when no file manager answers.
void reveal(const std::filesystem::path& file);
// Opens an http or https address in the browser; any other text is ignored.
void open_url(std::string_view url);
// "Check for Updates…": there is no update framework; the releases page opens.
void check_for_updates();

// The clipboard, served for as long as the application runs.
void copy_text(std::string_view text);
// A file on the clipboard: the file itself for file managers and chat
// programs (text/uri-list, x-special/gnome-copied-files), its file:// address
// as text.
void copy_file(const std::filesystem::path& file);

// "file:///…" with every byte outside the unreserved set and "/" escaped.
std::string file_uri(const std::filesystem::path& path);

// File dialogs (zenity); they block until the user answers, so callers run
// them off the main thread. None when cancelled or when zenity is missing.
// `patterns` like {"*.png", "*.jpg"} filter the files offered; a non-empty
// `start` folder is where the chooser opens.
std::optional<std::filesystem::path> choose_file(std::string_view title, std::string_view filter_name,
                                                 const std::vector<std::string>& patterns,
                                                 const std::filesystem::path& start = {});
std::optional<std::filesystem::path> choose_folder(std::string_view title, const std::filesystem::path& start = {});
std::optional<std::filesystem::path> choose_save(std::string_view title, const std::filesystem::path& suggested);

// Ends every file dialog still open (its zenity process gets SIGTERM); each
// then answers as if cancelled. Quitting calls it, so that no dialog keeps
// the application waiting or stays on screen after it. Any thread.
void close_dialogs();

// "Open…" of the start view: on a thread of its own, asks for a project
// package folder and queues it to be opened.
void ask_for_package();

// Saves the current desktop picture as a PNG file: GNOME's picture-uri when
// it names a file that exists (file:// pictures only; PNG, JPEG, TIFF and,
// through FFmpeg, WebP and other still images), else the root window's
// background pixmap. Errors: "the
// desktop didn't report a desktop picture", "the desktop picture isn't an
// image (dynamic or video wallpapers aren't supported)", "couldn't read the
// desktop picture", "couldn't decode the desktop picture", "couldn't encode
// the desktop picture", or the system's text when the file cannot be written.
util::Status save_desktop_wallpaper(const std::filesystem::path& output);

}  // namespace app::desktop
