// A thin stand-in for the home view, until it is built: the start view lists
// the recent packages of the projects folder with Open and Demo. It keeps
// the shell's seams working end to end (opening, closing, drops, titles,
// What's new over a view). Main thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/home_action.h"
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

}  // namespace app::standin
