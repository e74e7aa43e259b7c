// The kit's key codes are the keyboard's USB usage ids, as SDL numbers its
// scancodes, so the window hands SDL's scancode on as it is.
#include <SDL.h>

#include "app/kit/context.h"

namespace k = app::widgets::key;

static_assert(k::letter('a') == SDL_SCANCODE_A && k::letter('Z') == SDL_SCANCODE_Z);
static_assert(k::digit(1) == SDL_SCANCODE_1 && k::digit(9) == SDL_SCANCODE_9 && k::digit(0) == SDL_SCANCODE_0);
static_assert(k::Return == SDL_SCANCODE_RETURN && k::Escape == SDL_SCANCODE_ESCAPE && k::Space == SDL_SCANCODE_SPACE);
static_assert(k::Backspace == SDL_SCANCODE_BACKSPACE && k::Tab == SDL_SCANCODE_TAB && k::Delete == SDL_SCANCODE_DELETE);
static_assert(k::f(1) == SDL_SCANCODE_F1 && k::f(12) == SDL_SCANCODE_F12);
static_assert(k::Left == SDL_SCANCODE_LEFT && k::Right == SDL_SCANCODE_RIGHT && k::Up == SDL_SCANCODE_UP &&
              k::Down == SDL_SCANCODE_DOWN && k::KeypadEnter == SDL_SCANCODE_KP_ENTER);
