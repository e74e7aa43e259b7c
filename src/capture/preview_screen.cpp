// Screen previews: a display, an area of one or a window through the screen
// stream, with the system sound's level beside it when asked for.
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "capture/preview.h"
#include "capture/screen.h"
#include "platform/audio_in.h"
#include "platform/screen_stream.h"

namespace capture::preview {

namespace {

using namespace std::chrono_literals;

constexpr auto kStartWait = 10s;

struct ScreenRunning final : LivePreview::Running {
    // The sound stops first, then the pictures; each stops before its callbacks' state goes.
    std::unique_ptr<platform::screen::Stream> stream;
    std::unique_ptr<platform::audio_in::Stream> sound;
    std::shared_ptr<Scaler> scaler;

    ~ScreenRunning() override {
        sound.reset();
        if (stream) (void)stream->stop(kStartWait);  // errors while stopping are ignored
    }
};

}  // namespace

util::Result<LivePreview> LivePreview::start_screen(const Source& source, uint32_t max_size, uint32_t fps, bool audio,
                                                    Wake wake) {
    auto displays = TRY(screen::displays());
    platform::screen::StreamConfig cfg;
    double w = 0, h = 0;
    const screen::DisplayInfo* display = nullptr;
    if (const auto* win = std::get_if<Window>(&source)) {
        auto windows = TRY(screen::windows());
        auto found = screen::window_with_id(std::move(windows), win->id);
        if (!found) return util::fail("that window is no longer on screen");
        cfg.source = platform::screen::Source::of_window(found->id);
        w = found->width;
        h = found->height;
        for (const auto& d : displays)
            if (found->display && d.id == found->display->id) display = &d;
        if (!display && !displays.empty()) display = &displays.front();
    } else {
        const uint32_t id = std::holds_alternative<Area>(source) ? std::get<Area>(source).display : std::get<Display>(source).id;
        for (const auto& d : displays)
            if (id == 0 || d.id == id) {
                display = &d;
                break;
            }
        if (!display) return util::fail("display not found");
        if (const auto* area = std::get_if<Area>(&source)) {
            const auto& r = area->rect;
            cfg.source = platform::screen::Source::of_display(display->id, platform::screen::Rect{r[0], r[1], r[2], r[3]});
            w = r[2];
            h = r[3];
        } else {
            cfg.source = platform::screen::Source::of_display(display->id);
            w = double(display->width);
            h = double(display->height);
        }
    }
    const double scale =
        display ? std::max(double(display->pixel_width) / std::max<double>(double(display->width), 1), 1.0) : 2.0;
    if (!(w >= 2) || !(h >= 2)) return util::fail("nothing to preview");
    // A display's preview leaves the program's own windows out (the home
    // window would otherwise show itself showing itself).
    if (cfg.source.kind == platform::screen::Source::Kind::Display) cfg.exclude.pid = int32_t(getpid());

    std::tie(cfg.width, cfg.height) = screen_frame_size(w, h, scale, max_size);
    cfg.min_interval = 1.0 / std::max<uint32_t>(fps, 1);
    cfg.pixel_format = platform::kBGRA;
    cfg.queue_depth = 5;
    cfg.shows_cursor = true;
    cfg.label = "vellamor.preview";

    auto cells = std::make_shared<Cells>();
    auto running = std::make_unique<ScreenRunning>();
    // Without a size limit the stream delivers full-size frames, shrunk here to the view.
    if (max_size == 0) running->scaler = std::make_shared<Scaler>();
    auto repeats = std::make_shared<RepeatFilter>();  // used on the grab thread only
    auto on_frame = [cells, scaler = running->scaler, wake, repeats](platform::screen::Frame&& f) {
        if (f.status != platform::screen::FrameStatus::Complete) return;
        if (!repeats->is_new(f.buffer, cells->view_size.load(std::memory_order_relaxed))) return;
        handle(*cells, std::move(f.buffer), scaler.get(), wake);
    };
    if (audio) {
        namespace ain = platform::audio_in;
        ain::StreamSpec spec;
        spec.target = ain::Target::SystemSound;
        spec.channels = 2;
        spec.label = "vellamor.preview";
        auto on_sound = [cells](const ain::Chunk& c) {
            level::raise(cells->level, level::peak_f32(c.data, c.frames * c.channels));
        };
        // The level is an extra beside the picture: without a sound server
        // the picture still runs, and the owner shows no level.
        auto sound = ain::backend()->open(spec, on_sound, {});
        if (sound) {
            running->sound = std::move(*sound);
            cells->sound = true;
        } else {
            cells->sound_error = "preview audio: " + sound.error().joined();
        }
    }
    auto stream = platform::screen::Stream::start(cfg, std::move(on_frame), {}, kStartWait);
    if (!stream) return util::fail(std::move(stream.error()).context("starting the preview"));
    running->stream = std::move(*stream);
    return LivePreview(std::move(cells), std::move(running));
}

}  // namespace capture::preview
