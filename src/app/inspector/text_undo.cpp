#include "app/inspector/text_undo.h"

#include <algorithm>

namespace app::inspector {

void TextUndo::changed(const std::string& before, const std::string& after) {
    if (before == after) return;
    // What changed: the bytes between the common start and the common end.
    const std::size_t limit = std::min(before.size(), after.size());
    std::size_t head = 0;
    while (head < limit && before[head] == after[head]) ++head;
    std::size_t tail = 0;
    while (tail < limit - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) ++tail;
    const std::size_t removed = before.size() - head - tail, inserted = after.size() - head - tail;
    bool joins = false;
    Run run = Run::Typing;
    if (removed == 0) {
        // Typing on where the last character went.
        joins = run_ == Run::Typing && head == at_;
        at_ = head + inserted;
    } else if (inserted == 0) {
        // Backspace (the run's place moves left) or Delete (it stays).
        run = Run::Deleting;
        joins = run_ == Run::Deleting && (head + removed == at_ || head == at_);
        at_ = head;
    } else {
        // A selection replaced: a step of its own that typing continues.
        at_ = head + inserted;
    }
    if (!joins) {
        undo_.push_back(before);
        redo_.clear();
    }
    run_ = run;
}

std::optional<std::string> TextUndo::undo(const std::string& now) {
    if (undo_.empty()) return std::nullopt;
    std::string back = std::move(undo_.back());
    undo_.pop_back();
    redo_.push_back(now);
    run_ = Run::None;
    return back;
}

std::optional<std::string> TextUndo::redo(const std::string& now) {
    if (redo_.empty()) return std::nullopt;
    std::string again = std::move(redo_.back());
    redo_.pop_back();
    undo_.push_back(now);
    run_ = Run::None;
    return again;
}

}  // namespace app::inspector
