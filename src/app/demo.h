// The demo project: a complete package built from a synthetic recording that
// already shows the editor's features (title and end cards, three callouts, a
// blur mask, captions from a transcript and a chime sound track). Made once in
// the projects folder and reused afterwards.
#pragma once

#include <filesystem>

#include "util/error.h"

namespace app::demo {

// The package's name inside its folder.
inline constexpr const char* kPackageName = "Vellamor Demo";
// The maker's web address on the end card.
inline constexpr const char* kWebAddress = "vellamor.example";

// Returns "<folder>/Vellamor Demo.vellamor", building it when it has no
// project.json; an existing demo only gets its chime track made sure of, so
// the user's edits stay. A new demo is built in a hidden temporary folder
// beside its place and renamed into place when complete, so an interrupted
// build never leaves a half demo behind under the real name.
util::Result<std::filesystem::path> ensure(const std::filesystem::path& folder);

// Writes recording/system.wav (six chimes), points the metadata's system
// audio at it and leaves the marker recording/demo-audio-2, unless the marker
// is already there.
util::Status refresh_audio(const std::filesystem::path& package);

}  // namespace app::demo
