/*
 * Keeps undo and redo as two stacks of whole snapshots. Recording pushes the state before a change
 * and empties redo; undoing or redoing takes a step from one stack and puts the present on the
 * other.
 */
#include "app/editor/undo.h"

namespace app::editor {

namespace {

// Makes room first, so a full list of 200 loses its oldest step and stays at 200.
void push_undo(std::deque<Step>& undo, Step step) {
    if (undo.size() >= kUndoLimit) undo.pop_front();
    undo.push_back(std::move(step));
}

// The present as a step like `taken`: with the words now when it carries words.
Step present(const project::model::Project& current, const Words& current_words, const Step& taken) {
    return Step{current, taken.words ? std::make_shared<const Words>(current_words) : nullptr};
}

}  // namespace

// The gap is measured from the latest commit, not the first: commits at 0, 500 and 1000 ms form
// one step.
void History::record(const project::model::Project& current, Instant now) {
    // A clock reading earlier than the last commit also joins it.
    const bool joins =
        last_commit && (pointer_held || now < *last_commit || elapsed_ms(*last_commit, now) < kCoalesceMs);
    if (!joins) push_undo(undo, Step{current, nullptr});
    redo.clear();
    last_commit = now;
}

void History::record_words(const project::model::Project& current, const Words& before) {
    push_undo(undo, Step{current, std::make_shared<const Words>(before)});
    redo.clear();
    // Cleared so that the next commit starts its own step.
    last_commit.reset();
}

std::optional<Step> History::undo_from(const project::model::Project& current, const Words& current_words) {
    if (undo.empty()) return std::nullopt;
    Step back = std::move(undo.back());
    undo.pop_back();
    redo.push_back(present(current, current_words, back));
    last_commit.reset();
    return back;
}

std::optional<Step> History::redo_from(const project::model::Project& current, const Words& current_words) {
    if (redo.empty()) return std::nullopt;
    Step again = std::move(redo.back());
    redo.pop_back();
    push_undo(undo, present(current, current_words, again));
    last_commit.reset();
    return again;
}

void History::forget_words() {
    // The project snapshots stay, so these steps still work.
    for (auto& s : undo) s.words.reset();
    for (auto& s : redo) s.words.reset();
}

}  // namespace app::editor
