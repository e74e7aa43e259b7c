// Thin stand-ins for the home view and the editor, until those views are
// built: the start view lists the recent packages of the projects folder
// with Open and Demo; the editor loads a package, shows its name and saves
// it. They keep the shell's seams working end to end (opening, closing,
// drops, titles, What's new over a view). Main thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/home_action.h"
#include "project/project.h"
#include "project/recording.h"
#include "render/gpu.h"
#include "util/error.h"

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

class Editor {
public:
    static util::Result<std::unique_ptr<Editor>> open(const std::filesystem::path& package,
                                                      const render::gpu::Gpu& gpu);
    ~Editor();

    const std::string& name() const { return project.name; }
    void save();
    // Per-pass update; true while it wants frames soon.
    bool tick() { return false; }
    // An export, transcription or upload runs.
    bool busy() const { return false; }
    // The editor over the whole window; returns the title bar's action.
    HomeAction ui();

    std::filesystem::path package;
    project::model::Project project;
    std::optional<std::string> status;
    bool new_recording_banner = false;
    std::optional<std::string> save_error;
};

}  // namespace app::standin
