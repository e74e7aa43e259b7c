/*
 * Cuts queued events into GUI passes and rewrites one redo shortcut. For each event a caller asks
 * Cutter::ends_before, then hands it to take, which sets the flags the next question reads.
 * Nothing here clears those flags, so every pass needs a fresh Cutter, while one TextRedo must
 * live on from a key's press to its release.
 */
#include "app/shell/input_pass.h"

#include <algorithm>

namespace app::input_pass {

namespace {

bool pointer_change(const SDL_Event& e) {
    return e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP || e.type == SDL_MOUSEWHEEL;
}

bool key_event(const SDL_Event& e) { return e.type == SDL_KEYDOWN || e.type == SDL_KEYUP; }

// A key that types text when pressed alone or with Shift.
bool types_text(const SDL_KeyboardEvent& k) {
    const SDL_Keycode sym = k.keysym.sym;
    // SDL sets the mask bit on keys without a character, such as arrows; Enter, Tab and Backspace
    // lie below 0x20.
    const bool printable = sym >= 0x20 && sym != SDLK_DELETE && (sym & SDLK_SCANCODE_MASK) == 0;
    return printable && (modifiers(k) & ~uint8_t(2)) == 0;
}

}  // namespace

uint8_t modifiers(const SDL_KeyboardEvent& key) {
    const Uint16 m = key.keysym.mod;
    return uint8_t(((m & KMOD_CTRL) ? 1 : 0) | ((m & KMOD_SHIFT) ? 2 : 0) | ((m & KMOD_ALT) ? 4 : 0) |
                   ((m & KMOD_GUI) ? 8 : 0));
}

bool Cutter::ends_before(const SDL_Event& e) const {
    // Motion does not set pointer_change_, so a press after motion still joins the pass and only
    // the release is held back.
    if (e.type == SDL_MOUSEBUTTONUP && moved_) return true;
    if (pointer_change(e) || e.type == SDL_MOUSEMOTION) return pointer_change_ || key_change_;
    if (key_event(e)) {
        if (pointer_change_) return true;
        if (std::ranges::find(keys_, e.key.keysym.scancode) != keys_.end()) return true;
        return mods_ && *mods_ != modifiers(e.key);
    }
    if (e.type == SDL_TEXTINPUT) return editing_key_;
    return false;
}

void Cutter::take(const SDL_Event& e) {
    if (pointer_change(e)) pointer_change_ = true;
    if (e.type == SDL_MOUSEMOTION) moved_ = true;
    if (!key_event(e)) return;
    key_change_ = true;
    keys_.push_back(e.key.keysym.scancode);
    if (!mods_) mods_ = modifiers(e.key);
    if (e.type == SDL_KEYDOWN && !types_text(e.key)) editing_key_ = true;
}

void TextRedo::map(SDL_Event& e, bool text_field_active) {
    if (!key_event(e) || e.key.keysym.scancode != SDL_SCANCODE_Z) return;
    // Decided at the press, so a release follows it even if Ctrl or Shift went up first.
    if (e.type == SDL_KEYDOWN) z_as_y_ = text_field_active && modifiers(e.key) == (1 | 2);
    if (!z_as_y_) return;
    if (e.type == SDL_KEYUP) z_as_y_ = false;
    e.key.keysym.scancode = SDL_SCANCODE_Y;
    e.key.keysym.sym = SDLK_y;
    e.key.keysym.mod = Uint16(e.key.keysym.mod & ~KMOD_SHIFT);
}

}  // namespace app::input_pass
