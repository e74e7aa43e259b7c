// Textures that belong to a GUI context: made once under a name and kept
// until the context is destroyed (the logo mark, the wallpaper thumbnails).
// The calling thread's GL context of the application's GPU device must be
// current, as for every GUI call. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <imgui.h>

#include "util/error.h"

namespace app::gui {

// The current context's texture of that name, if it was made.
std::optional<ImTextureID> find_texture(std::string_view name);

// Makes (or replaces) the current context's texture of that name from
// straight-alpha RGBA rows (width × height × 4 bytes, rows from the top),
// filtered linearly, no mipmaps. Fails for a wrong byte count, an empty
// size or a GL error.
util::Result<ImTextureID> make_texture(std::string_view name, uint32_t width, uint32_t height,
                                       std::span<const uint8_t> rgba);

// Writes the rows into the current context's texture of that name in place
// when it exists with this size; otherwise makes it (as make_texture).
struct Written {
    ImTextureID id = nullptr;
    bool made = false;  // the texture was made anew
};
util::Result<Written> write_texture(std::string_view name, uint32_t width, uint32_t height,
                                    std::span<const uint8_t> rgba);

// Deletes the current context's texture of that name, if it was made.
void drop_texture(std::string_view name);

}  // namespace app::gui
