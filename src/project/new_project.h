// The first project of a recording.
#pragma once

#include <string_view>

#include "project/project.h"
#include "project/recording.h"

namespace project {

// A project for this recording: the given name, an id derived from the
// recording's creation time, both stamps at that time, a style suited to the
// source kind and one slice over the whole recording. Cannot fail.
// Automatic zooms on the mouse presses are not added yet: they come with the
// zoom engine.
model::Project new_project(std::string_view name, const recording::Recording& recording);

}  // namespace project
