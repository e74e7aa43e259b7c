// The file protocol for every JSON file we keep: written pretty-printed to a
// temporary file beside the target and renamed over it, so a reader sees the
// old file or the new one, never half of one; read whole, with errors that
// name the file ("reading {}", "parsing {}", "writing {}", "saving {}").
// Every write has its own temporary file, so several processes may save the
// same file at once: the last one to finish wins.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "util/error.h"
#include "util/json.h"

namespace project {

// Largest JSON file we read; a larger one is refused before it is loaded.
inline constexpr std::uintmax_t kMaxJsonFileBytes = 1ull << 30;

// "<stem>.json.tmp": the extension (after the last dot not at the start of
// the name) is replaced; a name without one gets ".json.tmp" appended. A
// write's temporary file is this name with "." and six random characters
// added; its errors name this path.
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Reads a whole regular file as UTF-8 text. Errors carry "reading {path}".
util::Result<std::string> read_text(const std::filesystem::path& path);

// Writes bytes to a temporary file of this write (created afresh, never
// through a link), syncs them and renames it onto the target, which keeps its
// permission bits (a new target gets `mode` less the umask; a private `mode`,
// without group or other bits, also takes those bits from an old target). The folder must
// exist. On failure the temporary file is removed and the target untouched.
util::Status write_text_atomic(const std::filesystem::path& target, std::string_view text, mode_t mode = 0644);

template <typename T>
util::Result<T> read_json(const std::filesystem::path& path) {
    auto text = read_text(path);
    if (!text) return std::unexpected(std::move(text.error()));
    auto value = util::json::from_str<T>(*text);
    if (!value) return std::unexpected(std::move(value.error()).context("parsing " + path.string()));
    return value;
}

template <typename T>
util::Status write_json(const std::filesystem::path& path, const T& value, mode_t mode = 0644) {
    return write_text_atomic(path, util::json::to_string_pretty(value), mode);
}

}  // namespace project
