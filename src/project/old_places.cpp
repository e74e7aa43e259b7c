/*
 * Moves what two old folders under the home directory hold to the places used now, and builds one
 * line saying what moved and what stayed. move_all describes each old folder as a list of places
 * and hands it to run, which has move_entry rename or merge the entries and collects the outcome
 * in a Tally. The settings go first, because the chosen projects folder is read from their new
 * place before the second old folder is touched. A note in a folder that remains keeps later runs
 * out of it.
 */
#include "project/old_places.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/dirs.h"
#include "project/json_file.h"
#include "project/package.h"
#include "project/presets.h"
#include "project/settings.h"
#include "transcribe/models.h"

namespace project::old_places {

namespace fs = std::filesystem;

namespace {

struct Tally {
    bool moved = false;
    std::vector<std::string> left;  // "what: why", in the order met
};

// Looks at the entry itself, not at what a link points to, so a dangling link counts as present
// and its place as taken. A lookup that fails for another reason, such as a folder that may not be
// searched, also answers false.
bool absent(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::not_found;
}

// A link to a folder is not a folder here, so merging never descends through one.
bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

// Moves `from` onto the free place `to`; a taken place is merged entry by
// entry when both are folders and `depth` allows, else `from` stays.
void move_entry(const fs::path& from, const fs::path& to, int depth, Tally& t) {
    if (absent(from)) return;
    if (absent(to)) {
        std::error_code ec;
        // The error is not looked at: if the parent could not be made, the rename below fails and
        // gives the reason.
        fs::create_directories(to.parent_path(), ec);
        if (::rename(from.c_str(), to.c_str()) == 0) {
            t.moved = true;
        } else {
            const int e = errno;
            t.left.push_back(fmt::format("{} ({})", platform::dirs::tilde(from),
                                         e == EXDEV ? "on another file system" : std::strerror(e)));
        }
        return;
    }
    // Depth counts the levels that may still merge. With 1, as for projects, the two outer folders
    // merge, but a package whose name exists on both sides stays whole where it is; with 0 a taken
    // place is final.
    if (depth > 0 && is_dir(from) && is_dir(to)) {
        std::vector<fs::path> names;
        std::error_code ec;
        // Names are collected before anything moves, since renaming entries away during the
        // iteration could upset it.
        for (const auto& entry : fs::directory_iterator(from, ec)) names.push_back(entry.path().filename());
        for (const auto& name : names) move_entry(from / name, to / name, depth - 1, t);
        fs::remove(from, ec);  // only when it emptied
        return;
    }
    t.left.push_back(fmt::format("{} (already at the new place)", platform::dirs::tilde(from)));
}

void remove_if_empty(const fs::path& p) {
    std::error_code ec;
    if (is_dir(p)) fs::remove(p, ec);
}

// The projects folder the settings name, if any.
std::optional<fs::path> chosen_projects_dir() {
    const fs::path path = app::home::settings_path();
    if (absent(path)) return std::nullopt;
    auto s = read_json<app::home::Settings>(path);
    // A settings file that cannot be read or parsed counts as naming no folder.
    if (!s) return std::nullopt;
    return s->projects_dir;
}

struct Place {
    const char* what;
    fs::path to;
    std::vector<std::pair<fs::path, fs::path>> entries;  // old -> new
    int depth;
};

void leave_note(const fs::path& folder, const std::vector<Place>& places) {
    std::ofstream note(folder / kNoteName);
    note << "Vellamor now keeps its files in the usual Linux folders:\n";
    for (const Place& p : places) note << "  " << p.what << ": " << p.to.string() << "\n";
    note << "What is still here was not moved because its new place was already taken\n"
            "or is on another file system. Move or remove it by hand.\n";
}

}  // namespace

std::string move_all() {
    const auto home = platform::dirs::home();
    if (!home) return {};
    const fs::path support = *home / "Library" / "Application Support" / "Vellamor";
    const fs::path movies = *home / "Movies" / "Vellamor";

    std::vector<std::string> moved;
    std::vector<std::string> left;
    std::vector<std::string> sources;

    // `parents`: the folders above the old one that only we made, removed when empty.
    auto run = [&](const fs::path& old_folder, const std::vector<fs::path>& parents, const std::vector<Place>& places) {
        if (!is_dir(old_folder) || !absent(old_folder / kNoteName)) return;
        for (const Place& p : places) {
            Tally t;
            for (const auto& [from, to] : p.entries) {
                // Old and new can be the same path when the platform folders point there; without
                // this test the entry would be reported as already at the new place, or merged
                // with itself.
                if (from.lexically_normal() == to.lexically_normal()) continue;
                move_entry(from, to, p.depth, t);
            }
            if (t.moved) moved.push_back(fmt::format("{} to {}", p.what, platform::dirs::tilde(p.to)));
            if (t.moved || !t.left.empty()) {
                const std::string source = platform::dirs::tilde(old_folder);
                // Comparing with the last source is enough, because all places of one old folder
                // are handled in a row.
                if (sources.empty() || sources.back() != source) sources.push_back(source);
            }
            left.insert(left.end(), t.left.begin(), t.left.end());
        }
        remove_if_empty(old_folder);
        if (is_dir(old_folder)) leave_note(old_folder, places);
        // Innermost first: a parent can only be empty once the folder inside it is gone.
        for (const fs::path& p : parents) remove_if_empty(p);
    };

    const fs::path config = platform::dirs::config();
    run(support, {support.parent_path(), support.parent_path().parent_path()},
        {
                     {"settings", config,
                      {{support / "settings.json", app::home::settings_path()},
                       {support / "settings.json.bad", config / "settings.json.bad"},
                       {support / "input-monitoring", config / "input-monitoring"}},
                      0},
                     {"presets", presets::dir(), {{support / "presets", presets::dir()}}, 2},
                     {"speech models", whisper::models_dir(), {{support / "models", whisper::models_dir()}}, 1},
                     {"recovered projects", platform::dirs::state() / "recovered",
                      {{support / "recovered", platform::dirs::state() / "recovered"}},
                      1},
                 });

    // After the settings moved: a projects folder chosen there stays as chosen.
    const auto chosen = chosen_projects_dir();
    if (!chosen || chosen->lexically_normal() != movies.lexically_normal())
        run(movies, {movies.parent_path()}, {{"projects", projects_dir(), {{movies, projects_dir()}}, 1}});

    if (moved.empty() && left.empty()) return {};
    std::string line = "vellamor: ";
    if (!moved.empty()) {
        line += "moved ";
        for (size_t i = 0; i < moved.size(); ++i) {
            // Three moved places read "A, B and C", two read "A and B".
            if (i > 0) line += i + 1 == moved.size() ? " and " : ", ";
            line += moved[i];
        }
        line += " from the macOS-style ";
        line += sources.size() > 1 ? "folders " : "folder ";
        for (size_t i = 0; i < sources.size(); ++i) line += (i ? " and " : "") + sources[i];
    }
    if (!left.empty()) {
        if (!moved.empty()) line += "; ";
        line += "left ";
        for (size_t i = 0; i < left.size(); ++i) line += (i ? ", " : "") + left[i];
        line += fmt::format(" where they were (see {})", kNoteName);
    }
    return line + "\n";
}

}  // namespace project::old_places
