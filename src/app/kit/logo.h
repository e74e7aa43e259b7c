// The application's mark and name at the left of the main window's title
// strip, with the small application menu that opens from the name. The
// widget only reports the chosen entry; the caller turns it into a command.
#pragma once

#include <cstdint>
#include <optional>

#include <imgui.h>

namespace app::widgets {

enum class LogoChoice : uint8_t { WhatsNew = 0, Feedback = 1, CheckUpdates = 2, OpenProjectsFolder = 3 };

// The GUI texture "vellamor-logo-mark" of the current context: the flower
// mark at 96 × 96, rendered on first use and kept by the context. None when
// it cannot be made (the logo then leaves its square empty).
std::optional<ImTextureID> logo_texture();

// Mark, name and (with `with_menu`) the name's menu, laid out left to
// right on the current line; the entry chosen in this frame, if any.
std::optional<LogoChoice> logo(bool with_menu);

}  // namespace app::widgets
