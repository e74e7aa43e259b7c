// The real recording flow behind the shell's tick: the user's settings
// turned into a recorder request, the running recorder as the shell's take,
// the screen-capture check and the floating record bar.
//
// Threads: everything on the main thread, except the take's stop and cancel,
// which the shell's stop and cancel threads call once, owning the take.
#pragma once

#include <cstdint>
#include <memory>

#include "app/shell/capture.h"
#include "project/settings.h"
#include "recorder/recorder.h"

namespace app {
class App;
}

namespace app::home {

// The recorder request of an ordinary start: the settings' folder, inputs,
// target, camera look, frame rate and switches; own sound left out. A window
// or device source with nothing chosen records the chosen display.
recorder::Options options_for(const Settings& settings);

// The self-test's request: the test pattern (or the first display when
// VELLAMOR_SELFTEST_REAL is set), "Selftest", no inputs, 60 frames per second.
recorder::Options selftest_options(const Settings& settings);

// A running recorder as the shell's take.
class RecorderTake final : public Take {
public:
    explicit RecorderTake(recorder::Recorder r) : rec_(std::move(r)) {}
    void pause() override { rec_.pause(); }
    void resume() override { rec_.resume(); }
    bool paused() const override;
    std::optional<std::string> error() override { return rec_.error(); }
    double elapsed() const override { return rec_.elapsed(); }
    util::Result<std::filesystem::path> stop() override { return std::move(rec_).stop(); }
    void cancel() override { std::move(rec_).cancel(); }

private:
    recorder::Recorder rec_;
};

// The flow of the application: starts recorders, checks screen capture,
// shows the record bar and drives the live previews.
std::unique_ptr<CaptureFlow> recording_flow(App& app);

// The start view's window resize: resizes through the window control, sets
// the note under the size line ("The app limited the window to {} × {}"
// when the window took another size, the error on failure) and reloads the
// device lists.
void resize_window(App& app, uint32_t window, uint32_t width, uint32_t height);
// Asks for screen-recording access on a thread of its own; nothing waits for it.
void request_access();

// Hooks the home window's parts into the shell: the real flow, the pickers,
// the start view's resize and access actions and the self-test's probes.
void install(App& app);

}  // namespace app::home
