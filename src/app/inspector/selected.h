// The panels of a selected timeline item, shown by the inspector instead of
// its tabs: a clip (slice), a zoom, a camera layout range, a mask or a
// callout. Each edits the item inside the inspector's working copy of the
// project; the inspector commits the copy at the end of its pass.
#pragma once

#include <array>
#include <string>

#include "engine/timemap.h"
#include "project/project.h"

namespace app::editor {
class Editor;
}

namespace app::inspector {

// The clip's speed buttons, in order.
inline constexpr std::array<double, 10> kSliceSpeeds{0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4, 8};
// "0.25×", "1×", "8×".
std::string speed_label(double speed);

// The amount a mask of that kind starts with when its kind is changed:
// blur 16, pixelate 14, highlight 0.6, brush 16.
double mask_default_amount(project::model::MaskKind kind);

// "{} – {}" of a source span as the timeline shows it: where its start and
// end play on `map`, as minutes and seconds with one decimal.
std::string span_label(const engine::timemap::TimeMap& map, double start_ms, double end_ms);

// The panels, each on the item found in the working copy. True when the
// item's delete button was clicked (the frame then removes it); the clip
// and layout panels have none. "Done" ends the editor's selection.
bool slice_panel(editor::Editor& ed, project::model::Slice& slice);
bool zoom_panel(editor::Editor& ed, project::model::Zoom& zoom);
bool layout_panel(editor::Editor& ed, project::model::LayoutRange& range);
bool mask_panel(editor::Editor& ed, project::model::Mask& mask);
bool callout_panel(editor::Editor& ed, project::model::Callout& callout);

}  // namespace app::inspector
