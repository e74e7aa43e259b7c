/*
 * Checks which key presses become badges on the screen, what the badges say and how long they
 * stay. label() turns one event into text; badges() goes through the list, leaves out plain typing
 * unless its second argument asks for single keys, merges repeats and ends a badge where the next
 * one begins.
 */
#include "engine/keys.h"

#include <gtest/gtest.h>

namespace {

using engine::keys::Badge;
using engine::keys::badges;
using engine::keys::label;
using project::recording::KeyEvent;

// As the label cases below show, the modifier bits are 1 Super, 2 Shift, 4 Alt, 8 Ctrl and 16 Fn.
KeyEvent key(double t, std::string k, uint8_t mods = 0, bool down = true) {
    KeyEvent e;
    e.t = t;
    e.key = std::move(k);
    e.mods = mods;
    e.down = down;
    return e;
}

// Adds a release 50 ms after each press. One byte is taken as one key, so the word has to be
// ASCII.
std::vector<KeyEvent> typed(const std::string& word, double t0, double step) {
    std::vector<KeyEvent> out;
    for (size_t i = 0; i < word.size(); ++i) {
        out.push_back(key(t0 + step * double(i), std::string(1, word[i])));
        out.push_back(key(t0 + step * double(i) + 50, std::string(1, word[i]), 0, false));
    }
    return out;
}

// What the log keeps (key name, modifier bits) and the badge a viewer reads.
TEST(Keys, LabelsAreWrittenTheLinuxWay) {
    const struct {
        const char* key;
        uint8_t mods;
        const char* shown;
    } cases[] = {
        {"K", 1 | 2 | 4 | 8, "Super+Ctrl+Alt+Shift+K"},
        {"Z", 8, "Ctrl+Z"},
        {"S", 8 | 2, "Ctrl+Shift+S"},
        {"Tab", 4, "Alt+Tab"},
        {"F", 16 | 1, "Super+Fn+F"},
        {"A", 32 | 64 | 128, "A"},  // bits that are no modifier
        {"", 1, "Super"},           // a modifier alone
        {"⏎", 0, "Enter"},
        {"⎋", 8, "Ctrl+Esc"},
        {"⇥", 0, "Tab"},
        {"⌫", 4, "Alt+Backspace"},
        {"⌦", 0, "Delete"},
        {"⇞", 0, "Page Up"},
        {"⇟", 2, "Shift+Page Down"},
        {"←", 1, "Super+←"},
    };
    for (const auto& c : cases) EXPECT_EQ(label(key(0, c.key, c.mods)), c.shown) << c.key << " " << int(c.mods);
}

TEST(Keys, TypingMakesNoBadgeUnlessSingleKeys) {
    const auto hello = typed("hello", 0, 100);
    EXPECT_TRUE(badges(hello, false).empty());
    const auto all = badges(hello, true);
    // Five presses give four badges, because the two presses of "l" merge.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[2].label, "l");
    EXPECT_EQ(all[2].count, 2u);
    EXPECT_EQ(all[2].start, 200);
    EXPECT_EQ(all[2].end, 400);  // lowered to the next badge's start
    // With no badge after it, the last one stays for 1500 ms.
    EXPECT_EQ(all[3].end, 400 + 1500);
}

TEST(Keys, SpecialKeysMakeBadgesAlone) {
    for (const char* k : {"Space", "Home", "End", "⏎", "⎋", "⇥", "⌫", "⌦", "←", "→", "↑", "↓", "⇞"}) {
        const auto b = badges({key(0, k)}, false);
        ASSERT_EQ(b.size(), 1u) << k;
        EXPECT_EQ(b[0].label, label(key(0, k))) << k;
    }
    for (const char* k : {"a", "space", "⇟", "Enter"}) EXPECT_TRUE(badges({key(0, k)}, false).empty()) << k;
    EXPECT_EQ(badges({key(0, "Space", 16)}, false).size(), 1u);  // fn alone is no modifier
    EXPECT_TRUE(badges({key(0, "x", 16)}, false).empty());
}

TEST(Keys, ShiftBeforeTypingIsTyping) {
    // A shifted letter with a plain one 300 ms later reads as a capital that begins a word, so it
    // makes no badge. After 1000 ms it stands alone and does.
    EXPECT_TRUE(badges({key(0, "H", 2), key(300, "i")}, false).empty());
    const auto slow = badges({key(0, "H", 2), key(1000, "i")}, false);
    ASSERT_EQ(slow.size(), 1u);
    EXPECT_EQ(slow[0].label, "Shift+H");
    const auto cmd = badges({key(0, "H", 2), key(300, "S", 1)}, false);
    ASSERT_EQ(cmd.size(), 2u);
    EXPECT_EQ(cmd[0].label, "Shift+H");
    EXPECT_EQ(cmd[1].label, "Super+S");
    EXPECT_EQ(badges({key(0, "H", 2)}, false).size(), 1u);  // no next candidate
    // A special key with Shift is not taken for typing; the single badge is its own, as the "i"
    // makes none.
    EXPECT_EQ(badges({key(0, "⏎", 2), key(300, "i")}, false).size(), 1u);
    // Releases and empty keys are no candidates.
    EXPECT_EQ(badges({key(0, "H", 2), key(300, "i", 0, false), key(400, "", 0)}, false).size(), 1u);
}

TEST(Keys, RepeatsMerge) {
    const auto z = badges({key(0, "Z", 1), key(500, "Z", 1), key(1000, "Z", 1)}, false);
    ASSERT_EQ(z.size(), 1u);
    // The end is 1000 + 1500, counted from the last press and not from the first.
    EXPECT_EQ(z[0], (Badge{"Super+Z", 0, 2500, 3}));

    // Presses up to 2000 ms apart merge, although a badge ends 1500 ms after its press.
    EXPECT_EQ(badges({key(0, "Z", 1), key(2000, "Z", 1)}, false).size(), 1u);
    EXPECT_EQ(badges({key(0, "Z", 1), key(2001, "Z", 1)}, false).size(), 2u);
    // The window counts from the latest press.
    EXPECT_EQ(badges({key(0, "Z", 1), key(2000, "Z", 1), key(4000, "Z", 1)}, false).size(), 1u);
}

TEST(Keys, BadgeEndsAtTheNextBadge) {
    const auto b = badges({key(0, "C", 1), key(800, "V", 1)}, false);
    ASSERT_EQ(b.size(), 2u);
    // The badge would stay until 1500 but is cut where "V" begins.
    EXPECT_EQ(b[0].end, 800);
    EXPECT_EQ(b[1].end, 2300);
}

TEST(Keys, ReleasesAndEmptyKeysNeverMakeBadges) {
    EXPECT_TRUE(badges({key(0, "S", 1, false), key(10, "", 1)}, true).empty());
}

}  // namespace
