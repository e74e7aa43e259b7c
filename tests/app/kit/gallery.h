// Every kit control in its states, for the gallery pictures: switches off,
// on and disabled, sliders, segmented controls, captions, the primary
// button, the six icons enabled and disabled, colour swatches, tabs and
// choices, the camera-bubble form and the logo.
#pragma once

#include <imgui.h>

#include "app/kit/camera_look.h"
#include "app/kit/logo.h"
#include "app/kit/widgets.h"
#include "project/style_camera.h"

namespace test_support {

struct GalleryState {
    bool off = false, on = true, disabled_on = true;
    double size = 1.5, blur = 16, percent = 40;
    int effect = 2, none = 9;
    project::model::Color swatch = project::model::Color::rgba(255, 69, 94);
    project::model::Color half = project::model::Color::rgba(255, 255, 255, 128);
    project::model::CameraStyle camera;
};

inline void draw_gallery(GalleryState& s) {
    namespace w = app::widgets;
    w::logo(false);
    ImGui::NewLine();
    w::toggle_row("Switch off", s.off);
    w::toggle_row("Switch on", s.on);
    ImGui::BeginDisabled();
    w::toggle_row("Disabled", s.disabled_on);
    ImGui::EndDisabled();
    w::slider("Size", s.size, 0.5, 4, "×");
    w::slider("Blur", s.blur, 0, 60, " px");
    w::slider("Share", s.percent, 0, 100, "%");
    w::row("Clicks", [&] { w::segmented(s.effect, {{0, "None"}, {1, "Circle"}, {2, "Ripple"}}); });
    w::segmented(s.none, {{0, "System"}, {1, "Vector"}, {2, "Touch"}});
    w::caption("A small grey note that wraps at the edge of the panel when it is long enough to need it.");
    w::primary("Export…");
    ImGui::SameLine();
    w::choice("Smooth", true);
    ImGui::SameLine();
    w::choice("Rapid", false);
    for (int k = 0; k < 6; ++k) {
        if (k > 0) ImGui::SameLine(0, 2);
        w::icon_button(k, true);
    }
    for (int k = 0; k < 6; ++k) {
        ImGui::SameLine(0, 2);
        w::icon_button(k, false, "off");
    }
    w::row("Colour", [&] {
        w::color_edit(s.half, "half");
        w::color_edit(s.swatch, "swatch");
    });
    w::tab_button("Background", true);
    ImGui::SameLine(0, 4);
    w::tab_button("Cursor", false);
    ImGui::SameLine(0, 4);
    w::tab_button("Camera", false);
    w::camera_look(s.camera);
}

}  // namespace test_support
