// A movie file turned into a new project package.
#pragma once

#include <filesystem>

#include "util/error.h"

namespace project {

// Makes "<folder>/<stem>.vellamor" for the movie at `source` ("-2", "-3", ...
// when the name is taken; "Imported" for a file without a stem): the movie as
// recording/screen.<ext> (a hard link, or a copy when linking is impossible),
// recording/meta.json describing a display recording of the movie's size,
// rate and duration (its first audio track, if any, as system sound; scale 2
// up to 1200 pixels high, else 1) and a first project. Returns the package
// path.
//
// The package name is claimed by creating its folder, so two imports never
// share one; when any later step fails, the package and any folders this call
// created for it are removed again, so a failed import leaves nothing behind.
// Errors: "reading <source>" over the reader's error; "that file has no video
// track" for an empty or zero-sized track; "copying <source>"; the errors of
// writing the metadata and the project. Blocks while linking or copying.
util::Result<std::filesystem::path> import_video(const std::filesystem::path& source,
                                                 const std::filesystem::path& folder);

}  // namespace project
