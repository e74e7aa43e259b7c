/*
 * Tells whether a selection still names something, by a linear search for its id in the one
 * timeline list its kind stands for.
 */
#include "app/editor/selection.h"

#include <algorithm>

namespace app::editor {

namespace {

template <typename T>
bool has_id(const std::vector<T>& items, uint64_t id) {
    return std::ranges::any_of(items, [id](const T& item) { return item.id == id; });
}

}  // namespace

bool exists(const project::model::Timeline& t, const Selection& s) {
    switch (s.kind) {
        case SelectionKind::None: return true;
        case SelectionKind::Slice: return has_id(t.slices, s.id);
        case SelectionKind::Zoom: return has_id(t.zooms, s.id);
        case SelectionKind::Layout: return has_id(t.layouts, s.id);
        case SelectionKind::Mask: return has_id(t.masks, s.id);
        case SelectionKind::Callout: return has_id(t.callouts, s.id);
    }
    // Reached only by a kind outside the enumerators, which counts as naming nothing.
    return false;
}

}  // namespace app::editor
