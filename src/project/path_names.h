// File-name parts by the rules our files and packages use, which differ from
// std::filesystem's: trailing slashes and "." components are not a name
// ("x.vellamor/" is named "x.vellamor"), ".." has no name, and "a." has the
// stem "a" and an empty extension. A name whose only dot is its first
// character (".profile") has no extension.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace project {

// The last component, or none for a root, an empty path or one ending in "..".
std::optional<std::string> file_name(const std::filesystem::path& p);
// The last component without its last extension.
std::optional<std::string> file_stem(const std::filesystem::path& p);
// What follows the last dot of the last component (possibly empty), or none.
std::optional<std::string> file_extension(const std::filesystem::path& p);

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Whether a name read from a package file may be joined under a package
// folder: relative, not empty, no ".." component, no NUL byte.
bool is_contained_relative(std::string_view name);

}  // namespace project
