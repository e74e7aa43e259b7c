// How a window's queued input is cut into GUI passes. The GUI keeps one
// state per pass (which keys and buttons are down, one set of modifiers, one
// pointer position), so an event that would overwrite the effect of one
// already taken waits for the next pass; the rest go along, so typing costs
// about one pass per key and a key is seen with the modifiers it was typed
// with. Pure; main thread.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace app::input_pass {

// The modifiers of a key event: bit 0 Ctrl, 1 Shift, 2 Alt, 3 Super (left
// and right alike).
uint8_t modifiers(const SDL_KeyboardEvent& key);

// The events of one pass, as they are taken.
class Cutter {
public:
    // Whether `e` must wait for the next pass after the events taken so far:
    // - a button or wheel change, or pointer motion, after any button, wheel
    //   or key change (a click or a press is seen where it happened);
    // - a button release after pointer motion (the GUI sees the last step of
    //   a drag with the button still down, then the release);
    // - a key event after a button or wheel change, after an event of the
    //   same key (a tap is a press seen in one pass and a release in the
    //   next), or with other modifiers than the pass's first key event;
    // - typed text after a key press that edits rather than types
    //   (Backspace, arrows, Enter, anything with Ctrl, Alt or Super): the GUI
    //   takes a pass's text before its keys.
    bool ends_before(const SDL_Event& e) const;
    // Records an event taken into the pass.
    void take(const SDL_Event& e);

private:
    bool pointer_change_ = false;  // a button or wheel change
    bool moved_ = false;
    bool key_change_ = false;
    bool editing_key_ = false;
    std::optional<uint8_t> mods_;
    std::vector<SDL_Scancode> keys_;
};

// While a text field has the keyboard, Shift+Ctrl+Z reaches it as Ctrl+Y,
// the GUI's redo of the field's own text; the release of a Z that went down
// as Y goes up as Y too, whatever is held then.
class TextRedo {
public:
    void map(SDL_Event& e, bool text_field_active);

private:
    bool z_as_y_ = false;
};

}  // namespace app::input_pass
