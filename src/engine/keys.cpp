/*
 * Turns the key log into timed badges: presses are filtered down to those worth showing, labelled,
 * merged when repeated and finally trimmed so that a badge ends once the next one starts. Merging
 * compares finished labels, so two events that read the same count as the same shortcut.
 */
#include "engine/keys.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace engine::keys {

using project::recording::KeyEvent;
namespace rec = project::recording;

namespace {

// Keys that make a badge without any modifier.
constexpr std::array<std::string_view, 13> kSpecial = {"Space", "Home", "End", "⏎", "⎋", "⇥", "⌫",
                                                        "⌦",     "←",    "→",   "↑", "↓", "⇞"};

bool special(const std::string& key) { return std::find(kSpecial.begin(), kSpecial.end(), key) != kSpecial.end(); }

// Modifiers apart from fn.
uint8_t real_mods(uint8_t mods) { return mods & static_cast<uint8_t>(~rec::kModFunction); }

// Key names of the log that read as the keyboard's own labels on Linux.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kShownAs = {{{"⏎", "Enter"},
                                                                                   {"⎋", "Esc"},
                                                                                   {"⇥", "Tab"},
                                                                                   {"⌫", "Backspace"},
                                                                                   {"⌦", "Delete"},
                                                                                   {"⇞", "Page Up"},
                                                                                   {"⇟", "Page Down"}}};

}  // namespace

std::string label(const KeyEvent& e) {
    // The modifiers in the order the application's shortcuts show them
    // (Super+Ctrl+Alt+Shift), each joined to the next by "+".
    std::string s;
    if (e.mods & rec::kModCommand) s += "Super+";
    if (e.mods & rec::kModControl) s += "Ctrl+";
    if (e.mods & rec::kModOption) s += "Alt+";
    if (e.mods & rec::kModShift) s += "Shift+";
    if (e.mods & rec::kModFunction) s += "Fn+";
    std::string_view key = e.key;
    // Names without an entry pass through unchanged; Control and Shift with ⎋ give
    // "Ctrl+Shift+Esc".
    for (const auto& [stored, shown] : kShownAs)
        if (key == stored) key = shown;
    if (key.empty() && !s.empty()) s.pop_back();  // a modifier alone
    s += key;
    return s;
}

std::vector<Badge> badges(const std::vector<KeyEvent>& events, bool single_keys) {
    // Releases and nameless keys are dropped first, so that cands[i + 1] below is the next named
    // press. The pointers lead into events.
    std::vector<const KeyEvent*> cands;
    for (const KeyEvent& e : events)
        if (e.down && !e.key.empty()) cands.push_back(&e);

    std::vector<Badge> out;
    for (size_t i = 0; i < cands.size(); ++i) {
        const KeyEvent& e = *cands[i];
        if (!single_keys) {
            const uint8_t mods = real_mods(e.mods);
            if (mods == 0 && !special(e.key)) continue;
            if (mods == rec::kModShift) {
                // Shift with a character right before plain typing is typing.
                const KeyEvent* next = i + 1 < cands.size() ? cands[i + 1] : nullptr;
                // A shifted H at 1000 followed by a plain i at 1200 gives no badge for the H; a
                // special key with Shift still gets one.
                if (next && real_mods(next->mods) == 0 && next->t - e.t < 1000 && !special(e.key)) continue;
            }
        }
        const std::string l = label(e);
        // end - 1500 is the time of the badge's latest press. Presses at 0 and 1800 are within
        // 2000 of each other, so they become one badge with count 2 and end 3300, although the
        // first alone would have ended at 1500.
        if (!out.empty() && out.back().label == l && e.t - (out.back().end - 1500) <= 2000) {
            out.back().end = e.t + 1500;
            ++out.back().count;
        } else {
            out.push_back(Badge{l, e.t, e.t + 1500, 1});
        }
    }
    // Trimming has to wait until the loop is over, because merging recovers the latest press from
    // an untrimmed end.
    for (size_t i = 0; i + 1 < out.size(); ++i)
        if (out[i + 1].start < out[i].end) out[i].end = out[i + 1].start;
    return out;
}

}  // namespace engine::keys
