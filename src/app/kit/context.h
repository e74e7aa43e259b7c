// What the widget kit keeps per GUI context: the key presses of the frame,
// the test observer, the row layout being filled, and the animation
// helper. Each window has its own GUI context, so none of this is shared
// between windows. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace app::widgets {

// --- key presses ---
//
// The GUI toolkit keeps only which keys are down, so a key pressed and
// released between two frames is lost to it, and it cannot hide a press
// from the views drawn after the one that used it. The kit keeps the presses
// that arrived since the previous frame in order, each with the modifiers
// held, and lets a view take one so that later readers no longer see it.

// Key codes are the keyboard's USB usage ids (as SDL's scancodes number them).
namespace key {
inline constexpr int A = 4;  // letters A..Z are A + 0..25
inline constexpr int Digit1 = 30, Digit0 = 39;  // 1..9 then 0
inline constexpr int Return = 40, Escape = 41, Backspace = 42, Tab = 43, Space = 44;
inline constexpr int F1 = 58;  // F1..F12 are F1 + 0..11
inline constexpr int Delete = 76, Right = 79, Left = 80, Down = 81, Up = 82;
inline constexpr int KeypadEnter = 88;
constexpr int letter(char c) { return A + (c >= 'a' ? c - 'a' : c - 'A'); }
constexpr int digit(int d) { return d == 0 ? Digit0 : Digit1 + d - 1; }
constexpr int f(int n) { return F1 + n - 1; }
}  // namespace key

// Modifier bits.
namespace mods {
inline constexpr uint8_t Ctrl = 1, Shift = 2, Alt = 4, Super = 8;
}

struct KeyPress {
    int key = 0;
    uint8_t mods = 0;
    uint64_t seq = 0;  // order of arrival
    bool operator==(const KeyPress&) const = default;
};

// The window's event handling reports a press (the window's GUI context
// current), before the frame that should see it.
void key_pressed(int key, uint8_t mods);
// The presses of this frame that nobody took, in order.
std::vector<KeyPress> key_presses();
// Takes the first untaken press of `key` with exactly `mods`; whether there
// was one.
bool take(int key, uint8_t mods = 0);
// Takes this press (found by its sequence number); whether it was there.
bool take(const KeyPress& press);

// --- focus rings ---
//
// The toolkit rings the control that has the keyboard focus whenever any
// key reaches it (Escape, a shortcut with Ctrl held) and shows that
// control's tooltip too. Rings belong to moving between controls with the
// keyboard: Tab or an arrow key shows them; any other key, a click or the
// pointer moving hides them (Return and Space, which press the ringed
// control, leave them as they are). Call once a frame, after the frame has
// begun and before anything is drawn.
void keyboard_focus_rings();

// --- observer ---
//
// Tests watch what the kit drew: every kit item reports its kind, its label
// and its rectangle (points) when an observer is set for the context.
struct Report {
    std::string_view kind;   // "switch", "slider", "segment", "icon", "primary", "tab", "tile", ...
    std::string label;       // the row's label, the option's text, or the item's own text
    ImVec2 min, max;
    bool enabled = true;
    bool selected = false;
};
using Observer = std::function<void(const Report&)>;
void set_observer(Observer observer);
// Calls the observer, if any.
void report(std::string_view kind, std::string_view label, ImVec2 min, ImVec2 max, bool enabled = true,
            bool selected = false);

// --- animation ---

// The toolkit's animation time: a bool animation takes this long end to end.
inline constexpr float kAnimationSeconds = 1.0f / 12.0f;
// Position 0..1 of the bool animation under `id` in the current window,
// moved towards `target` by the frame's time; starts at the target. While it
// moves, another frame is asked for.
float animate_bool(ImGuiID id, bool target);

// --- row layout ---
//
// Inside `row` the controls are placed from the right edge: each call of
// `place` takes its width off the right end of the strip and positions the
// cursor there. Outside a row it is the cursor's place.
ImVec2 place(ImVec2 size);
// Whether a row is being filled.
bool in_row();
// The free width of the row being filled (0 outside a row).
float row_free_width();

namespace detail {
struct RowLayout {
    float left = 0;     // where the label ends (plus spacing), screen x
    float right = 0;    // the strip's free right end, screen x
    float top = 0;      // screen y
    float height = 0;
};
void push_row(RowLayout layout);
void pop_row();
}  // namespace detail

}  // namespace app::widgets
