// Snapshot undo: whole-project copies, at most 200 to go back to. Commits
// that follow the previous one within 600 ms join its undo step, so a
// gesture that commits every frame is one step however long it lasts.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

#include "app/editor/clock.h"
#include "project/project.h"

namespace app::editor {

inline constexpr std::size_t kUndoLimit = 200;
inline constexpr double kCoalesceMs = 600;

struct History {
    std::deque<project::model::Project> undo;  // oldest first
    std::vector<project::model::Project> redo;  // most recently undone last
    std::optional<Instant> last_commit;         // for coalescing; cleared by discrete commands

    // Records a commit that replaces `current` at `now`: a snapshot of it
    // unless the commit joins the previous step; the redo list is emptied.
    void record(const project::model::Project& current, Instant now);
    // Takes the snapshot to return to and keeps `current` for redo (or the
    // reverse); none when there is nothing to take.
    std::optional<project::model::Project> undo_from(const project::model::Project& current);
    std::optional<project::model::Project> redo_from(const project::model::Project& current);
};

}  // namespace app::editor
