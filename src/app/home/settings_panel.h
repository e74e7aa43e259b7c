// The recording settings panel, the upper part of the start view's sidebar:
// what the next recording captures and how (scene, screen source, camera,
// audio, options, global shortcuts). It edits the settings in place and
// returns the `HomeAction` a control asked for in this frame (the last ask
// wins). Also the panel's building blocks and the one-line source summary.
// Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/home/device_lists.h"
#include "app/shell/home_action.h"
#include "project/settings.h"

namespace app::home {

// Under "Record key presses" while the user's key-logging answer is no.
inline constexpr std::string_view kKeysRefusedCaption =
    "Off: you chose not to log keys, since X11 can't keep passwords out of the log. Tick it to be asked again.";

// "{source}  ·  system audio {on|off}  ·  mic {on|off}  ·  camera {on|off}".
std::string source_summary(const Settings& settings, const Devices& devices);

// 12 points of space, the text at 11 pt semibold in the muted colour, 4 points.
void heading(std::string_view text);

// A drop-down as wide as the space left showing `shown`, greyed while not
// `enabled`; its pop-up (at least 360 points wide) lists the labels with
// `selected` drawn as chosen. The index clicked in this frame, if any.
std::optional<size_t> combo_index(std::string_view id_salt, std::span<const std::string> labels,
                                  std::optional<size_t> selected, bool enabled, float width = -1);

// The drop-down over (value, label) options editing `value`; true when a
// click wrote a value. The shown label is the first option equal to the value.
template <typename T>
bool combo(std::string_view id_salt, T& value, const std::vector<std::pair<T, std::string>>& options, bool enabled,
           float width = -1) {
    std::vector<std::string> labels;
    std::optional<size_t> selected;
    for (size_t i = 0; i < options.size(); ++i) {
        labels.push_back(options[i].second);
        if (!selected && options[i].first == value) selected = i;
    }
    const auto clicked = combo_index(id_salt, labels, selected, enabled, width);
    if (!clicked) return false;
    value = options[*clicked].first;
    return true;
}

// Buttons in a row sharing the width (4 points apart, 26 high, 12 pt), the
// one equal to the edited value drawn as chosen; the index clicked, if any.
std::optional<size_t> choice_index(std::span<const std::string> labels, std::optional<size_t> selected);

template <typename T>
bool choice(const std::vector<std::pair<T, std::string>>& options, T& value) {
    std::vector<std::string> labels;
    std::optional<size_t> selected;
    for (size_t i = 0; i < options.size(); ++i) {
        labels.push_back(options[i].second);
        if (!selected && options[i].first == value) selected = i;
    }
    const auto clicked = choice_index(labels, selected);
    if (!clicked) return false;
    value = options[*clicked].first;
    return true;
}

// The whole panel. `notice` is the screen-capture notice, when there is one.
HomeAction record_settings(Settings& settings, Devices& devices, const std::optional<std::string>& notice);

}  // namespace app::home
