// Style presets: a look saved under a name the user chose, kept as
// "<name>.json" (a whole Style) in one presets folder per user, with an
// optional ".default" marker (the default preset's name) and an "assets"
// folder of copied background images. Everything runs on the caller's thread
// without locks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/style.h"
#include "util/error.h"

namespace project::presets {

// A listing entry: the file stem and the path of "<name>.json".
struct Preset {
    std::string name;
    std::filesystem::path path;
    bool operator==(const Preset&) const = default;
};

// "presets" in the config folder ($XDG_CONFIG_HOME/vellamor, by default
// ~/.config/vellamor). Nothing is created.
std::filesystem::path dir();

// The "*.json" entries of `folder` (extension compared exactly), sorted by
// their lower-cased names byte by byte; names equal but for case keep the
// folder's order. A folder that cannot be read gives an empty list.
std::vector<Preset> list_in(const std::filesystem::path& folder);

// The preset name for a typed name: white space trimmed at both ends, each
// "/", ":" and "\" replaced by "-".
std::string sanitize(std::string_view typed);

// Saves `style` as the preset `sanitize(typed)` in `folder` (created when
// missing), replacing a preset of that name. When the style's background is
// an image whose path is relative to `package` (the folder of the project the
// style comes from), the image is copied to assets/<name>.<ext> in `folder`
// and the preset points at the copy; an absolute image path is kept as it is.
// Only a file that really lies inside the package is copied (a relative path
// without "..", not leading out through a link); anything else fails, so a
// crafted project cannot make us copy other files of the user.
// Errors: "preset names can't be empty or start with a dot"; operating-system
// errors of the folders and the copy; "writing {}" / "saving {}".
util::Result<Preset> save_in(const std::filesystem::path& folder, std::string_view typed,
                             const model::Style& style, const std::optional<std::filesystem::path>& package);

// Removes the preset's file, and the folder's default mark when it names this
// preset. A copied background image stays in assets/. Errors: the operating
// system's, when the file cannot be removed.
util::Status delete_preset(const Preset& preset);

// Marks `name` as the default (writes it to "<folder>/.default", creating the
// folder) or, with none, removes the mark (an absent mark is not an error).
util::Status set_default_in(const std::filesystem::path& folder, const std::optional<std::string>& name);

// The trimmed content of "<folder>/.default" when "<folder>/<name>.json"
// exists; none otherwise, or when the mark is unreadable or is not a preset
// name (holds a "/" or starts with a dot).
std::optional<std::string> default_name_in(const std::filesystem::path& folder);

// The style of the default preset in `dir()`, or none when there is none or
// it cannot be read.
std::optional<model::Style> default_style();

// Replaces the project's style by the preset's, keeping the project's crop
// rectangle and camera bubble position, which belong to its recording.
void apply(model::Style& project_style, const model::Style& preset_style);

}  // namespace project::presets
