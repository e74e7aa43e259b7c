// How queued input is cut into GUI passes, and Shift+Ctrl+Z in a text field.
#include "app/shell/input_pass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using app::input_pass::Cutter;

SDL_Event key(Uint32 type, SDL_Scancode code, SDL_Keycode sym, Uint16 mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}
SDL_Event down(SDL_Scancode code, SDL_Keycode sym, Uint16 mod = KMOD_NONE) { return key(SDL_KEYDOWN, code, sym, mod); }
SDL_Event up(SDL_Scancode code, SDL_Keycode sym, Uint16 mod = KMOD_NONE) { return key(SDL_KEYUP, code, sym, mod); }
SDL_Event text(const char* t) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof e.text.text, "%s", t);
    return e;
}
SDL_Event mouse(Uint32 type) {
    SDL_Event e{};
    e.type = type;
    return e;
}

// The passes a queue of events is cut into, as the number of events in each.
std::vector<int> passes(const std::vector<SDL_Event>& events) {
    std::vector<int> out;
    size_t i = 0;
    while (i < events.size()) {
        Cutter c;
        int n = 0;
        while (i < events.size() && (n == 0 || !c.ends_before(events[i]))) {
            c.take(events[i++]);
            ++n;
        }
        out.push_back(n);
    }
    return out;
}

TEST(InputPass, EventsThatTheGuiSeesApartShareAPassTheOthersWait) {
    const auto a_down = down(SDL_SCANCODE_A, SDLK_a), a_up = up(SDL_SCANCODE_A, SDLK_a);
    const auto b_down = down(SDL_SCANCODE_B, SDLK_b), b_up = up(SDL_SCANCODE_B, SDLK_b);
    const auto ctrl_down = down(SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL);
    const auto ctrl_a = down(SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL), ctrl_a_up = up(SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL);
    const auto ctrl_up = up(SDL_SCANCODE_LCTRL, SDLK_LCTRL);
    const auto backspace = down(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
    const auto backspace_up = up(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
    const auto press = mouse(SDL_MOUSEBUTTONDOWN), release = mouse(SDL_MOUSEBUTTONUP), motion = mouse(SDL_MOUSEMOTION);
    struct Case {
        const char* name;
        std::vector<SDL_Event> events;
        std::vector<int> cut;
    };
    const Case cases[] = {
        // Typing "ab": each key's press and text, then its release with the next key.
        {"typing", {a_down, text("a"), a_up, b_down, text("b"), b_up}, {2, 3, 1}},
        // Ctrl+A: Ctrl and A down together, A's release, then Ctrl's (other modifiers).
        {"ctrl+a", {ctrl_down, ctrl_a, ctrl_a_up, ctrl_up}, {2, 1, 1}},
        // Backspace deletes before the next character is typed (the GUI
        // takes a pass's text first).
        {"backspace then text", {backspace, b_down, text("b"), backspace_up}, {2, 2}},
        {"text then backspace", {a_down, text("a"), backspace}, {3}},
        // A click: the press and the release apart, motion after a press waits.
        {"click", {motion, press, release}, {2, 1}},
        // The end of a drag: the last move with the button down, then the release.
        {"drag", {motion, press, motion, motion, release}, {2, 2, 1}},
        // A drag that arrived whole: the press, the moves held, the release.
        {"drag in one burst", {press, motion, motion, release, a_down}, {1, 2, 1, 1}},
        {"key after a click", {press, a_down}, {1, 1}},
        {"motion after a key", {a_down, motion}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(passes(c.events), c.cut);
    }
}

TEST(InputPass, ShiftCtrlZInATextFieldIsItsRedo) {
    const Uint16 ctrl_shift = KMOD_LCTRL | KMOD_LSHIFT;
    struct Case {
        const char* name;
        bool field;
        Uint16 mod;
        SDL_Scancode want;
    };
    const Case cases[] = {
        {"in a field", true, ctrl_shift, SDL_SCANCODE_Y},
        {"outside a field", false, ctrl_shift, SDL_SCANCODE_Z},
        {"ctrl+z in a field", true, KMOD_LCTRL, SDL_SCANCODE_Z},
        {"shift+z in a field", true, KMOD_LSHIFT, SDL_SCANCODE_Z},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::input_pass::TextRedo redo;
        auto d = down(SDL_SCANCODE_Z, SDLK_z, c.mod);
        redo.map(d, c.field);
        EXPECT_EQ(d.key.keysym.scancode, c.want);
        if (c.want == SDL_SCANCODE_Y) {
            EXPECT_EQ(d.key.keysym.mod, KMOD_LCTRL);
        }
        // The release goes as the press went, though Shift is up by then
        // (and the field may have let the keyboard go).
        auto u = up(SDL_SCANCODE_Z, SDLK_z, KMOD_LCTRL);
        redo.map(u, false);
        EXPECT_EQ(u.key.keysym.scancode, c.want);
        auto again = up(SDL_SCANCODE_Z, SDLK_z);
        redo.map(again, c.field);
        EXPECT_EQ(again.key.keysym.scancode, SDL_SCANCODE_Z);
    }
}

}  // namespace
