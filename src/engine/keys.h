// Keystroke badges: the shortcuts (and, on request, every key) the presenter
// pressed, as key-cap labels with a time range and a repeat count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "project/recording.h"

namespace engine::keys {

struct Badge {
    std::string label;  // modifiers and key, "Ctrl+Shift+S"
    double start = 0;   // first press, ms
    double end = 0;     // 1500 ms after the last merged press, at most the next badge's start
    uint64_t count = 1;
    bool operator==(const Badge&) const = default;
};

// The badge text of one event, written the Linux way: "Super+Ctrl+Alt+Shift+K",
// "Ctrl+Z", "Enter" (the log keeps its own key names and modifier bits).
std::string label(const project::recording::KeyEvent& event);

// Badges of a key log (in log order), in time order of their first presses.
// Plain typing makes no badge unless `single_keys` is on; the same label
// pressed again within 2000 ms of its latest press adds to the count.
std::vector<Badge> badges(const std::vector<project::recording::KeyEvent>& events, bool single_keys);

}  // namespace engine::keys
