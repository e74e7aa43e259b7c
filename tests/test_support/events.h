// Recorded input events for tests.
#pragma once

#include "project/recording.h"

namespace test_support {

inline project::recording::MouseEvent mouse(double t, double x, double y,
                                            project::recording::MouseKind kind = project::recording::MouseKind::Move,
                                            uint32_t cursor = 0) {
    project::recording::MouseEvent e;
    e.t = t;
    e.x = x;
    e.y = y;
    e.kind = kind;
    e.cursor = cursor;
    return e;
}

// A primary-button press at (x, y).
inline project::recording::MouseEvent press(double t, double x = 0, double y = 0) {
    return mouse(t, x, y, project::recording::MouseKind::Down);
}

}  // namespace test_support
