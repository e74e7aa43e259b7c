#include "project/style.h"

namespace project::model {

bool Style::reveal_background(const Style& old) {
    // Background equality already compares variant and fields, numbers as
    // numbers (a NaN counts as a change).
    const bool look_changed = background != old.background || background_blur != old.background_blur ||
                              shadow.intensity != old.shadow.intensity || shadow.angle != old.shadow.angle ||
                              shadow.distance != old.shadow.distance || shadow.blur != old.shadow.blur;
    if (!look_changed) return false;
    if (padding > 0) return false;
    if (device != DeviceFrame::None) return false;
    padding = 8.0;
    if (corner_radius == 0) corner_radius = 12.0;
    return true;
}

}  // namespace project::model
