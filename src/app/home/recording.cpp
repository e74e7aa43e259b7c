/*
 * Connects the home window to the recorder and installs that connection in the App. Settings pass
 * through options_for or selftest_options into a recorder request; Flow::start launches the
 * recorder and wraps it as a RecorderTake for the shell. Flow also owns the floating record bar,
 * whose pointer doubles as the open or closed state. install has to run before the shell uses
 * capture, the pickers or the hooks, and the self-test hooks read the App's live state at the
 * moment they are called.
 */
#include "app/home/recording.h"

#include <thread>

#include "app/home/area_picker.h"
#include "app/home/control_bar.h"
#include "app/home/device_lists.h"
#include "app/home/size_controls.h"
#include "app/home/window_picker.h"
#include "app/home/slots.h"
#include "app/shell/app.h"
#include "app/shell/window.h"
#include "capture/tcc.h"
#include "platform/screen.h"
#include "util/env.h"

namespace app::home {

namespace {

// Off: none; on without a chosen device: the default device; else that device.
std::optional<std::optional<std::string>> input_choice(bool on, const std::optional<std::string>& id) {
    if (!on) return std::nullopt;
    // An empty id counts as no choice. The inner optional is spelled out because a plain
    // std::nullopt would make the outer one empty, which means the input is off.
    if (!id || id->empty()) return std::optional<std::string>{};
    return std::optional<std::string>{*id};
}

// Holds the App by reference while the App's services own the flow, so the App has to outlive it.
// A null bar_ means that no bar is open, and the methods that use the bar test for that first.
class Flow final : public CaptureFlow {
public:
    explicit Flow(App& app) : app_(app) {}

    util::Result<std::unique_ptr<Take>> start(const Settings& settings, bool selftest) override {
        auto options = selftest ? selftest_options(settings) : options_for(settings);
        // TRY leaves the function with the recorder's error, so a take exists only for a recorder
        // that did start.
        auto rec = TRY(recorder::Recorder::start(std::move(options)));
        return std::unique_ptr<Take>(std::make_unique<RecorderTake>(std::move(rec)));
    }
    bool screen_access() override { return platform::screen::screen_access().has_value(); }
    // The new bar is created before the assignment destroys an earlier one, so for a moment both
    // can exist.
    void open_bar(const BarSetup& setup) override { bar_ = RecordBar::open(setup, app_.gpu); }
    bool bar_open() const override { return bar_ != nullptr; }
    void update_bar(const BarState& state) override {
        if (bar_) bar_->update(state);
    }
    std::optional<ScreenPoint> close_bar() override {
        if (!bar_) return std::nullopt;
        // The origin has to be read before reset destroys the bar. It is returned in the bar's own
        // units, not divided by the scale as in probe.
        auto origin = bar_->origin();
        bar_.reset();
        return origin;
    }
    // The qualifier is needed: inside the class the plain name finds this member, not the free
    // function.
    void update_live(App& app) override { home::update_live(app); }
    // The bar as the self-test sees it: its X window, and its origin in points.
    std::optional<BarProbe> probe() const {
        if (!bar_) return std::nullopt;
        BarProbe p;
        p.number = bar_->x_window();
        p.draggable = bar_->draggable();
        // A scale of zero or less becomes 1, which keeps the division below meaningful. At scale 2
        // an origin of 300, 80 becomes 150, 40.
        const float scale = bar_->scale() > 0 ? bar_->scale() : 1.0f;
        if (auto at = bar_->origin()) p.origin = ScreenPoint{at->x / scale, at->y / scale};
        return p;
    }
    bool window_event(WindowId id, const WindowEvent& event) override {
        return bar_ && bar_->window_event(id, event);
    }

private:
    App& app_;
    std::unique_ptr<RecordBar> bar_;
};

}  // namespace

// A pause is a span whose end is filled in on resuming, so just the last one matters: (2, 5), (9,
// none) means paused, (2, 5) alone means running, and an empty list means never paused.
bool RecorderTake::paused() const {
    const auto& spans = rec_.pauses();
    return !spans.empty() && !spans.back().second.has_value();
}

// Fields not assigned here, such as the name, keep the defaults of recorder::Options.
recorder::Options options_for(const Settings& s) {
    recorder::Options o;
    o.dir = s.dir();
    o.mic = input_choice(s.mic, s.mic_id);
    o.camera = input_choice(s.camera, s.camera_id);
    switch (s.source) {
        case SourceKind::Display: o.target = recorder::RecordTarget::of_display(s.display); break;
        case SourceKind::Window:
            o.target = s.window ? recorder::RecordTarget::of_window(*s.window)
                                : recorder::RecordTarget::of_display(s.display);
            break;
        case SourceKind::Area:
            // The four area values are left, top, width and height, not two corners.
            o.target = recorder::RecordTarget::of_area(s.display, s.area[0], s.area[1], s.area[2], s.area[3]);
            break;
        case SourceKind::Device:
            o.target = s.ios_device ? recorder::RecordTarget::of_device(*s.ios_device)
                                    : recorder::RecordTarget::of_display(s.display);
            break;
    }
    o.camera_style = s.camera_style;
    o.fps = s.fps;
    o.system_audio = s.system_audio;
    o.keys = s.keys;
    o.hide_icons = s.hide_desktop_icons;
    o.hide_dock = s.hide_dock;
    o.exclude_own_audio = true;
    return o;
}

// Takes just the folder from the settings, so the user's source, inputs and switches do not
// influence the self-test.
recorder::Options selftest_options(const Settings& s) {
    recorder::Options o;
    o.dir = s.dir();
    o.name = "Selftest";
    // The variable's presence decides, not its content.
    o.target = util::env_os("VELLAMOR_SELFTEST_REAL") ? recorder::RecordTarget::of_display(0)
                                                      : recorder::RecordTarget::pattern();
    o.fps = 60;
    o.system_audio = false;
    o.keys = false;
    o.hide_icons = false;
    o.hide_dock = false;
    o.exclude_own_audio = true;
    return o;
}

std::unique_ptr<CaptureFlow> recording_flow(App& app) { return std::make_unique<Flow>(app); }

void resize_window(App& app, uint32_t window, uint32_t width, uint32_t height) {
    auto got = window_control().resize(window, double(width), double(height));
    if (!got) set_resize_note(got.error().joined());
    else set_resize_note(resize_note(got->first, got->second, width, height));
    // Reloaded after a failure as well, so the start view lists the windows as they are now.
    // References into the old device lists do not survive this assignment.
    app.devices = Devices::load();
}

void request_access() {
    // The answer is not waited for: the start view's notice and the next
    // capture read the permission afresh.
    try {
        // The lambda captures nothing, so the detached thread holds no reference to the App and
        // may outlast it.
        std::thread([] { capture::tcc::request_all(true, false, false, std::chrono::seconds(60)); }).detach();
    } catch (const std::system_error&) {
        // No thread: nothing is asked, as if the request went unanswered.
    }
}

namespace {

// Null when no capture service is installed or when it is another kind of CaptureFlow, so callers
// have to test the result.
Flow* flow_of(App& app) { return dynamic_cast<Flow*>(app.services.capture.get()); }

// The overlay scale (pixels per point) of the pickers now open; 1 without one.
float overlay_scale_of(const App& app) {
    // Written as a negated comparison so that a NaN scale also falls back to 1.
    return app.overlays.empty() || !(app.overlays.front()->scale > 0) ? 1.0f : app.overlays.front()->scale;
}

// The hooks are stored inside the App and capture it by reference, so the App must stay at the
// same address while they are in use.
void install_selftest_hooks(App& app) {
    SelfTestHooks& h = app.selftest_hooks;
    h.live_preview_size = [&app]() -> std::optional<std::pair<uint32_t, uint32_t>> {
        // A preview size needs both a running screen source and a known pixel size; either one
        // missing gives none.
        if (!app.live.screen.value() || !app.live.preview_px) return std::nullopt;
        return std::pair{uint32_t(app.live.preview_px->x), uint32_t(app.live.preview_px->y)};
    };
    h.live_running = [&app] {
        return app.live.screen.current.has_value() || app.live.camera.current.has_value() ||
               app.live.mic.current.has_value();
    };
    h.area_overlay = [&app]() -> std::optional<WindowId> {
        // pick.windows tells the two pickers apart: it is set for a window pick and empty for an
        // area pick. A finished pick has no overlay to report.
        if (app.pick.done || app.pick.windows) return std::nullopt;
        for (const auto& o : app.overlays)
            if (o->display == app.pick.display) return o->id;
        return std::nullopt;
    };
    h.picker_windows = [&app]() -> std::optional<std::vector<PickerEntry>> {
        if (app.pick.done || !app.pick.windows) return std::nullopt;
        std::vector<PickerEntry> list;
        for (const auto& w : *app.pick.windows) list.push_back(PickerEntry{w.entry.id, w.display});
        return list;
    };
    h.chosen_window = [&app] { return app.pick.chosen; };
    // Marks the window but does not end the pick; finish_window does that.
    h.choose_window = [&app](uint32_t id) { app.pick.chosen = id; };
    // The corners come in the stored area's units (display pixels); the
    // picker's rectangle is in overlay points.
    h.finish_area = [&app](std::optional<std::pair<ScreenPoint, ScreenPoint>> corners) {
        std::optional<PickRect> rect;
        if (corners) {
            const float k = overlay_scale_of(app);
            const auto& [a, b] = *corners;
            // Corners may come in either order. With scale 2, (400, 300) and (200, 500) become the
            // rectangle from (100, 150) to (200, 250). Without corners, finish_area receives no
            // rectangle.
            rect = PickRect{ImVec2(float(std::min(a.x, b.x)) / k, float(std::min(a.y, b.y)) / k),
                            ImVec2(float(std::max(a.x, b.x)) / k, float(std::max(a.y, b.y)) / k)};
        }
        finish_area(app, rect);
    };
    h.finish_window = [&app](std::optional<uint32_t> window) { finish_window(app, window); };
    h.record_bar = [&app]() -> std::optional<BarProbe> {
        Flow* flow = flow_of(app);
        return flow ? flow->probe() : std::nullopt;
    };
}

}  // namespace

void install(App& app) {
    app.services.capture = recording_flow(app);
    app.open_picker = [](App& a, bool record, bool windows) {
        if (windows) open_window_picker(a, record);
        else open_area_picker(a, record);
    };
    // Handles two kinds of action and ignores the others. The App comes in as an argument, so
    // nothing is captured.
    app.home_action_hook = [](App& a, const HomeAction& action) {
        if (const auto* r = std::get_if<HomeAction::ResizeWindow>(&action.v)) resize_window(a, r->window, r->width, r->height);
        else if (std::holds_alternative<HomeAction::RequestAccess>(action.v)) request_access();
    };
    install_selftest_hooks(app);
}

}  // namespace app::home
