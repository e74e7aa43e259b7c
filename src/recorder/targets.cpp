/*
 * Turns the caller's choice of what to record into the numbers and the source that a recording
 * needs. resolve_target picks a case by kind, looks up the display, window or device, and works
 * out the bounds in points and the movie size in pixels. Display, window and area targets also get
 * a starter, a stored function that opens the screen capture when it is called, so resolving alone
 * starts nothing. A failed lookup returns at once as an error, before a result is handed out.
 */
#include "recorder/targets.h"

#include <cmath>

#include "capture/devices.h"
#include "capture/screen.h"
#include "capture/screen_capture.h"
#include "util/num.h"

namespace recorder {

namespace {

// A running screen capture as the session's screen source.
class ScreenSource final : public capture::record::ScreenSource {
public:
    // Takes ownership of a capture that is already running; the session then holds it only through
    // the base class.
    explicit ScreenSource(capture::screen::ScreenCapture c) : capture_(std::move(c)) {}
    util::Status stop() override { return capture_.stop(); }

private:
    capture::screen::ScreenCapture capture_;
};

capture::record::ScreenStarter starter(capture::screen::Target target) {
    // The closure owns its copy of the target, so it can be called long after resolve_target has
    // returned.
    return [target = std::move(target)](const capture::record::ScreenRequest& r,
                                        std::shared_ptr<capture::record::Shared> shared)
               -> util::Result<std::unique_ptr<capture::record::ScreenSource>> {
        capture::screen::ScreenConfig c;
        c.target = target;
        // With no microphone requested, c.mic keeps its initial value. An inner value that is
        // absent or an empty string selects the default device, and any other text is passed on as
        // the device id.
        if (r.mic) {
            c.mic.kind = *r.mic && !(*r.mic)->empty() ? capture::screen::MicChoice::Kind::Device
                                                     : capture::screen::MicChoice::Kind::Default;
            c.mic.id = r.mic->value_or("");
        }
        c.width = r.width;
        c.height = r.height;
        c.fps = r.fps;
        c.pixel_format = r.pixel_format;
        c.shows_cursor = r.shows_cursor;
        c.show_clicks = r.show_clicks;
        c.system_audio = r.system_audio;
        c.hide_icons = r.hide_icons;
        c.hide_dock = r.hide_dock;
        c.exclude_own_audio = r.exclude_own_audio;
        // A failed start returns here, so the wrapper below is only built around a capture that
        // did start.
        auto capture = TRY(capture::screen::ScreenCapture::start(c, std::move(shared)));
        return std::unique_ptr<capture::record::ScreenSource>(new ScreenSource(std::move(capture)));
    };
}

// The display with that id (0: the first listed).
util::Result<capture::screen::DisplayInfo> find_display(uint32_t id) {
    // An empty list fails even for id 0, so callers never get a made-up display.
    const auto list = TRY(capture::screen::displays());
    for (const auto& d : list)
        if (id == 0 || d.id == id) return d;
    return util::fail("display not found");
}

util::geom::Rect frame_of(const capture::screen::DisplayInfo& d) {
    const auto& f = d.display.frame;
    return {f.x, f.y, f.width, f.height};
}

// Pixels per point, from the widths alone: 2880 pixels over 1440 points give 2. A width of zero
// gives 1 instead of a division by zero.
double scale_of(const capture::screen::DisplayInfo& d) {
    return d.width > 0 ? double(d.pixel_width) / double(d.width) : 1.0;
}

}  // namespace

// For example 1001 gives 500.5, rounds to 501 and returns 1002, while 0 is lifted to 2.
uint32_t even(double x) { return std::max<uint32_t>(2, 2 * util::sat_round<uint32_t>(x / 2)); }

// Cuts the rectangle by its edges, not its size: x = -10 with w = 100 becomes x = 0 with width 90.
// A rectangle wholly outside gets a width or height of 0 and is refused.
std::optional<util::geom::Rect> clamp_area(double x, double y, double w, double h, double display_w,
                                           double display_h) {
    const double x0 = std::max(x, 0.0), y0 = std::max(y, 0.0);
    const double x1 = std::min(x + w, display_w), y1 = std::min(y + h, display_h);
    const double cw = std::max(x1 - x0, 0.0), ch = std::max(y1 - y0, 0.0);
    // Written as a negated test so that a NaN coordinate, which fails every comparison, also ends
    // as none.
    if (!(cw >= 8 && ch >= 8)) return std::nullopt;
    return util::geom::Rect{x0, y0, cw, ch};
}

util::Result<ResolvedTarget> resolve_target(const RecordTarget& target) {
    ResolvedTarget r;
    switch (target.kind) {
        case RecordTarget::Kind::Pattern:
            r.width = 2880;
            r.height = 1800;
            // Half the pixel size, so the pattern counts as 2 pixels per point.
            r.bounds = {0, 0, 1440, 900};
            r.kind = project::recording::SourceKind::Display;
            return r;
        case RecordTarget::Kind::Device: {
            const auto size = capture::camera::ios_dimensions(target.device);
            if (!size) return util::fail("phone or tablet not found: none can be recorded on this system");
            r.width = even(size->first);
            r.height = even(size->second);
            // A device has no place on the desktop, so its bounds start at 0, 0 and use the
            // reported size before it is made even.
            r.bounds = {0, 0, double(size->first), double(size->second)};
            r.app_name = "iPhone";
            r.kind = project::recording::SourceKind::Device;
            return r;
        }
        case RecordTarget::Kind::Display: {
            const auto d = TRY(find_display(target.display));
            r.bounds = frame_of(d);
            r.width = even(double(d.pixel_width));
            r.height = even(double(d.pixel_height));
            r.screen = starter(capture::screen::DisplayTarget{d, std::nullopt});
            r.kind = project::recording::SourceKind::Display;
            r.fit_encoder = true;
            return r;
        }
        case RecordTarget::Kind::Window: {
            const auto w = TRY(capture::screen::find_window(fmt::format("{}", target.window)));
            const auto& f = w.window.frame;
            r.bounds = {f.x, f.y, w.width, w.height};
            const auto list = TRY(capture::screen::displays());
            // Used only when no display is listed. Otherwise the scale comes from the window's own
            // display, or from the first one listed if that display is unknown.
            double scale = 2.0;
            if (!list.empty()) {
                const capture::screen::DisplayInfo* on = &list.front();
                for (const auto& d : list)
                    if (w.display && d.id == w.display->id) on = &d;
                scale = scale_of(*on);
            }
            r.width = even(w.width * scale);
            r.height = even(w.height * scale);
            r.app_name = w.app;
            r.window = w.id;
            r.screen = starter(capture::screen::WindowTarget{w});
            r.kind = project::recording::SourceKind::Window;
            r.fit_encoder = true;
            return r;
        }
        case RecordTarget::Kind::Area: {
            const auto d = TRY(find_display(target.display));
            const auto a = clamp_area(target.x, target.y, target.w, target.h, double(d.width), double(d.height));
            if (!a) return util::fail("the selected area is outside this display");
            const auto frame = frame_of(d);
            // The bounds are global while the capture area below stays relative to the display. On
            // a display at 1440, 0 an area at 100, 50 has its bounds at 1540, 50.
            r.bounds = {frame.x + a->x, frame.y + a->y, a->w, a->h};
            const double s = scale_of(d);
            r.width = even(a->w * s);
            r.height = even(a->h * s);
            r.screen = starter(capture::screen::DisplayTarget{d, capture::screen::Area{a->x, a->y, a->w, a->h}});
            r.kind = project::recording::SourceKind::Area;
            r.fit_encoder = true;
            return r;
        }
    }
    // Each case above returns, so this is reached only by a kind outside the enum.
    return util::fail("internal: unknown target");
}

}  // namespace recorder
