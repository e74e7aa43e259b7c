// The commands that belong to the windowed application: `gui` (and no
// subcommand), `snapshot`, `wallpaper` and `bench-preview`.
#include "app/desktop/desktop.h"
#include "app/shell/app.h"
#include "app/shell/snapshot.h"
#include "main/args.h"
#include "main/commands.h"

namespace cli {

util::Status gui_cmd(const Cmd::Gui& c) {
    std::optional<app::Remote> remote;
    // With both flags set, the second assignment overwrites the first, so stop wins over record;
    // with neither, `remote` stays empty.
    if (c.record) remote = app::Remote::Record;
    if (c.stop) remote = app::Remote::Stop;
    return app::run(c.project, remote);
}

util::Status snapshot_cmd(const Cmd::Snapshot& c) {
    app::snapshot::Shot shot;
    if (c.tab) shot.tab = TRY(parse_tab(*c.tab));
    // The limits are in seconds, so this has to test the raw option, before the conversion further
    // down. A failed check returns early, before anything is rendered or written.
    TRY(check_range("--at", c.at, 0, kMaxSeconds));
    if (c.splash) TRY(check_range("--splash", *c.splash, 0, kMaxSeconds));
    // A size that does not parse falls back to the default window; one that
    // parses must be a size a window can have.
    if (c.size) {
        if (auto size = parse_wxh(*c.size)) {
            TRY(check_range("--size width", size->first, 1, kMaxSide));
            TRY(check_range("--size height", size->second, 1, kMaxSide));
            shot.width = size->first;
            shot.height = size->second;
        }
    }
    shot.splash = c.splash;
    shot.select = c.select;
    shot.live = c.live;
    shot.project = c.project;
    // The option is in seconds and the shot takes thousandths: `--at 1.5` becomes 1500. `splash`
    // is handed over unscaled.
    shot.at = c.at * 1000.0;
    shot.export_sheet = c.export_sheet;
    shot.fresh = c.fresh;
    shot.window = c.window;
    shot.recents = c.recents;
    shot.feedback = c.feedback;
    shot.whats_new = c.whats_new;
    shot.share = c.share;
    // The flag is inverted: a snapshot is dark unless `light` was given.
    shot.dark = !c.light;
    auto picture = TRY(app::snapshot::render(shot));
    TRY(write_image(c.output, picture.width, picture.height, picture.rgba));
    // Reached only once the image has been written, so a printed path means the write succeeded.
    out(c.output.string() + "\n");
    return {};
}

util::Status wallpaper_cmd(const Cmd::Wallpaper& c) {
    TRY(app::desktop::save_desktop_wallpaper(c.output));
    out(c.output.string() + "\n");
    return {};
}

util::Status bench_preview_cmd(const Cmd::BenchPreview& c) {
    TRY(check_range_u32("--width", c.width, 1, static_cast<uint32_t>(kMaxSide)));
    TRY(check_range_u32("--height", c.height, 1, static_cast<uint32_t>(kMaxSide)));
    // The width and height checks come first, so a zero side never reaches the benchmark.
    const double fps = TRY(app::snapshot::bench_preview(c.project, c.width, c.height, 240));
    // The rate is rounded to a whole number: 59.6 at the default size prints "preview 2400x1500:
    // 60 frames/s".
    out(fmt::format("preview {}x{}: {:.0f} frames/s\n", c.width, c.height, fps));
    return {};
}

}  // namespace cli
