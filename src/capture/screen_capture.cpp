/*
 * Runs a screen capture with its sound and feeds both into the shared recording state.
 * ScreenCapture::start derives a stream configuration from the request, opens the sound streams
 * first and the video stream last, and undoes the sound if a later step fails. Frames arrive
 * through a callback that pushes them as screen frames; sound chunks go through SoundSink, which
 * converts them and pushes them under source 0 or 1. A stream that reports an error fails the
 * whole recording through the same shared state.
 */
#include "capture/screen_capture.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "capture/mixer_convert.h"
#include "hw/hw.h"
#include "platform/clock.h"

namespace capture::screen {

namespace {

// Only the variable's presence counts; an empty value turns debugging on too.
bool rec_debug() { return std::getenv("REC_DEBUG") != nullptr; }

// Counts system-sound buffers across every capture of the process.
std::atomic<uint64_t> system_audio_buffers{0};

// Hands sound chunks of one capture to the shared state as sample buffers.
struct SoundSink {
    std::shared_ptr<record::Shared> shared;
    std::size_t source = 0;  // 0 system sound, 1 microphone
    bool companion = false;
    bool debug = false;  // REC_DEBUG, read when the capture starts (the environment is not read across threads)
    std::shared_ptr<const platform::AudioFormat> format;
    uint32_t rate = 0, channels = 0;

    // The format object is kept between chunks and rebuilt for the first chunk and whenever the
    // rate or channel count changes, so each buffer is described by the layout it really has.
    void operator()(const platform::audio_in::Chunk& c) {
        if (!format || c.rate != rate || c.channels != channels) {
            format = platform::audio_in::float_format(c.rate, c.channels);
            rate = c.rate;
            channels = c.channels;
        }
        auto buffer = platform::audio_in::to_sample_buffer(c, format);
        // A chunk that yields no buffer is dropped and the capture goes on.
        if (!buffer) return;
        if (source == 0 && debug) {
            // The counter moves only with debugging on, and returns its old value, so the first
            // buffer is number 0 and gets a line.
            const uint64_t n = system_audio_buffers.fetch_add(1);
            if (auto line = system_audio_debug_line(n, companion, *buffer, platform::host_seconds()))
                std::fputs(line->c_str(), stderr);
        }
        shared->push_audio(source, *buffer);
    }
};

std::string stopped_text(const std::string& description, const std::string& domain, int64_t code) {
    return fmt::format("screen capture stopped: {} [{} {}]", description, domain, code);
}

// Opens one sound stream whose chunks are pushed under `source`. An error reported later fails the
// recording, unlike the microphone that Session opens itself, whose errors are only printed.
util::Result<std::unique_ptr<platform::audio_in::Stream>> open_sound(const std::shared_ptr<record::Shared>& shared,
                                                                     platform::audio_in::StreamSpec spec,
                                                                     std::size_t source, bool companion) {
    auto backend = platform::audio_in::backend();
    // The fields are filled by position, so their order in SoundSink matters. The null format
    // makes the first chunk build one.
    SoundSink sink{shared, source, companion, rec_debug(), nullptr, 0, 0};
    return backend->open(spec, std::move(sink), [shared](const util::Error& e) {
        shared->fail(stopped_text(e.joined(), "PulseAudio", 0));
    });
}

platform::audio_in::StreamSpec system_sound_spec(const char* label) {
    platform::audio_in::StreamSpec spec;
    spec.target = platform::audio_in::Target::SystemSound;
    spec.format = platform::audio_in::SampleFormat::F32;
    spec.channels = 2;
    spec.rate = 48000;
    spec.label = label;
    return spec;
}

}  // namespace

// Works out the stream's settings without touching the server, from the target, the request and
// the light flag.
platform::screen::StreamConfig stream_config(const ScreenConfig& config, bool light) {
    platform::screen::StreamConfig s;
    if (const auto* d = std::get_if<DisplayTarget>(&config.target)) {
        std::optional<platform::screen::Rect> area;
        if (d->area) area = platform::screen::Rect{d->area->x, d->area->y, d->area->width, d->area->height};
        // An absent area is passed on as absent; only a display target can have one.
        s.source = platform::screen::Source::of_display(d->display.id, area);
    } else {
        s.source = platform::screen::Source::of_window(std::get<WindowTarget>(config.target).window.id);
    }
    // Capped while still 64 bits wide, so that a huge request becomes the largest side instead of
    // wrapping to a small number in the cast.
    s.width = uint32_t(std::min<uint64_t>(config.width, platform::kMaxPixelSide));
    s.height = uint32_t(std::min<uint64_t>(config.height, platform::kMaxPixelSide));
    const double fps = std::max<uint32_t>(config.fps, 1);
    // In light mode the shortest interval is the full frame time, otherwise nine tenths of it: at
    // 60 fps 16.7 ms or 15 ms. A rate of 0 was raised to 1 above.
    s.min_interval = light ? 1.0 / fps : 9.0 / (10.0 * fps);
    s.pixel_format = config.pixel_format;
    s.queue_depth = 8;
    s.shows_cursor = config.shows_cursor;
    s.label = "rec.screen.video";
    // Only a display capture gets exclusion rules; a window source names the one window it wants.
    if (s.source.kind == platform::screen::Source::Kind::Display) {
        // Rules rather than a list, so that a window opened later (a picker,
        // a dock that starts late) is left out too.
        s.exclude.pid = int32_t(getpid());
        s.exclude.desktop = config.hide_icons;
        s.exclude.docks = config.hide_dock;
    }
    return s;
}

// Lists the windows of one snapshot that the exclusion rules would cover. The list serves the
// messages in ScreenCapture::start and is not passed to the stream, which works by the rules set
// in stream_config; a change to what is left out has to be made in both places.
std::vector<platform::screen::Window> excluded_windows(const platform::screen::Content& content, int32_t own_pid,
                                                       bool hide_icons, bool hide_dock) {
    std::vector<platform::screen::Window> out;
    for (const auto& w : content.windows) {
        // Without an owner there is no process id to compare, so such a window is not listed, even
        // at desktop or dock level.
        if (!w.app) continue;
        const bool own = w.app->pid == own_pid;
        const bool icons = hide_icons && w.level == platform::screen::kLevelDesktop;
        const bool dock = hide_dock && w.level == platform::screen::kLevelDock;
        if (own || icons || dock) out.push_back(w);
    }
    return out;
}

std::string kept_windows_line(const std::vector<platform::screen::Window>& windows) {
    std::string names;
    for (const auto& w : windows) {
        if (!names.empty()) names += ", ";
        // The title is preferred and the application's name stands in for an empty one. With
        // neither, the line shows a pair of empty quotes.
        const std::string& name = w.title.empty() && w.app ? w.app->name : w.title;
        names += fmt::format("\"{}\"", name);
    }
    return fmt::format(
        "vellamor: the X server has no Composite extension, so these windows stay in the recording: {}\n", names);
}

std::optional<std::string> system_audio_debug_line(uint64_t counter, bool companion, const platform::SampleBuffer& b,
                                                   double now) {
    // Buffers 0, 25, 50 and so on get a line; the rest return nothing before any decoding is done.
    if (counter % 25 != 0) return std::nullopt;
    // A peak of -1 in the line means the buffer could not be decoded, while 0 means decoded but
    // silent. Only the first channel is measured.
    double peak = -1;
    if (auto d = mixer::decode(b)) {
        peak = 0;
        for (const auto& f : d->frames) peak = std::max(peak, double(std::fabs(f[0])));
    }
    return fmt::format("vellamor: debug: system audio buffer {} (companion={}) pts={:.3f} now={:.3f} peak={:.3f}\n",
                       counter, companion, b.pts.seconds(), now, peak);
}

ScreenCapture::ScreenCapture(ScreenCapture&&) noexcept = default;
ScreenCapture& ScreenCapture::operator=(ScreenCapture&&) noexcept = default;
ScreenCapture::~ScreenCapture() = default;

// The order is sound first, video last, so that sound streams are already open when the first
// frame can arrive. The returned object owns all streams; on an error nothing stays open.
util::Result<ScreenCapture> ScreenCapture::start(const ScreenConfig& config, std::shared_ptr<record::Shared> shared) {
    const bool is_display = std::holds_alternative<DisplayTarget>(config.target);
    std::vector<platform::screen::Window> excluded;
    if (is_display) {
        // Without the content the list is empty and the recording goes on.
        if (auto content = platform::screen::content())
            excluded = excluded_windows(*content, int32_t(getpid()), config.hide_icons, config.hide_dock);
        if (rec_debug())
            std::fprintf(stderr, "vellamor: debug: excluding %zu windows from capture\n", excluded.size());
    }
    const auto spec = stream_config(config, hw::light());

    ScreenCapture cap;
    // A window recording takes its sound from a companion capture of the system sound.
    if (!is_display && config.system_audio) {
        // Checked before any stream is opened, so this return has nothing to release.
        if (!std::get<WindowTarget>(config.target).window.display)
            return util::fail("no display to take system audio from");
        // Pushed as source 0, just like the system sound of a display capture; the companion flag
        // only shows up in the debug line. Display and window targets exclude each other, so
        // source 0 has a single stream at a time.
        auto companion = open_sound(shared, system_sound_spec("rec.screen.system-audio"), 0, true);
        if (!companion) return std::unexpected(std::move(companion.error()).context("starting system audio capture"));
        cap.companion_ = std::move(*companion);
    }

    // Shared exit for failures after the companion stage: closes whichever sound streams are open,
    // then returns the error with its context. Resetting one that was never opened does nothing.
    auto fail_main = [&](util::Error e) -> util::Result<ScreenCapture> {
        cap.companion_.reset();
        cap.system_.reset();
        cap.mic_.reset();
        return std::unexpected(std::move(e).context("starting screen capture"));
    };
    if (is_display && config.system_audio) {
        auto system = open_sound(shared, system_sound_spec("rec.screen.audio"), 0, false);
        if (!system) return fail_main(system.error());
        cap.system_ = std::move(*system);
    }
    // Reached for display and window targets alike. The microphone is asked for in mono and pushed
    // as source 1, apart from the system sound.
    if (config.mic.kind != MicChoice::Kind::None) {
        platform::audio_in::StreamSpec m;
        m.target = config.mic.kind == MicChoice::Kind::Device ? platform::audio_in::Target::Device
                                                               : platform::audio_in::Target::DefaultInput;
        m.device = config.mic.id;
        m.channels = 1;
        m.rate = 48000;
        m.label = "rec.screen.mic";
        auto mic = open_sound(shared, m, 1, false);
        if (!mic) return fail_main(mic.error());
        cap.mic_ = std::move(*mic);
    }

    // Like every capture callback, these hold a counted reference to the shared state.
    auto on_frame = [shared](platform::screen::Frame&& f) {
        // Only complete frames carry pixels; idle ticks never reach the movie.
        if (f.status != platform::screen::FrameStatus::Complete || !f.buffer) return;
        // The frame's own time is passed on, not the time of arrival, so a delay in delivery does
        // not shift the picture. The buffer is moved, not copied.
        shared->push_screen(platform::host_time(f.time), std::move(f.buffer));
    };
    auto on_stop = [shared](const platform::screen::StopError& e) {
        shared->fail(stopped_text(e.description, e.domain, e.code));
    };
    auto stream = platform::screen::Stream::start(spec, on_frame, on_stop);
    if (!stream) return fail_main(stream.error());
    cap.stream_ = std::move(*stream);
    // Warns only when there are windows to leave out and the running stream says it cannot do so,
    // which is known only once it has started.
    if (!excluded.empty() && !cap.stream_->leaves_windows_out()) std::fputs(kept_windows_line(excluded).c_str(), stderr);
    return cap;
}

// Only the video stream's stop has a status to return; the sound streams just end with their
// objects. A capture without a stream reports success.
util::Status ScreenCapture::stop() {
    companion_.reset();
    util::Status main = stream_ ? stream_->stop() : util::Status{};
    system_.reset();
    mic_.reset();
    return main;
}

}  // namespace capture::screen
