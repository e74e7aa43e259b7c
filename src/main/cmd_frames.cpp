// `frame` and `check-background`: single frames rendered without a window.
#include "main/args.h"
#include "main/commands.h"

namespace cli {

namespace {

// A zero height (or one the renderer cannot allocate) yields no image: refused
// before anything is loaded.
util::Status check_frame_numbers(double time, uint32_t height) {
    TRY(check_range("--time", time, 0, kMaxSeconds));
    TRY(check_range_u32("--height", height, 1, static_cast<uint32_t>(kMaxSide)));
    return {};
}

}  // namespace

util::Status frame_cmd(const Cmd::Frame& c) {
    TRY(check_frame_numbers(c.time, c.height));
    if (!c.synthetic && !c.project) return util::fail("a project path or --synthetic");
    return not_yet("rendering a frame (`vellamor frame`)");
}

util::Status check_background_cmd(const Cmd::CheckBackground& c) {
    TRY(check_frame_numbers(c.time, c.height));
    if (!c.synthetic && !c.project) return util::fail("a project path or --synthetic");
    return not_yet("the background check (`vellamor check-background`)");
}

}  // namespace cli
