// The Camera tab: the look and placement of the camera bubble of a
// recording made with the camera on.
#include <imgui.h>

#include "app/inspector/inspector.h"
#include "app/kit/camera_look.h"
#include "app/kit/widgets.h"

namespace app::inspector {

namespace w = app::widgets;
using project::model::CameraAspect;
using project::model::CameraShape;

void camera(Editor& editor, Project& work) {
    ImGui::PushID("camera-panel");
    if (!editor.recording.meta.camera) {
        w::caption("Record with the camera on to add a camera bubble.");
        ImGui::PopID();
        return;
    }
    auto& cam = work.style.camera;
    open_panel("Camera");
    w::toggle_row("Hide camera", cam.hide);
    // Its result is not needed: the commit at the end of the pass sees any change.
    (void)w::camera_look(cam);
    // Circle, square and squircle have a fixed aspect.
    if (cam.shape == CameraShape::Rounded || cam.shape == CameraShape::Pill)
        w::row("Aspect", [&] {
            return w::segmented(cam.aspect, {{CameraAspect::Original, "Auto"},
                                             {CameraAspect::Square, "1:1"},
                                             {CameraAspect::Vertical, "9:16"},
                                             {CameraAspect::Horizontal, "16:9"}});
        });
    w::slider("Size while zoomed", cam.zoom_scale, 0.3, 1, "×");

    section("Fine position");
    w::slider("Horizontal", cam.position.x, 0, 1);
    w::slider("Vertical", cam.position.y, 0, 1);
    close_panel();
    ImGui::PopID();
}

}  // namespace app::inspector
