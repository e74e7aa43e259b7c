// Files that earlier builds kept at macOS-style places under HOME
// ("Library/Application Support/Vellamor", "Movies/Vellamor") are moved once
// to the Linux places: settings and presets to the config folder, speech
// models to the data folder, recovered projects to the state folder and
// projects to the videos folder (see platform::dirs).
#pragma once

#include <filesystem>
#include <string>

namespace project::old_places {

// Moves what is found (renames only: a file on another file system stays
// where it is) and answers the one line to show, empty when nothing was
// there. An entry whose new place is already taken stays behind; the old
// folder then gets a note naming the new places and is not looked at again.
// A projects folder the settings name explicitly is left alone.
std::string move_all();

// The note left in an old folder that could not be emptied.
inline constexpr const char* kNoteName = "MOVED.txt";

}  // namespace project::old_places
