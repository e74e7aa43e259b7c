#include "app/editor/undo.h"

namespace app::editor {

void History::record(const project::model::Project& current, Instant now) {
    // A clock reading earlier than the last commit also joins it.
    const bool joins = last_commit && (now < *last_commit || elapsed_ms(*last_commit, now) < kCoalesceMs);
    if (!joins) {
        if (undo.size() >= kUndoLimit) undo.pop_front();
        undo.push_back(current);
    }
    redo.clear();
    last_commit = now;
}

std::optional<project::model::Project> History::undo_from(const project::model::Project& current) {
    if (undo.empty()) return std::nullopt;
    project::model::Project back = std::move(undo.back());
    undo.pop_back();
    redo.push_back(current);
    last_commit.reset();
    return back;
}

std::optional<project::model::Project> History::redo_from(const project::model::Project& current) {
    if (redo.empty()) return std::nullopt;
    project::model::Project again = std::move(redo.back());
    redo.pop_back();
    undo.push_back(current);
    last_commit.reset();
    return again;
}

}  // namespace app::editor
