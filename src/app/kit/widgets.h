// The application's own controls on the GUI toolkit (Dear ImGui): a labelled
// settings row, an on/off switch and its row, a labelled slider, a segmented
// control, a caption, a primary (accent) button, a vector-icon button, a
// colour swatch, tab and choice buttons. The home window, the editor, the
// inspector and the shell's sheets build their forms from these.
//
// Each widget draws into the current window of the current GUI context,
// edits the caller's value in place and keeps nothing of its own between
// frames (animation positions live in the toolkit's storage under the
// widget's id). Widget ids come from labels: a row pushes its label as an id
// scope, so rows with the same label need an id scope of their own
// (ImGui::PushID) around them. Colours follow the context's dark flag in
// every frame. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "app/kit/color.h"
#include "app/kit/context.h"
#include "project/color.h"

namespace app::widgets {

// The style's interactive height: every row is this high (22 points).
float row_height();

namespace detail {
// Draws a row's label, opens the right-to-left placement for its control
// and the row label's id scope; the destructor closes both and moves the
// cursor below the strip.
class RowScope {
public:
    explicit RowScope(std::string_view label);
    ~RowScope();
    RowScope(const RowScope&) = delete;
    RowScope& operator=(const RowScope&) = delete;

private:
    ImVec2 start_;
    float width_ = 0, height_ = 0;
};
}  // namespace detail

// A strip as wide as the space left and one row high: the label at the left,
// and the controls the callback draws placed from the right edge (the first
// one drawn sits rightmost). Returns what the callback returns.
template <typename F>
decltype(auto) row(std::string_view label, F&& control) {
    detail::RowScope scope(label);
    return std::forward<F>(control)();
}

// A 30 × 18 on/off switch; true in the frame it is clicked (the value is
// inverted then). `label` names it for the observer.
bool toggle_switch(bool& value, std::string_view label = {});
// A row with the label and a switch; true in the frame it toggled.
bool toggle_row(std::string_view label, bool& value);

// A slider control alone (rail filled up to a round handle, the value
// beside it with at most `decimals` decimals and the suffix). Values are
// clamped to the range; Ctrl+click (or Tab) types a value, also clamped.
// True when the value changed. Greyed and inert inside ImGui::BeginDisabled.
bool slider_control(std::string_view id, double& value, double min, double max, std::string_view suffix = {},
                    int decimals = 2);
// A row with the label and a slider over min..max (inclusive) with an
// optional unit suffix (" px", " ms", "×", "%").
bool slider(std::string_view label, double& value, double min, double max, std::string_view suffix = {});

// Keeps a slider's knob where the pointer grabbed it. Made just before the
// toolkit's slider behaviour runs for `id` over the frame `min`..`max`, with the knob's
// centre at `knob_x` and `knob_half` points wide on each side: a press on the
// knob leaves the value as it is and a drag from there moves the value by
// the pointer's offset (the behaviour is shown the pointer shifted by the
// press's distance from the knob's centre, for the press and the whole
// drag); a press beside the knob keeps the toolkit's rule, the value jumps
// to the pointer. The destructor gives the pointer back.
class KnobGrab {
public:
    KnobGrab(ImGuiID id, ImVec2 min, ImVec2 max, float knob_x, float knob_half);
    // For the toolkit's own horizontal slider `id` about to be drawn at the
    // cursor, `width` wide, its knob at `ratio` (0..1) of the way.
    static KnobGrab toolkit(ImGuiID id, float width, float ratio);
    ~KnobGrab();
    KnobGrab(const KnobGrab&) = delete;
    KnobGrab& operator=(const KnobGrab&) = delete;

private:
    float shift_ = 0;
};

// The number as the slider shows it: at most `decimals` decimals, trailing
// zeros dropped, then the suffix.
std::string slider_text(double value, int decimals, std::string_view suffix);
// A printf format for `decimals` decimals followed by the suffix, with "%"
// in the suffix escaped ("%.0f %%").
std::string printf_format(int decimals, std::string_view suffix);

// The segmented control over option labels; the index of the option
// clicked in this frame (-1: none). `current` may be -1 (nothing selected).
int segmented_index(std::span<const std::string_view> labels, int current);

// A segmented control over a list of (value, label); a click on an option
// other than the current one writes its value and returns true.
template <typename T>
bool segmented(T& value, std::initializer_list<std::pair<T, std::string_view>> options) {
    std::vector<std::string_view> labels;
    int current = -1, i = 0;
    for (const auto& [v, label] : options) {
        labels.push_back(label);
        if (current < 0 && v == value) current = i;
        ++i;
    }
    const int clicked = segmented_index(labels, current);
    if (clicked < 0 || clicked == current) return false;
    value = std::data(options)[clicked].first;
    return true;
}

// A small grey note (11 points), wrapped at the window's edge.
void caption(std::string_view text);
// A primary button's height; a plain button beside one takes it too, so
// their texts share a baseline.
inline constexpr float kPrimaryHeight = 26;
// A button in the accent colour with white 13-point semibold text.
bool primary(std::string_view text);
// A 26 × 22 button with a vector icon (kind 0..5, see icons.h); never clicks
// while disabled. `id` tells apart two buttons of one kind in one scope.
bool icon_button(int kind, bool enabled = true, std::string_view id = {});
// A colour swatch with the toolkit's picker (no alpha); the stored colour is
// straight RGBA and a picked colour is stored opaque. True when changed.
bool color_edit(project::model::Color& color, std::string_view id = "colour");
// A rounded tab button: accent fill with white text while selected, else
// the control fill with a hairline; true when clicked.
bool tab_button(std::string_view label, bool selected, float text_size = 12, float rounding = 12);
// A button that shows as selected (accent fill, white text); true when clicked.
bool choice(std::string_view label, bool selected, ImVec2 min_size = {0, 0});

// A combo box of the toolkit with fixed width placed like a kit control;
// the index chosen in this frame, if any.
std::optional<int> combo(std::string_view id_salt, std::string_view shown, std::span<const std::string> entries,
                         float width = 150);

// Breaks the lines of `text` wider than `width` at their last space that
// fits (the space becomes a line break), so that a multi-line field, which
// does not wrap, shows them whole; a word wider than the width stays whole.
// `measure` gives a text's width. True when something changed.
bool break_long_lines(std::string& text, float width, const std::function<float(std::string_view)>& measure);
// A multi-line text field of `size` over `text` whose long lines break at
// spaces as they are typed, pasted or put there by the caller. True when
// edited.
bool text_area(const char* id, std::string& text, ImVec2 size);

// The width of ImGui::Button(label) at the current font and padding.
float button_width(std::string_view label);
// Between two items, like ImGui::SameLine: the next item, `width` points
// wide, continues the line when it fits before the content region's right
// edge, else it starts the next line. True when it stayed on the line.
bool same_line_or_wrap(float width);

// The current scheme's colour, straight alpha for a draw list, with the
// style's alpha (greyed while disabled) applied.
ImU32 draw_color(Rgba c);

}  // namespace app::widgets
