// A project package: a folder "<name>.vellamor" holding the editable project
// (project.json), the recording (recording/: meta.json, the logs, movies,
// cursors/, cache/, voice-over takes), imported files (assets/) and thumb.png.
// `Package` is only the folder's path; nothing is checked when it is made and
// no operation keeps a file open.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "project/recording.h"
#include "util/error.h"

namespace project {

namespace model {
struct Project;
}
struct LoadedPackage;  // project.h

inline constexpr std::string_view kPackageExtension = "vellamor";

class Package {
public:
    explicit Package(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path project_path() const { return path_ / "project.json"; }

    // <package>/recording/<name>, for names the program itself chose. No checks.
    std::filesystem::path rec(std::string_view name) const { return path_ / "recording" / name; }
    // <package>/<relative> checked by `resolve_inside`: every file read or
    // written through a name from a package goes through this.
    util::Result<std::filesystem::path> resolve(const std::filesystem::path& relative) const;
    // <package>/recording/<name> for a name read from a package file
    // (meta.json, a voice-over clip), checked the same way: refused unless it
    // is a relative path without ".." whose links stay inside the package.
    util::Result<std::filesystem::path> rec_file(std::string_view name) const;
    // <package>/recording/cursors/<name>, checked like rec_file.
    util::Result<std::filesystem::path> cursor_file(std::string_view name) const;

    // Display name: the folder's stem as UTF-8 ("My Demo" for ".../My Demo.vellamor");
    // empty for a root or a path ending in "..".
    std::string name() const;

    // The installed finisher first (see `set_recording_finisher`); then
    // recording/meta.json (required), then mouse, keys, cursors and transcript
    // (absent = empty), stopping at the first file that fails. Those files,
    // and the files that the metadata and the cursor list name, must stay
    // inside the package, links included (`resolve_inside`).
    util::Result<recording::Recording> load_recording() const;

    // Copies a chosen file to assets/<prefix>-<unix ms>.<ext> and returns
    // "assets/<that name>" for the style to store.
    util::Result<std::string> import_asset(const std::filesystem::path& source, std::string_view prefix) const;

    // project.json (project.cpp). A project that asks to draw more at one
    // moment than a frame can draw in time is refused ("refusing <file>" over
    // what is too much, see check_draw_limits).
    util::Result<model::Project> load_project() const;
    // Writes project.json atomically. A project.json that exists but does not
    // load is first moved aside as project.json.bad, so a damaged file is never
    // silently overwritten.
    util::Status save_project(const model::Project& project) const;
    // The recording (its errors are returned) and the project; an unreadable
    // project is rebuilt from the recording and its error reported beside it.
    // A voice-over take or the cache/ folder that leads out of the package
    // is an error, as for the recording's own files.
    util::Result<LoadedPackage> load() const;
    // The same for what must show the saved edits (an export, a rendered
    // frame, the mask check): a project.json that exists but cannot be loaded
    // is an error (the reader's, naming the file), as a fresh project would
    // drop every edit and every mask; a missing one still gives a new project.
    util::Result<LoadedPackage> load_saved() const;

private:
    std::filesystem::path path_;
};

// `root / relative` when it stays inside `root`: `relative` must be a
// relative path without ".." (else "refusing file name ..."), and the path as
// the file system resolves it, links included, must lie inside `root` as
// resolved (else "refusing <path>: it leads out of the project package"). A
// path whose end does not exist yet is checked as far as it exists, so it may
// name a file about to be made; a link that leads nowhere is refused with the
// lookup's error. Hard links are files of their own and always pass. Used for
// the recording's media, voice-over takes, logs, transcript, cursor images,
// the cache and the style's pictures.
util::Result<std::filesystem::path> resolve_inside(const std::filesystem::path& root,
                                                   const std::filesystem::path& relative);

// Finishes a recording that its recorder left unfinished (killed while it
// ran) before the package is read; does nothing for any other package. The
// recorder provides it and the program installs it at start-up, so that
// every opening of a package (editing, export, a rendered frame) finishes a
// killed recording first. Without one, such a package has no meta.json and
// fails to load.
using RecordingFinisher = util::Status (*)(const Package& package);
void set_recording_finisher(RecordingFinisher finisher);

// "Vellamor" in the user's videos folder (platform::dirs::videos, by default
// ~/Videos/Vellamor). Nothing is created.
std::filesystem::path projects_dir();

// Claims "<folder>/Recording <stamp>.vellamor", or "... <stamp> 2.vellamor",
// " 3" and so on: the first name whose folder this call could create. The
// claim is the mkdir itself, so two recordings never share a folder. The
// folder is created first when missing.
util::Result<std::filesystem::path> new_package_path(const std::filesystem::path& folder, std::string_view stamp);

// Creates and returns "<folder>/<base>.vellamor", numbering on collision as
// "<base><separator>2.vellamor", 3, ... (" " for recordings, "-" for imports).
util::Result<std::filesystem::path> claim_package_dir(const std::filesystem::path& folder, std::string_view base,
                                                      std::string_view separator);

// Copies a regular file, replacing the target (never through a link at the
// target). Errors carry "copying <source>".
util::Status copy_regular_file(const std::filesystem::path& source, const std::filesystem::path& target);

// Unix time in whole milliseconds; 0 before 1970.
int64_t now_unix_ms();

}  // namespace project
