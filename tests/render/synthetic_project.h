// A synthetic 2560 × 1600 recording with mouse clicks, its project, and a
// generated screen picture, for end-to-end frame tests and benchmarks.
#pragma once

#include <cmath>

#include "engine/scene.h"
#include "project/new_project.h"
#include "render/compositor.h"

namespace test_support {

inline project::recording::Recording synthetic_recording() {
    project::recording::Recording rec;
    rec.meta.version = 1;
    rec.meta.kind = project::recording::SourceKind::Display;
    rec.meta.duration_ms = 10000;
    rec.meta.screen = {"screen.mov", 2560, 1600, 60, 0};
    rec.meta.scale = 2;
    // 1280 × 800 points at a scale of 2 give the 2560 × 1600 pixels of the screen.
    rec.meta.bounds = {0, 0, 1280, 800};
    // 101 events, 100 ms apart, run from 0 to 10000 ms inclusive, the full duration.
    for (int i = 0; i <= 100; ++i) {
        double t = i * 100.0;
        project::recording::MouseEvent e;
        e.t = t;
        // x stays within 1200 ± 900 and y within 800 ± 500, so the pointer never leaves the
        // screen.
        e.x = 600 + 900 * std::sin(t / 1500.0) + 600;
        e.y = 800 + 500 * std::cos(t / 1900.0);
        // Two clicks, pressed at 2000 and 6000 ms and released 100 ms later.
        e.kind = (i == 20 || i == 60) ? project::recording::MouseKind::Down
                                      : (i == 21 || i == 61) ? project::recording::MouseKind::Up
                                                             : project::recording::MouseKind::Move;
        rec.mouse.push_back(e);
    }
    return rec;
}

// A desktop-like picture: title bar, sidebar, text lines, a photo gradient.
inline render::Image synthetic_screen(uint32_t w = 2560, uint32_t h = 1600) {
    render::Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &img.pixels[(size_t(y) * w + x) * 4];
            // The areas are fractions of the size and scale with it; the text pattern below uses
            // fixed pixel steps.
            double fx = double(x) / w, fy = double(y) / h;
            uint8_t r = 245, g = 245, b = 247;
            // The order matters: the title bar wins where it crosses the sidebar.
            if (fy < 0.05) r = g = b = 222;
            else if (fx < 0.18) r = 232, g = 234, b = 240;
            else if (fx > 0.55 && fx < 0.95 && fy > 0.15 && fy < 0.6) {
                r = uint8_t(40 + 180 * fx), g = uint8_t(90 + 120 * fy), b = uint8_t(200 - 100 * fx);
            } else if (fx > 0.22 && fx < 0.5 && (y / 24) % 2 == 0 && fy > 0.12 && ((x / 7) % 9) != 0) {
                // Text rows are 24 px high with equal gaps, broken by a 7 px space every 63 px.
                r = g = b = 60;
            }
            p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
        }
    return img;
}

}  // namespace test_support
