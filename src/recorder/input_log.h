// The raw input log of one recording: what the input logger collects while
// the recording runs (keys, pointer samples, cursor images, the recorded
// window's positions), all stamped on the host clock (platform/clock.h) in
// global screen points. Package finishing turns it into the package's
// mouse.json, keys.json and cursors.json. Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "project/recording.h"
#include "util/geom.h"

namespace recorder::input {

// One key press or release, in the order they came.
struct RawKey {
    std::string key;   // the label
    double t = 0;      // host seconds
    uint16_t code = 0; // the key's code in the stored files' numbering (A 0, Return 36)
    bool down = false;
    uint8_t mods = 0;  // bit 0 command (Super), 1 shift, 2 option (Alt), 3 control, 4 fn
};

// Pointer kinds, in the order of the package's MouseKind values.
enum class MouseKind : uint8_t { Move = 0, Drag = 1, Down = 2, Up = 3 };

// One pointer sample.
struct RawMouse {
    double t = 0;         // host seconds
    double x = 0, y = 0;  // global points, top-left origin of the main display
    uint32_t cursor = 0;  // id of the cursor image current at the last cursor sample
    uint8_t button = 0;   // 0 left, 1 right (0 for moves and drags)
    MouseKind kind = MouseKind::Move;
};

// Where the recorded window was.
struct BoundsSample {
    double t = 0;  // host seconds
    util::geom::Rect rect;  // global points, top-left origin
};

struct InputLog {
    std::vector<RawMouse> mouse;  // in time order
    std::vector<RawKey> keys;
    std::vector<project::recording::CursorImage> cursors;  // ids 0, 1, 2 … in order of first appearance
    std::vector<BoundsSample> bounds;  // in time order; empty unless a window was recorded
    bool keys_active = false;          // the key tap ran
};

}  // namespace recorder::input
