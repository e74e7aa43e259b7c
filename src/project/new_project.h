// The first project of a recording.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "project/project.h"
#include "project/recording.h"

namespace project {

// The id a project gets from its recording's creation time: created_ms (as an
// unsigned bit pattern) exclusive-or 0x9e3779b97f4a7c15, as exactly 16
// lower-case hexadecimal digits.
std::string project_id(int64_t created_ms);

// A project id for a project that is being created now: 16 lower-case
// hexadecimal digits that differ between any two calls in this process and,
// with overwhelming likelihood, from every id made by another process, even
// for equal creation times (synthetic recordings all share one). It is
// `project_id(created_ms)` mixed with a per-process random salt and a counter.
std::string unique_project_id(int64_t created_ms);

// A project for this recording: the given name (unchanged, possibly empty),
// the id `project_id(created_ms)`, both stamps at the recording's creation
// time, a style suited to the source kind (a device gets the phone frame when
// its screen is taller than wide and the tablet frame otherwise, and padding
// 8; a display gets padding 8; windows and areas keep the default style), one
// slice (id 1) over the whole recording and automatic zooms on the mouse
// presses (ids 2, 3, ... in order; `next_id` ends at the last id used). No
// preset is applied. Deterministic, so a package reopened without a project
// file gets the same project each time. Cannot fail.
model::Project new_project(std::string_view name, const recording::Recording& recording);

// `new_project` with `unique_project_id` in place of the deterministic id: for
// every place that makes a new package's first project (import, recording
// session, synthetic recordings), so two projects made in the same
// millisecond never share an id.
model::Project new_project_unique_id(std::string_view name, const recording::Recording& recording);

}  // namespace project
