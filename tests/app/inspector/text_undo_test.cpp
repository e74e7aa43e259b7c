// A text field's own undo: runs of typing and of deleting are one step each.
#include "app/inspector/text_undo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using app::inspector::TextUndo;

// Feeds the texts a field showed one after the other.
void type(TextUndo& u, const std::vector<std::string>& texts) {
    for (std::size_t i = 1; i < texts.size(); ++i) u.changed(texts[i - 1], texts[i]);
}

TEST(TextUndo, RunsOfTypingAndDeletingAreOneStepEach) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::vector<std::string> undone;  // what each Ctrl+Z shows, until nothing is left
    };
    const Case cases[] = {
        // Ctrl+A and typing: the replaced line comes back at once.
        {"replace all", {"callouts point", "f", "fr", "fre"}, {"callouts point"}},
        {"typing at the end", {"abc", "abc ", "abc d", "abc de"}, {"abc"}},
        // Typing, then Backspace: two steps.
        {"typing then backspace", {"ab", "abc", "abcd", "abc", "ab"}, {"abcd", "ab"}},
        // Delete key at one place is one run too.
        {"delete forward", {"abcd", "bcd", "cd"}, {"abcd"}},
        // Typing somewhere else starts a new step.
        {"typing in two places", {"ab", "abX", "YabX"}, {"abX", "ab"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextUndo u;
        type(u, c.texts);
        std::string now = c.texts.back();
        std::vector<std::string> seen;
        while (auto back = u.undo(now)) {
            seen.push_back(*back);
            now = *back;
        }
        EXPECT_EQ(seen, c.undone);
        // And all of it comes again.
        while (auto again = u.redo(now)) now = *again;
        EXPECT_EQ(now, c.texts.back());
    }
}

TEST(TextUndo, NothingToTakeBackIsNone) {
    TextUndo u;
    EXPECT_FALSE(u.undo("x"));
    EXPECT_FALSE(u.redo("x"));
    u.changed("x", "xy");
    ASSERT_EQ(u.undo("xy"), "x");
    // A new change after an undo drops what could be brought again.
    u.changed("x", "xz");
    EXPECT_FALSE(u.redo("xz"));
}

}  // namespace
