#include "app/home/recording.h"

#include "app/home/area_picker.h"
#include "app/home/control_bar.h"
#include "app/home/window_picker.h"
#include "app/home/slots.h"
#include "app/shell/app.h"
#include "platform/screen.h"
#include "util/env.h"

namespace app::home {

namespace {

// Off: none; on without a chosen device: the default device; else that device.
std::optional<std::optional<std::string>> input_choice(bool on, const std::optional<std::string>& id) {
    if (!on) return std::nullopt;
    if (!id || id->empty()) return std::optional<std::string>{};
    return std::optional<std::string>{*id};
}

class Flow final : public CaptureFlow {
public:
    explicit Flow(App& app) : app_(app) {}

    util::Result<std::unique_ptr<Take>> start(const Settings& settings, bool selftest) override {
        auto options = selftest ? selftest_options(settings) : options_for(settings);
        auto rec = TRY(recorder::Recorder::start(std::move(options)));
        return std::unique_ptr<Take>(std::make_unique<RecorderTake>(std::move(rec)));
    }
    bool screen_access() override { return platform::screen::screen_access().has_value(); }
    void open_bar(const BarSetup& setup) override { bar_ = RecordBar::open(setup, app_.gpu); }
    bool bar_open() const override { return bar_ != nullptr; }
    void update_bar(const BarState& state) override {
        if (bar_) bar_->update(state);
    }
    std::optional<ScreenPoint> close_bar() override {
        if (!bar_) return std::nullopt;
        auto origin = bar_->origin();
        bar_.reset();
        return origin;
    }
    void update_live(App& app) override { home::update_live(app); }
    bool window_event(WindowId id, const WindowEvent& event) override {
        return bar_ && bar_->window_event(id, event);
    }

private:
    App& app_;
    std::unique_ptr<RecordBar> bar_;
};

}  // namespace

bool RecorderTake::paused() const {
    const auto& spans = rec_.pauses();
    return !spans.empty() && !spans.back().second.has_value();
}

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

recorder::Options selftest_options(const Settings& s) {
    recorder::Options o;
    o.dir = s.dir();
    o.name = "Selftest";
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

void install(App& app) {
    app.services.capture = recording_flow(app);
    app.open_picker = [](App& a, bool record, bool windows) {
        if (windows) open_window_picker(a, record);
        else open_area_picker(a, record);
    };
}

}  // namespace app::home
