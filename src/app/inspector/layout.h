// The inspector's shared layout: section headings, the spaces and lines
// between sections, plain buttons and one-line text fields placed like kit
// controls (from the right edge inside a row). Main thread only, inside a
// GUI frame.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace app::inspector {

// Vertical space in points.
void space(float points);
// A heading: 12-point semibold text in the muted caption grey.
void section_title(std::string_view text);
// The first section of a panel: 6 points, its heading, 4 points.
void first_section(std::string_view title);
// A further section: 8 points, a separator line, 6 points, its heading, 4 points.
void next_section(std::string_view title);
// The end of a panel, and the line a selected-item list asks for: 8 points
// and a separator line.
void panel_end();

// In a wrapping row of items: puts the next item, `width` points wide,
// beside the previous one when it still fits in the window, else on a new
// line. The first item (index 0) starts where the cursor is.
void wrap_before(size_t index, float width);

// A plain button of the toolkit, placed like a kit control (from the right
// inside a row) and reported to the kit's observer as a "button"; true when
// clicked. `hover` is shown as the pointer rests on it.
bool button(std::string_view label, std::string_view hover = {});
// A one-line text field over `text` with a hint, `width` points wide (0: the
// space left in the row, or in the window outside a row); reported as a
// "field" under `id`. True when the text changed.
bool text_field(std::string_view id, std::string& text, std::string_view hint, float width = 0);

}  // namespace app::inspector
