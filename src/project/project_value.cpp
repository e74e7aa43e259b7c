/*
 * Carries a project to a JSON tree and back; a merge parses the patch, lays it over the project's
 * tree and reads a new project from the result.
 */
#include "project/project_value.h"

#include "util/json.h"
#include "util/json_tree.h"

namespace project::model {

util::json::Value project_to_value(const Project& project) { return util::json::to_value(project); }

util::Result<Project> project_from_value(const util::json::Value& tree) {
    return util::json::from_value<Project>(tree);
}

util::Result<Project> merge_project_json(const Project& project, std::string_view patch_text) {
    auto patch = util::json::parse_tree(patch_text);
    if (!patch) return std::unexpected(std::move(patch.error()));
    util::json::Value tree = project_to_value(project);
    // The merge changes only this tree; `project` stays as it was, even when reading back fails.
    util::json::merge(tree, std::move(*patch));
    return project_from_value(tree);
}

}  // namespace project::model
