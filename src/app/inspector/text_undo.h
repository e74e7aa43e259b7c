// The undo of a text field's own text while it is being typed in: one step
// per run of typing (or of deleting), as desktop text fields group them, so
// Ctrl+Z takes back a word typed or a selection replaced at once rather than
// a character at a time. Pure; main thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace app::inspector {

class TextUndo {
public:
    // The field's text went from `before` to `after` by the user's hand.
    // A run of insertions at one place (a selection replaced by typing
    // included), or of deletions, joins the current step; anything else
    // starts a new step that goes back to `before`.
    void changed(const std::string& before, const std::string& after);
    // The text to show for Ctrl+Z (Shift+Ctrl+Z) given the text now; none
    // when there is nothing to take back (bring again).
    std::optional<std::string> undo(const std::string& now);
    std::optional<std::string> redo(const std::string& now);

private:
    enum class Run : uint8_t { None, Typing, Deleting };
    std::vector<std::string> undo_, redo_;
    Run run_ = Run::None;
    std::size_t at_ = 0;  // where the run's next change would be
};

}  // namespace app::inspector
