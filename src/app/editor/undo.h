// Snapshot undo: whole-project copies, at most 200 to go back to. Commits
// that follow the previous one within 600 ms, or while the pointer button
// that began them is still down, join its undo step, so a gesture that
// commits every frame is one step however long it lasts.
//
// The transcript (the caption words) lives beside the project, in its own
// file; a confirmed caption edit is a step of its own that also carries the
// words to go back to.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "app/editor/clock.h"
#include "project/project.h"
#include "project/recording.h"

namespace app::editor {

inline constexpr std::size_t kUndoLimit = 200;
inline constexpr double kCoalesceMs = 600;

using Words = std::vector<project::recording::Word>;

// One place to go back (or forward) to: the project, and for a caption
// edit the transcript words too.
struct Step {
    project::model::Project project;
    std::shared_ptr<const Words> words;  // none: the step leaves the transcript alone
};

struct History {
    std::deque<Step> undo;  // oldest first
    std::vector<Step> redo;  // most recently undone last
    std::optional<Instant> last_commit;  // for coalescing; cleared by discrete commands
    // Set by the window while the pointer button stays down after a press:
    // the commits of one press-and-drag join one step however long the
    // button is held still (the press itself clears `last_commit`).
    bool pointer_held = false;

    // Records a commit that replaces `current` at `now`: a snapshot of it
    // unless the commit joins the previous step; the redo list is emptied.
    void record(const project::model::Project& current, Instant now);
    // Records a transcript change as a step of its own: `current` with the
    // words before the change.
    void record_words(const project::model::Project& current, const Words& before);
    // Takes the step to return to and keeps the present (`current` and, when
    // the step carries words, `current_words`) for redo, or the reverse;
    // none when there is nothing to take.
    std::optional<Step> undo_from(const project::model::Project& current, const Words& current_words);
    std::optional<Step> redo_from(const project::model::Project& current, const Words& current_words);
    // The transcript was replaced outside the history (a new transcription):
    // steps no longer bring old words back.
    void forget_words();
};

}  // namespace app::editor
