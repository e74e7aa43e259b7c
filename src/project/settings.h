// The user's preferences for the next recording and for the application:
// what to record, audio and camera inputs, the camera bubble's look, the
// projects folder, the global shortcuts and a few remembered values. One
// JSON file in the config folder ("~/.config/vellamor/settings.json", mode
// 0600). The record sits in the core library because headless commands
// read it too; its namespace is the home window's, whose record it is.
//
// The share token is a secret: it lives in the secret store, never in the
// file. A token that an older build wrote into the file is carried over
// unchanged until the store has taken it, and then removed from the file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "project/style_camera.h"
#include "util/json.h"
#include "util/json_tuple.h"

namespace platform {
class SecretStore;
}

namespace app::hotkey {

// One global shortcut: a virtual key code and a modifier mask.
struct Combo {
    uint32_t key = 0;
    uint32_t mods = 0;
    bool operator==(const Combo&) const = default;
};

}  // namespace app::hotkey

namespace app::home {

// What a recording captures.
enum class SourceKind : uint8_t { Display, Window, Area, Device };

// "Display", "Window", "Area", "Device": the names diagnostics print.
std::string_view source_kind_name(SourceKind kind);

inline constexpr uint32_t kDefaultHotkeyMods = 2816;  // option, shift and command
inline constexpr hotkey::Combo kDefaultRecordCombo{15, kDefaultHotkeyMods};  // R
inline constexpr hotkey::Combo kDefaultPauseCombo{35, kDefaultHotkeyMods};   // P

struct Hotkeys {
    std::optional<hotkey::Combo> record = kDefaultRecordCombo;
    std::optional<hotkey::Combo> pause = kDefaultPauseCombo;
    std::optional<hotkey::Combo> cancel;
    bool operator==(const Hotkeys&) const = default;
};

// One recordable window as the window list gives it.
struct WindowEntry {
    std::string label;  // application name, " — ", window title
    double width = 0, height = 0;                  // points
    double display_width = 0, display_height = 0;  // points
    uint32_t id = 0;
};

// The camera look of new recordings: the style model's default, mirrored.
project::model::CameraStyle default_settings_camera_style();

// "settings.json" in the config folder ($XDG_CONFIG_HOME/vellamor, by default
// ~/.config/vellamor; see platform::dirs).
std::filesystem::path settings_path();

struct Settings {
    SourceKind source = SourceKind::Display;
    uint32_t display = 0;
    std::optional<uint32_t> window;
    std::optional<std::string> window_label;
    std::array<double, 4> area{200, 150, 1280, 720};
    bool system_audio = true;
    bool mic = false;
    std::optional<std::string> mic_id;
    bool camera = false;
    std::optional<std::string> camera_id;
    project::model::CameraStyle camera_style = default_settings_camera_style();
    bool keys = true;
    bool countdown = true;
    uint32_t fps = default_fps();  // taken from light mode whenever a default is made
    std::optional<std::filesystem::path> projects_dir;
    bool hide_desktop_icons = false;
    bool hide_dock = false;
    Hotkeys hotkeys;
    std::optional<std::string> ios_device;
    std::vector<std::array<uint32_t, 2>> window_sizes;
    std::optional<std::string> last_version;
    std::optional<std::string> share_handle;
    std::optional<std::string> share_token;

    // Run-only state, never written to the file.
    // The projects folder of this run only (VELLAMOR_OUTPUT_DIR).
    std::optional<std::filesystem::path> run_projects_dir;
    // The token as the file held it in the clear, until the store takes it.
    std::optional<std::string> file_token;
    // The stored key-logging answer (kept beside this file by the shell and
    // `permissions --request`); none before the user was asked.
    std::optional<bool> key_logging;

    static uint32_t default_fps();
    static Settings defaults() { return Settings{}; }

    // Reads the file; never fails. A missing file gives the defaults; a file
    // that cannot be used is moved aside as "settings.json.bad" (one line on
    // standard error) and the defaults are returned. With a secret store, a
    // token the file does not hold is read from the store (errors: none).
    static Settings load(platform::SecretStore* secrets);
    // Writes the file (mode 0600), creating its folder; failures leave the
    // previous file as it was and are not reported. A token is offered to the
    // store (when given); the file gets null under "share_token" unless it
    // held a token in the clear that the store has not taken yet, which is
    // kept as it was rather than lost.
    void save(platform::SecretStore* secrets);

    // Sets the run-only projects folder from VELLAMOR_OUTPUT_DIR when that is
    // set and not empty.
    void apply_output_dir_env();

    // The run-only folder, else the chosen one, else the default projects folder.
    std::filesystem::path dir() const;

    // Finds the chosen window again in the current window list (by id, then
    // label, then application name); true when the settings changed.
    bool resolve_window(std::span<const WindowEntry> windows);

    bool operator==(const Settings&) const = default;
};

// The secret store key of the share token.
inline constexpr std::string_view kShareTokenKey = "share_token";

}  // namespace app::home

template <>
struct util::json::Record<app::hotkey::Combo> {
    using T = app::hotkey::Combo;
    static constexpr std::string_view name = "Combo";
    static constexpr bool defaults = false;
    static constexpr auto fields = std::make_tuple(field("key", &T::key), field("mods", &T::mods));
};

template <>
struct util::json::Enum<app::home::SourceKind> {
    static constexpr std::array<std::string_view, 4> names = {"display", "window", "area", "device"};
};

template <>
struct util::json::Record<app::home::Hotkeys> {
    using T = app::home::Hotkeys;
    static constexpr std::string_view name = "Hotkeys";
    static constexpr bool defaults = true;
    static constexpr auto fields =
        std::make_tuple(field("record", &T::record), field("pause", &T::pause), field("cancel", &T::cancel));
};

template <>
struct util::json::Record<app::home::Settings> {
    using T = app::home::Settings;
    static constexpr std::string_view name = "Settings";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(
        field("source", &T::source), field("display", &T::display), field("window", &T::window),
        field("window_label", &T::window_label), field("area", &T::area), field("system_audio", &T::system_audio),
        field("mic", &T::mic), field("mic_id", &T::mic_id), field("camera", &T::camera),
        field("camera_id", &T::camera_id), field("camera_style", &T::camera_style), field("keys", &T::keys),
        field("countdown", &T::countdown), field("fps", &T::fps), field("projects_dir", &T::projects_dir),
        field("hide_desktop_icons", &T::hide_desktop_icons), field("hide_dock", &T::hide_dock),
        field("hotkeys", &T::hotkeys), field("ios_device", &T::ios_device), field("window_sizes", &T::window_sizes),
        field("last_version", &T::last_version), field("share_handle", &T::share_handle),
        field("share_token", &T::share_token));
};
