/*
 * Decides which captures the home window should run and turns what they deliver into pictures,
 * levels and messages for the start view. A step has two halves that meet in `app.live`:
 * update_live derives keys from the settings and window state and hands them to the three slots,
 * and live_view later takes the newest frames and levels out of the running values. Between drawn
 * frames, sound_waiting looks at the levels without taking them. The canvas size comes back from
 * the drawing code through CANVAS_PX, so a pass works with the size the previous one stored.
 */
#include "app/home/slots.h"

#include <algorithm>
#include <cmath>

#include "app/shell/app.h"
#include "app/shell/gui.h"
#include "app/shell/gui_texture.h"
#include "app/shell/queue.h"
#include "app/shell/theme.h"
#include "app/shell/window.h"
#include "platform/screen.h"
#include "util/env.h"

namespace app {

SlotHooks::SlotHooks()
    : spawn([](std::function<void()> job) {
          // std::thread's constructor throws std::system_error when no thread can be made. The
          // false result makes the slot fall back: a stop then runs on the calling thread, and a
          // start is closed and collected as failed on the next step.
          try {
              std::thread(std::move(job)).detach();
              return true;
          } catch (const std::system_error&) {
              return false;
          }
      }),
      wake([] { app::wake(); }),
      report([](const std::string& line) { std::fputs(line.c_str(), stderr); }) {}

namespace home {

namespace {

using capture::preview::Source;

// The screen-capture check is a round trip with a grab: asked again every few seconds only.
constexpr auto kPermissionEvery = std::chrono::seconds(5);


// A shown level falls to a tenth in about a third of a second.
constexpr float kFallPerSecond = 0.001f;
// The meter's empty end (-60 dB).
constexpr float kSilent = 0.001f;

}  // namespace

// The comparison is strict, so a level of exactly 0.001 already counts as silent; meter_position
// puts that same level at 0.
bool audible(float level) { return level > kSilent; }

float fall(float shown, float peak, double seconds) {
    // The factor is 0.001 to the power of the seconds: a third of a second gives 0.1. The lower
    // clamp keeps a negative time from raising the level, and one second or more already takes a
    // full level of 1 down to the silent end.
    const float kept = shown * float(std::pow(kFallPerSecond, std::clamp(seconds, 0.0, 1.0)));
    const float level = std::max(kept, peak);
    // Multiplying alone would approach zero without reaching it. Cutting to exactly 0 ends the
    // fall, which lets live_view stop asking for repaints.
    return audible(level) ? level : 0.0f;
}

bool sound_waiting(Live& live) {
    // A value implies that `current` is set, so its key can be read here. The key's flag says
    // whether system sound was asked for. Peeking leaves the peak in place for the take_level call
    // in live_view that will draw it.
    if (auto* p = live.screen.value(); p && live.screen.current->first.second && p->has_sound() && audible(p->peek_level()))
        return true;
    if (auto* m = live.mic.value(); m && audible(m->peek_level())) return true;
    return false;
}

namespace {

bool permitted_now(Live& live, SlotClock::time_point now) {
    // The first call asks at once because there is no time stamp yet. Later calls return the
    // stored answer for five seconds, so access granted two seconds after a refusal is noticed at
    // the first call past the fifth second.
    if (!live.permitted_at || now - *live.permitted_at >= kPermissionEvery) {
        live.permitted = platform::screen::screen_access().has_value();
        // The stamp also tells live_view that an answer exists; without it the "can't capture"
        // message is held back.
        live.permitted_at = now;
    }
    return live.permitted;
}

std::span<const WindowEntry> window_entries(const App& app) { return app.devices.windows; }

std::span<const capture::camera::Device> microphone_list(const App& app) { return app.devices.mics; }

}  // namespace

LiveKeys wanted_keys(const Settings& s, const LiveConditions& c, std::span<const capture::camera::Device> microphones) {
    LiveKeys keys;
    // A single unmet condition empties all three keys, which makes the slots stop their running
    // values. update_live repeats this expression to decide whether to ask for screen access, so
    // the two must change together.
    const bool live = c.window_visible && !c.occluded && !c.editor_open && c.idle && !c.stop_pending;
    if (!live) return keys;

    switch (s.source) {
        case SourceKind::Device:
            // A device needs no screen permission and its sound flag is false, so no system level
            // is shown for it.
            if (s.ios_device) keys.screen = ScreenKey{capture::preview::Device{*s.ios_device}, false};
            break;
        case SourceKind::Display:
            if (c.screen_permitted) keys.screen = ScreenKey{capture::preview::Display{s.display}, s.system_audio};
            break;
        case SourceKind::Window:
            if (c.screen_permitted && s.window) keys.screen = ScreenKey{capture::preview::Window{*s.window}, s.system_audio};
            break;
        case SourceKind::Area:
            // An area whose third or fourth value is below 8 gives no screen key, so no capture is
            // started for it.
            if (c.screen_permitted && s.area[2] >= 8 && s.area[3] >= 8)
                keys.screen = ScreenKey{capture::preview::Area{s.display, s.area}, s.system_audio};
            break;
    }

    if (s.camera) keys.camera = Source{capture::preview::Camera{s.camera_id}};

    if (s.mic && !c.selftest) {
        // Stays empty, meaning the default microphone, when no id is chosen or the chosen id is
        // not in the list, for instance after unplugging.
        MicKey name;
        if (s.mic_id) {
            for (const auto& d : microphones)
                if (d.id == *s.mic_id) {
                    name = d.name;
                    break;
                }
        }
        // This is an optional inside an optional: an empty name still sets the outer one and
        // starts the default microphone, while an unset outer one means no meter at all.
        keys.mic = name;
    }
    return keys;
}

util::Result<capture::preview::LivePreview> start_screen(const ScreenKey& key, bool light) {
    // `light` is not part of the key, and slots compare keys only, so a change of light mode alone
    // does not restart a running preview.
    return capture::preview::LivePreview::start(key.first, light ? 1280 : 0, light ? 15 : 30, key.second,
                                                [] { app::wake(); });
}

util::Result<capture::preview::LivePreview> start_camera(const Source& key) {
    return capture::preview::LivePreview::start(key, 720, 30, false, [] { app::wake(); });
}

util::Result<capture::meter::MicMeter> start_mic(const MicKey& key) { return capture::meter::MicMeter::start(key); }

void update_live(App& app) {
    Live& live = app.live;
    const auto now = SlotClock::now();

    // Must come before wanted_keys, which reads the chosen window from the settings. They are
    // saved only when resolving reports true.
    if (app.settings.resolve_window(window_entries(app))) app.save_settings();

    LiveConditions c;
    const Win* w = app.main_window();
    c.window_visible = w != nullptr && app.main_visible();
    c.occluded = app.occluded;
    c.editor_open = app.editor != nullptr;
    c.idle = app.recorder.kind == RecState::Kind::Idle;
    c.stop_pending = app.stop_pending;
    c.selftest = app.selftest != nullptr;
    const bool needs_screen = app.settings.source != SourceKind::Device;
    const bool live_now = c.window_visible && !c.occluded && !c.editor_open && c.idle && !c.stop_pending;
    // Access is asked for only when a screen source would really run now. Otherwise it counts as
    // permitted, which has no effect: wanted_keys either returns early or ignores the flag for a
    // device.
    c.screen_permitted = !(needs_screen && live_now) || permitted_now(live, now);

    const LiveKeys keys = wanted_keys(app.settings, c, microphone_list(app));
    const bool light = util::light();
    // True means a running value was stopped. Forgetting the picture size then keeps live_view
    // from showing the old source's texture while the next one starts.
    if (live.screen.update(keys.screen, "live preview", [light](const ScreenKey& k) { return start_screen(k, light); },
                           now))
        live.preview_px.reset();
    if (live.camera.update(keys.camera, "camera preview", start_camera, now)) live.camera_px.reset();
    // The result is not needed: the meter has no texture, and live_view zeroes the shown level
    // once the slot is empty.
    live.mic.update(keys.mic, "mic meter", start_mic, now);
}

ImVec2 preview_points(uint32_t width_px, uint32_t height_px, float scale, bool light, uint64_t canvas_px) {
    // A scale of zero or less counts as 1, which keeps the division below defined.
    const float s = scale > 0 ? scale : 1;
    ImVec2 size(float(width_px) / s, float(height_px) / s);
    if (light && width_px > 0 && height_px > 0) {
        const float cw = float(canvas_px >> 32), ch = float(canvas_px & 0xFFFFFFFFu);
        // Example: 1280 × 720 pixels at scale 2 are 640 × 360 points. On a canvas of 1600 × 1000
        // pixels k is min(1.25, 1.39) = 1.25, giving 800 × 450. An unset canvas of 0 gives k = 0
        // and no enlargement.
        const float k = std::min(cw / float(width_px), ch / float(height_px));
        if (k > 1) size = ImVec2(size.x * k, size.y * k);
    }
    return size;
}

LiveView live_view(App& app) {
    Live& live = app.live;
    LiveView view;
    const auto now = SlotClock::now();
    // The first pass has no earlier time and counts as zero seconds, so nothing falls.
    const double seconds =
        live.levels_at ? std::chrono::duration<double>(now - *live.levels_at).count() : 0.0;
    live.levels_at = now;
    const float scale = app.main_window() ? app.main_window()->scale : 1.0f;

    if (auto* p = live.screen.value()) {
        // Zero until the canvas has been drawn once; until then the preview is not told a view
        // size.
        const uint64_t canvas = CANVAS_PX.load(std::memory_order_relaxed);
        if (canvas) p->set_view_size(uint32_t(canvas >> 32), uint32_t(canvas & 0xFFFFFFFFu));
        if (auto frame = p->take_frame()) {
            // The size is stored only after a successful upload. On a pass without a new frame the
            // earlier texture and size stay in use.
            if (gui::make_texture("live-preview", frame->width, frame->height, frame->pixels))
                live.preview_px = ImVec2(float(frame->width), float(frame->height));
        }
        // Without a sound server the picture runs alone and no level is shown.
        if (live.screen.current->first.second && p->has_sound()) {
            live.system_shown = fall(live.system_shown, p->take_level(), seconds);
            view.system_level = live.system_shown;
        }
    } else {
        live.preview_px.reset();
        live.system_shown = 0;
    }
    if (live.preview_px) {
        // The texture is looked up by name on every pass, and the view stays without a picture if
        // the lookup finds none.
        if (auto tex = gui::find_texture("live-preview"))
            view.preview = LiveImage{*tex, preview_points(uint32_t(live.preview_px->x), uint32_t(live.preview_px->y),
                                                          scale, util::light(),
                                                          CANVAS_PX.load(std::memory_order_relaxed))};
    }

    if (auto* cam = live.camera.value()) {
        if (auto frame = cam->take_frame()) {
            if (gui::make_texture("live-camera", frame->width, frame->height, frame->pixels))
                live.camera_px = ImVec2(float(frame->width), float(frame->height));
        }
    } else {
        live.camera_px.reset();
    }
    // Passed on in pixels, unlike the preview: the bubble uses only the proportions of this size.
    if (live.camera_px)
        if (auto tex = gui::find_texture("live-camera")) view.camera = LiveImage{*tex, *live.camera_px};

    if (auto* m = live.mic.value()) {
        live.mic_shown = fall(live.mic_shown, m->take_level(), seconds);
        view.mic_level = live.mic_shown;
    } else {
        live.mic_shown = 0;
    }

    const Settings& s = app.settings;
    if (!view.preview) {
        // A failure is shown only while its key is still the wanted one. It comes first because it
        // names the actual cause; a missing choice and refused access follow.
        if (live.screen.failed && live.screen.want && live.screen.failed->first == *live.screen.want) {
            view.message = "Preview unavailable: " + live.screen.failed->second;
        } else if (s.source == SourceKind::Device && !s.ios_device) {
            view.message = "No phone or tablet can be recorded on this system.";
        } else if (s.source == SourceKind::Window && !s.window) {
            view.message = "Choose a window to see it here.";
        } else if (s.source != SourceKind::Device && !live.permitted && live.permitted_at) {
            view.message = "Vellamor can't capture this screen, so there's no live preview.";
        }
    }
    if (theme::FULLSCREEN.load() && (s.source == SourceKind::Display || s.source == SourceKind::Area)) {
        view.note =
            "Vellamor is full screen on this display, so there's nothing else to show.\n"
            "Exit full screen to see what you'll record.";
    }
    // The meters fall and rise without frames of their own: drawn 30 times a
    // second while one shows something. A silent one would draw the same
    // picture again and again, so the loop only peeks at its level meanwhile
    // (sound_waiting) and draws once sound arrives.
    const bool moving =
        (view.mic_level && audible(*view.mic_level)) || (view.system_level && audible(*view.system_level));
    if (moving) gui::request_repaint(1.0 / 30);
    // Set only when a meter runs and none shows anything, the state in which peeking replaces
    // drawing.
    live.meters_resting = !moving && (view.mic_level || view.system_level);
    return view;
}

}  // namespace home
}  // namespace app
