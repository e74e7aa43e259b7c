// `record`, `devices`, `permissions`, `preview` and `resize-window`: the
// capture side of the machine, without a window.
#include "main/args.h"
#include "main/commands.h"

namespace cli {

util::Status record_cmd(const Cmd::Record& c) {
    TRY(check_range_u32("--fps", c.fps, 1, kMaxFps));
    if (c.duration) TRY(check_range("--duration", *c.duration, 0, kMaxSeconds));
    if (c.area) (void)TRY(parse_area(*c.area));
    return not_yet("screen recording (`vellamor record`)");
}

util::Status devices_cmd(const Cmd::Devices&) { return not_yet("the device listing (`vellamor devices`)"); }

util::Status permissions_cmd(const Cmd::Permissions&) {
    return not_yet("the permission check (`vellamor permissions`)");
}

util::Status preview_cmd(const Cmd::Preview& c) {
    // The waiting period must be one the monotonic clock can add.
    TRY(check_range("--secs", c.secs, 0, kMaxSeconds));
    if (!c.camera && !c.window && c.area) (void)TRY(parse_area(*c.area));
    return not_yet("the live preview (`vellamor preview`)");
}

util::Status resize_window_cmd(const Cmd::ResizeWindow& c) {
    auto [w, h] = TRY(parse_resize_size(c.size));
    TRY(check_range("the width", w, 1, kMaxSide));
    TRY(check_range("the height", h, 1, kMaxSide));
    (void)parse_window_selector(c.window);
    return not_yet("window resizing (`vellamor resize-window`)");
}

}  // namespace cli
