// Where the program keeps its files on a Linux desktop: the XDG base
// directories (config, data, state) and the user's videos folder from the
// user dirs. Pure lookups of the environment and of user-dirs.dirs: nothing
// is created, no process is started, so any thread may call them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::dirs {

// The program's folders: "vellamor" under $XDG_CONFIG_HOME, $XDG_DATA_HOME
// and $XDG_STATE_HOME. A variable that is unset, empty or not an absolute
// path counts as unset, giving HOME/.config, HOME/.local/share and
// HOME/.local/state; without HOME those relative paths themselves.
std::filesystem::path config();
std::filesystem::path data();
std::filesystem::path state();

// The user's videos folder, as `xdg-user-dir VIDEOS` gives it: XDG_VIDEOS_DIR
// from $XDG_CONFIG_HOME/user-dirs.dirs, else from the environment; HOME/Videos
// when neither names one (or the one named is HOME itself, which is how the
// user dirs turn a folder off).
std::filesystem::path videos();

// The value of `name` (e.g. "XDG_VIDEOS_DIR") in the text of a user-dirs.dirs
// file: the last line `NAME="..."` with "$HOME" at its start replaced by
// `home` and backslash escapes undone. None when the file does not set it or
// sets it to a relative path.
std::optional<std::filesystem::path> user_dir_in(std::string_view file_text, std::string_view name,
                                                 const std::filesystem::path& home);

// HOME, or none when unset or empty.
std::optional<std::filesystem::path> home();

// `path` with HOME written as "~" at its start, for messages.
std::string tilde(const std::filesystem::path& path);

}  // namespace platform::dirs
