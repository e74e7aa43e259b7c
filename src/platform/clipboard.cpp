#include "platform/clipboard.h"

#include <SDL.h>

#include <string>

namespace platform::clipboard {

void set_text(std::string_view text) { SDL_SetClipboardText(std::string(text).c_str()); }

}  // namespace platform::clipboard
