// What the theme remembers per GUI context (kept in the context's
// io.UserData): the scheme, the scale and the baked fonts. Internal to the
// theme's sources.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include <imgui.h>

#include "app/shell/theme.h"

namespace app::theme::detail {

struct ContextInfo {
    bool dark = true;
    float scale = 1;
    float fonts_scale = 0;  // the scale the fonts were baked at; 0 before install_fonts
    // Baked fonts by (family, size in hundredths of a point).
    std::map<std::pair<Family, int>, ImFont*> fonts;
    std::vector<std::pair<Family, int>> wanted;  // sizes asked for but not baked yet
};

// The current context's info, or null (no context, or no theme applied).
ContextInfo* context_info();
ContextInfo* ensure_context_info();
void drop_context_info();

}  // namespace app::theme::detail
