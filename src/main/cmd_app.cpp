// The commands that belong to the windowed application: `gui` (and no
// subcommand), `snapshot`, `wallpaper` and `bench-preview`.
#include "app/shell/app.h"
#include "main/args.h"
#include "main/commands.h"

namespace cli {

util::Status gui_cmd(const Cmd::Gui& c) { return app::run(c.project); }

util::Status snapshot_cmd(const Cmd::Snapshot& c) {
    if (c.tab) (void)TRY(parse_tab(*c.tab));
    TRY(check_range("--at", c.at, 0, kMaxSeconds));
    if (c.splash) TRY(check_range("--splash", *c.splash, 0, kMaxSeconds));
    if (c.size) {
        // A size that does not parse falls back to the default window; one
        // that parses must be a size a window can have.
        if (auto size = parse_wxh(*c.size)) {
            TRY(check_range("--size width", size->first, 1, kMaxSide));
            TRY(check_range("--size height", size->second, 1, kMaxSide));
        }
    }
    return not_yet("the interface snapshot (`vellamor snapshot`)");
}

util::Status wallpaper_cmd(const Cmd::Wallpaper&) {
    return not_yet("saving the desktop picture (`vellamor wallpaper`)");
}

util::Status bench_preview_cmd(const Cmd::BenchPreview& c) {
    TRY(check_range_u32("--width", c.width, 1, static_cast<uint32_t>(kMaxSide)));
    TRY(check_range_u32("--height", c.height, 1, static_cast<uint32_t>(kMaxSide)));
    return not_yet("the preview benchmark (`vellamor bench-preview`)");
}

}  // namespace cli
