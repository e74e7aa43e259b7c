// A project as a generic JSON value tree, and the merge of a partial project
// JSON over it (the `frame --style` step). The tree has the members of the
// file form, but every object's keys sorted; reading it back follows the
// file's rules, except that an array longer than its record fails with
// "invalid length {}, expected fewer elements in array" and errors carry no
// line and column.
#pragma once

#include <string_view>

#include "project/project.h"
#include "util/error.h"
#include "util/json_value.h"

namespace project::model {

// Cannot fail; NaN and the infinities become null.
util::json::Value project_to_value(const Project& project);

// Missing members take the default project built now (the export frame rate
// follows the light-mode switch of this moment). The first fault is the
// error's message; no partial project is returned.
util::Result<Project> project_from_value(const util::json::Value& tree);

// Parses `patch_text` (JSON shaped like a project file holding only what is
// to change, e.g. {"style": {"padding": 30}}), merges it deep over the
// project's tree (util::json::merge: objects member by member, anything else
// replaced whole, null included) and reads the project back. Members the
// text leaves out keep the project's values. A text that does not parse, or a
// merged tree that does not read back as a project, fails with the JSON
// reader's message and no added context.
util::Result<Project> merge_project_json(const Project& project, std::string_view patch_text);

}  // namespace project::model
