#include "recorder/targets.h"

#include <cmath>

#include "capture/devices.h"
#include "util/num.h"

namespace recorder {

uint32_t even(double x) { return std::max<uint32_t>(2, 2 * util::sat_round<uint32_t>(x / 2)); }

std::optional<util::geom::Rect> clamp_area(double x, double y, double w, double h, double display_w,
                                           double display_h) {
    const double x0 = std::max(x, 0.0), y0 = std::max(y, 0.0);
    const double x1 = std::min(x + w, display_w), y1 = std::min(y + h, display_h);
    const double cw = std::max(x1 - x0, 0.0), ch = std::max(y1 - y0, 0.0);
    if (!(cw >= 8 && ch >= 8)) return std::nullopt;
    return util::geom::Rect{x0, y0, cw, ch};
}

util::Result<ResolvedTarget> resolve_target(const RecordTarget& target) {
    ResolvedTarget r;
    switch (target.kind) {
        case RecordTarget::Kind::Pattern:
            r.width = 2880;
            r.height = 1800;
            r.bounds = {0, 0, 1440, 900};
            r.kind = project::recording::SourceKind::Display;
            return r;
        case RecordTarget::Kind::Device: {
            const auto size = capture::camera::ios_dimensions(target.device);
            if (!size) return util::fail("iPhone/iPad not found — connect it with a cable and unlock it");
            r.width = even(size->first);
            r.height = even(size->second);
            r.bounds = {0, 0, double(size->first), double(size->second)};
            r.app_name = "iPhone";
            r.kind = project::recording::SourceKind::Device;
            return r;
        }
        default: break;
    }
    return util::fail("screen recording needs the X11 screen capture");
}

}  // namespace recorder
