// The editor window: the whole main window while a project is open. A
// title-bar toolbar across the top, the inspector on the right, the timeline
// with its transport row at the bottom and the live preview in the middle,
// with the selected mask or callout edited over it; the keyboard shortcuts,
// the status line, the banner after a fresh recording, the export sheet and
// the share window. Immediate mode: everything is read from the editor each
// frame and every change goes through the editor's commit and operations.
// Main thread, inside the main window's GUI pass.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "app/editor/sharewin.h"
#include "app/shell/home_action.h"

namespace app::editor {

class Editor;

// What the window needs from the rest of the application for one frame.
struct Chrome {
    // What the title bar asked for in this frame (the shell carries it out).
    HomeAction action;
    // The home window's title-bar pieces: back button and recent-recordings
    // menu with the title, and the what-to-record menu with the record
    // button. Without them the window draws the back button and the title.
    std::function<void(std::string_view title, const std::filesystem::path& package)> title_left;
    std::function<void()> record_controls;
    // The share window's account (settings and token store); without it the
    // share window is not drawn.
    std::optional<sharewin::Account> account;
    sharewin::WindowServices share_services;
    // The desktop's file services for the export sheet's result buttons.
    std::function<void(const std::filesystem::path&)> reveal;
    std::function<void(const std::filesystem::path&)> copy_file;
    std::function<void(const std::filesystem::path&)> open;
};

// Draws the window and handles its shortcuts.
void ui(Editor& editor, Chrome& chrome);

// The frame's key presses as editor commands (skipped while a text field
// has the keyboard).
void handle_keys(Editor& editor);

// The transport row at the top of the bottom panel.
void transport(Editor& editor);

// The content of the "Export" window.
void export_sheet(Editor& editor, Chrome& chrome);

// The toolbar's "Presets" menu button and its menu.
void presets_menu(Editor& editor);

}  // namespace app::editor
