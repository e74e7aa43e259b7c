// `devices` and `preview`: what can be recorded, and a look at one source.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "capture/devices.h"
#include "capture/preview.h"
#include "capture/screen.h"
#include "main/args.h"
#include "main/commands.h"

namespace cli {

namespace {

// Sleeps for `seconds`, going on after a signal cuts the sleep short.
void sleep_for(double seconds) {
    // Whole seconds and the remainder are split: 0.05 gives 0 s and about 50,000,000 ns. The
    // nanosecond part must stay below one second or nanosleep refuses it.
    timespec ts{};
    ts.tv_sec = time_t(seconds);
    ts.tv_nsec = long((seconds - double(ts.tv_sec)) * 1e9);
    // On EINTR nanosleep writes the time still left into its second argument. Passing the same
    // struct twice makes the next call sleep just that remainder, and any other error ends the
    // loop.
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

}  // namespace

util::Status devices_cmd(const Cmd::Devices&) {
    out("Displays:\n");
    // A failure to list displays or windows ends the command, while a failed microphone list is
    // only reported further down.
    for (const auto& d : TRY(capture::screen::displays()))
        out(fmt::format("  {:>10}  {}x{} pt  {}x{} px\n", d.id, d.width, d.height, d.pixel_width, d.pixel_height));
    out("Windows:\n");
    for (const auto& w : TRY(capture::screen::windows()))
        out(fmt::format("  {:>10}  {} — {} ({:.0f}x{:.0f})\n", w.id, w.app, w.title, w.width, w.height));
    out("Cameras:\n");
    for (const auto& c : capture::camera::cameras()) out(fmt::format("  {}  ({})\n", c.name, c.id));
    out("Microphones:\n");
    if (auto mics = capture::camera::microphones()) {
        for (const auto& m : *mics) out(fmt::format("  {}  ({})\n", m.name, m.id));
    } else {
        err(fmt::format("vellamor: microphones: {}\n", mics.error().joined()));
    }
    // Phones and tablets attached by cable cannot be recorded here, so no
    // section lists them.
    return {};
}

util::Status preview_cmd(const Cmd::Preview& c) {
    // The waiting period must be one the monotonic clock can add.
    TRY(check_range("--secs", c.secs, 0, kMaxSeconds));
    using namespace capture::preview;
    // Display 0 is the source unless an option replaces it. A camera wins over a window, and a
    // window over an area.
    Source source = Display{0};
    if (c.camera) {
        // The word "default" becomes a Camera without an id, and any other text is passed on as
        // the id.
        source = *c.camera == "default" ? Camera{} : Camera{*c.camera};
    } else if (c.window) {
        source = Window{TRY(capture::screen::find_window(*c.window)).id};
    } else if (c.area) {
        source = Area{0, TRY(parse_area(*c.area))};
    }

    using Clock = std::chrono::steady_clock;
    // The callback holds its own share of the counter, so the counter stays alive for as long as
    // either side needs it. It is atomic so that the callback may run on another thread.
    auto frames = std::make_shared<std::atomic<uint32_t>>(0);
    const auto t0 = Clock::now();
    std::optional<LivePreview> preview(TRY(LivePreview::start(source, 1280, 10, false, [frames] { ++*frames; })));
    // Times the start call alone, not the wait for the first frame.
    const double started = std::chrono::duration<double>(Clock::now() - t0).count();

    // The period begins after start-up, so a slow start does not eat into it. With --secs 0 the
    // loop never runs and the command fails for want of a frame.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(c.secs));
    std::optional<RgbaFrame> kept;
    while (Clock::now() < deadline) {
        sleep_for(0.05);
        // Each frame taken replaces the one before, and an empty take leaves the last one in
        // place, so the image written is the latest seen.
        if (auto f = preview->take_frame()) kept = std::move(f);
    }
    // The preview is held in an optional so that it can be destroyed here, before the count is
    // read and the image written.
    preview.reset();
    // Counts callback calls, which can exceed the number of frames the polling loop took.
    const uint32_t count = frames->load();
    if (!kept) return util::fail("no preview frames");
    TRY(write_image(c.output, kept->width, kept->height, kept->pixels));
    out(fmt::format("{}: started in {:.2f} s, {} frames in {:.1f} s, {}x{} → {}\n", describe(source), started, count,
                    c.secs, kept->width, kept->height, c.output.string()));
    return {};
}

}  // namespace cli
