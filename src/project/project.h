// The editable document of one package (project.json): identity, time stamps,
// the look, the edit decisions and the export choices. A plain value that owns
// all its parts; equality compares every member and allocates nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "project/export_settings.h"
#include "project/package.h"
#include "project/recording.h"
#include "project/style.h"
#include "project/timeline.h"
#include "util/error.h"
#include "util/json.h"

namespace project::model {

struct Project {
    uint32_t version = 1;
    std::string id{};
    std::string name = "Untitled";
    int64_t created_ms = 0;  // Unix ms
    int64_t updated_ms = 0;  // Unix ms of the last applied edit
    Style style{};
    Timeline timeline{};
    // Built when the project is: its frame rate follows the light-mode switch
    // of the moment, so a file without `export` takes the reader's switch.
    ExportSettings export_settings{};
    bool operator==(const Project&) const = default;
};

}  // namespace project::model

namespace project {

// What opening a package gives: the recording, the project, and why the
// project had to be rebuilt when project.json exists but could not be loaded
// (the editor shows it; the next save keeps the damaged file as
// project.json.bad).
struct LoadedPackage {
    model::Project project;
    recording::Recording recording;
    std::optional<util::Error> project_error{};
};

}  // namespace project

template <>
struct util::json::Record<project::model::Project> {
    using T = project::model::Project;
    static constexpr std::string_view name = "Project";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(
        field("version", &T::version), field("id", &T::id), field("name", &T::name),
        field("created_ms", &T::created_ms), field("updated_ms", &T::updated_ms), field("style", &T::style),
        field("timeline", &T::timeline), field("export", &T::export_settings));
};
