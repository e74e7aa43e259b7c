// Where the style's picture files are read from. A relative path names a
// file inside the project package (no "..", no way out through links); an
// absolute path is one the user chose. Only regular files are accepted.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "util/error.h"

namespace render::assets {

struct Resolved {
    std::filesystem::path path;  // the file to read
    std::string key;             // identity of the file: canonical path, device, inode, size, change time
};

// Resolves a style path (background image, brand logo) against the package
// folder. Fails when the file cannot be used; the error says why.
util::Result<Resolved> resolve(const std::string& text, const std::optional<std::filesystem::path>& package);

// A recorded cursor image's file: "recording/cursors/<file>" inside the package.
util::Result<Resolved> resolve_cursor(const std::string& file, const std::filesystem::path& package);

}  // namespace render::assets
