// A readable dump of one frame description, for inspecting what the scene
// produced (tests, the command line's debugging). Not a file format: nothing
// reads it back.
#pragma once

#include <string>

#include "engine/frame.h"

namespace engine::scene {

// The frame as pretty-printed JSON: every layer and field by name, absent
// layers as null, NaN and infinities as null.
std::string debug_json(const Frame& frame);

}  // namespace engine::scene
