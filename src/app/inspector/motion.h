// The Motion tab of the inspector: how zooms animate and sound, dips at
// cuts, motion blur, automatic zooms from the recording's clicks and the
// speed-up of typing. The list-rebuilding buttons edit the working copy, so
// each is one commit and one undo step.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "project/project.h"
#include "project/recording.h"

namespace app::editor {
class Editor;
}

namespace app::inspector {

// The length "Dip at cuts" starts with when switched on.
inline constexpr double kDipMs = 180;
// The speed-up factors offered for typing sections.
inline constexpr std::array<int, 3> kTypingFactors{2, 3, 4};

// Replaces the working copy's zooms (manual ones too) with automatic zooms
// around the recording's presses at the style's default zoom; their ids
// come from the copy's timeline.
void regenerate_zooms(project::model::Project& work, const project::recording::Recording& recording);

// "{} zoom{}": "1 zoom", "0 zooms".
std::string zoom_count(std::size_t n);

// The typing sections' caption: "{} typing section{} ({:.1} s). Speed them up:".
std::string typing_caption(const std::vector<std::pair<double, double>>& sections);

// Splits the slices at every section's start and end and sets the speed of
// each slice inside a section (its ends within 1 ms of the section, its
// midpoint strictly inside) to `factor`. Returns how many slices that was.
std::size_t speed_up_typing(project::model::Timeline& timeline,
                            const std::vector<std::pair<double, double>>& sections, double factor);

// "Sped up {} typing section{} to {}×".
std::string sped_up_status(std::size_t count, int factor);

// The panel, on the editor and the working copy.
void animation(editor::Editor& ed, project::model::Project& work);

}  // namespace app::inspector
