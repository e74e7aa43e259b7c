// What the editor has selected on the timeline, and the inspector's tab and
// pending action: small values the timeline, the inspector and the edits
// share.
#pragma once

#include <cstdint>

#include "project/timeline.h"

namespace app::editor {

enum class SelectionKind : uint8_t { None = 0, Slice = 1, Zoom = 2, Layout = 3, Mask = 4, Callout = 5 };

// The selected timeline item: its list (kind) and its id.
struct Selection {
    SelectionKind kind = SelectionKind::None;
    uint64_t id = 0;

    static Selection none() { return {}; }
    static Selection slice(uint64_t id) { return {SelectionKind::Slice, id}; }
    static Selection zoom(uint64_t id) { return {SelectionKind::Zoom, id}; }
    static Selection layout(uint64_t id) { return {SelectionKind::Layout, id}; }
    static Selection mask(uint64_t id) { return {SelectionKind::Mask, id}; }
    static Selection callout(uint64_t id) { return {SelectionKind::Callout, id}; }
    bool is_none() const { return kind == SelectionKind::None; }
    bool operator==(const Selection&) const = default;
};

// Whether the item a selection names is in the timeline (None: true).
bool exists(const project::model::Timeline& timeline, const Selection& selection);

enum class InspectorTab : uint8_t { Background = 0, Cursor, Camera, Captions, Audio, Keys, Motion };

enum class InspectorAction : uint8_t { StartVoiceover = 0, StopVoiceover = 1, CutSilences = 2 };

}  // namespace app::editor
