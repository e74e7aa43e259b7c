// Thin stand-ins for the home view and the editor window, until those views
// are built: the start view lists the recent packages of the projects folder
// with Open and Demo; the editor view shows the open project's name and the
// frame at its playhead. They keep the shell's seams working end to end (opening, closing,
// drops, titles, What's new over a view). Main thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/home_action.h"
#include "render/gpu.h"
#include "util/error.h"

namespace app::editor {
class Editor;
}

namespace app::standin {

// One package of the projects folder.
struct Recent {
    std::filesystem::path path;
    std::string name;  // the folder's name without ".vellamor"
};

// The packages of a folder, newest first (by modification time, then name);
// empty when the folder cannot be read.
std::vector<Recent> scan(const std::filesystem::path& folder);

// The start view over the whole window; returns what the user chose.
HomeAction start_view(const std::vector<Recent>& recents, const std::optional<std::string>& access_banner);

// The editor's window until it is built: the project's name, the frame at
// the playhead (the editor's GPU preview), play and pause, the status line.
// Returns the title bar's action.
class EditorView {
public:
    HomeAction ui(editor::Editor& editor, const render::gpu::Gpu& gpu);

private:
    std::shared_ptr<render::gpu::Texture> texture_;
};

}  // namespace app::standin
