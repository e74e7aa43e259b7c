/*
 * Loads, saves and re-resolves the user's settings. Loading reads the JSON file, or falls back to
 * defaults, and then asks the secret store for a share token the file lacks. `file_token` links
 * loading to saving: it holds a token found in the file until the store accepts it, and decides
 * what the file gets. Finding a window again changes only the object in memory, so a true result
 * needs a save to last.
 */
#include "project/settings.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "hw/hw.h"
#include "platform/dirs.h"
#include "platform/secret_store.h"
#include "project/json_file.h"
#include "project/package.h"
#include "util/env.h"

namespace app::home {

namespace fs = std::filesystem;

std::string_view source_kind_name(SourceKind kind) {
    switch (kind) {
        case SourceKind::Display: return "Display";
        case SourceKind::Window: return "Window";
        case SourceKind::Area: return "Area";
        case SourceKind::Device: return "Device";
    }
    return "Display";
}

project::model::CameraStyle default_settings_camera_style() {
    project::model::CameraStyle s;
    s.mirror = true;
    return s;
}

fs::path settings_path() { return platform::dirs::config() / "settings.json"; }

uint32_t Settings::default_fps() { return hw::light() ? 30 : 60; }

Settings Settings::load(platform::SecretStore* secrets) {
    const fs::path path = settings_path();
    Settings s;
    std::error_code ec;
    // Tests the link itself, not its target: a dangling link counts as present, fails to read and
    // is moved aside like a broken file.
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) {
        auto read = project::read_json<Settings>(path);
        if (read) {
            s = std::move(*read);
            s.file_token = s.share_token;
        } else {
            // Kept aside rather than overwritten by the next save.
            fs::path bad = path;
            bad += ".bad";
            std::error_code mv;
            fs::rename(path, bad, mv);
            std::fprintf(stderr, "vellamor: %s; %s, using the default settings\n", read.error().joined().c_str(),
                         mv ? "could not keep it aside" : "kept it as settings.json.bad");
            s = Settings{};
        }
    }
    // A token from the file wins. One from the store leaves `file_token` empty, so the next save
    // still writes null.
    if (!s.share_token && secrets) {
        if (auto token = secrets->get(kShareTokenKey); token && *token) s.share_token = **token;
    }
    return s;
}

void Settings::save(platform::SecretStore* secrets) {
    const fs::path path = settings_path();
    // Text that is not UTF-8 cannot go into a JSON file.
    if (projects_dir && !util::is_utf8(projects_dir->native())) return;
    // Must precede the copy below: only a successful `set` clears `file_token`, which then decides
    // the written token.
    if (share_token && secrets && secrets->set(kShareTokenKey, *share_token)) file_token.reset();

    Settings written = *this;
    written.share_token = file_token;
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    (void)project::write_json(path, written, 0600);
}

void Settings::apply_output_dir_env() {
    if (auto dir = util::env_os("VELLAMOR_OUTPUT_DIR"); dir && !dir->empty()) run_projects_dir = fs::path(*dir);
}

fs::path Settings::dir() const {
    if (run_projects_dir) return *run_projects_dir;
    if (projects_dir) return *projects_dir;
    return project::projects_dir();
}

namespace {

// The application part of a window label: before the first " — ".
std::string_view app_part(std::string_view label) {
    static constexpr std::string_view kSep = " \u2014 ";
    auto at = label.find(kSep);
    return at == std::string_view::npos ? label : label.substr(0, at);
}

}  // namespace

bool Settings::resolve_window(std::span<const WindowEntry> windows) {
    if (!window) return false;
    for (const WindowEntry& w : windows) {
        if (w.id != *window) continue;
        if (window_label == w.label) return false;
        // Same id, new title: refreshing the label keeps later matching by label on the current
        // title.
        window_label = w.label;
        return true;
    }
    // An empty list proves nothing about the window, so the choice is kept.
    if (windows.empty()) return false;
    if (!window_label) {
        window.reset();
        return true;
    }
    for (const WindowEntry& w : windows) {
        if (w.label == *window_label) {
            window = w.id;
            window_label = w.label;
            return true;
        }
    }
    // With "Notes — Draft" saved and no equal label, "Notes — Ideas" matches on "Notes"; the first
    // in list order wins.
    const std::string_view wanted = app_part(*window_label);
    for (const WindowEntry& w : windows) {
        if (app_part(w.label) == wanted) {
            window = w.id;
            window_label = w.label;
            return true;
        }
    }
    // Clearing both makes the next call return at its first test.
    window.reset();
    window_label.reset();
    return true;
}

}  // namespace app::home
