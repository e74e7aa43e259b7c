// The desktop clipboard of the windowed application (SDL's X11 selection
// owner, so the text stays available while the application runs). Main
// thread, with the event loop running.
#pragma once

#include <string_view>

namespace platform::clipboard {

// Replaces the clipboard's content with the text (empty text included).
void set_text(std::string_view text);

}  // namespace platform::clipboard
