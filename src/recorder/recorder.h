// The recorder: the one object a caller holds while a recording runs. start
// turns a request into a package folder, a resolved target, an encoder size
// and running sources; pause, resume, elapsed and error serve the controls;
// stop finishes every movie and the package; cancel throws the take away.
//
// One thread at a time holds a recorder (the command line's main thread, or
// the application's main thread and then its stop worker). Capture callbacks
// and clock threads never touch it.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "project/style_camera.h"
#include "recorder/finish.h"
#include "util/error.h"

namespace recorder {

struct RecordTarget {
    enum class Kind : uint8_t { Display, Window, Area, Pattern, Device };
    Kind kind = Kind::Display;
    uint32_t display = 0;                    // Display, Area: 0 = the first display listed
    uint32_t window = 0;                     // Window
    double x = 0, y = 0, w = 0, h = 0;       // Area: points from the display's top-left corner
    std::string device;                      // Device: the unique id

    static RecordTarget of_display(uint32_t id) { return {Kind::Display, id, 0, 0, 0, 0, 0, {}}; }
    static RecordTarget of_window(uint32_t id) { return {Kind::Window, 0, id, 0, 0, 0, 0, {}}; }
    static RecordTarget of_area(uint32_t display, double x, double y, double w, double h) {
        return {Kind::Area, display, 0, x, y, w, h, {}};
    }
    static RecordTarget pattern() { return {Kind::Pattern, 0, 0, 0, 0, 0, 0, {}}; }
    static RecordTarget of_device(std::string id) { return {Kind::Device, 0, 0, 0, 0, 0, 0, std::move(id)}; }
};

struct Options {
    std::filesystem::path dir;        // where the package goes (created when missing)
    std::optional<std::string> name;  // none: "Recording <stamp>"
    // Absent: none; present-but-empty: the default device; else a unique id.
    std::optional<std::optional<std::string>> mic;
    std::optional<std::optional<std::string>> camera;
    RecordTarget target;
    std::optional<project::model::CameraStyle> camera_style;
    uint32_t fps = 60;
    bool system_audio = true;
    bool keys = true;
    bool hide_icons = false, hide_dock = false, exclude_own_audio = false;
};

// The local time as "2025-03-07 at 09.05.02".
std::string stamp_now();

// Refuses a requested package name that would not make one visible package
// inside the chosen folder: empty, "." or "..", or holding a "/".
util::Status check_package_name(const std::string& name);

class Recorder {
public:
    static util::Result<Recorder> start(Options options);
    Recorder(Recorder&&) noexcept;
    Recorder& operator=(Recorder&&) noexcept;
    // A recorder dropped without stop or cancel is cancelled.
    ~Recorder();

    // Nothing before the first frame or while paused.
    void pause();
    // Nothing unless paused.
    void resume();
    // Recorded seconds, pauses excluded.
    double elapsed() const;
    // The first failure of the running recording.
    std::optional<std::string> error() const;
    // Whether the screen movie has its first frame.
    bool has_started() const;

    // A timed take: it ends by itself once `seconds` are recorded from its
    // first frame (the pauses so far left out), however late stop comes.
    // False before the first frame.
    bool end_after(double seconds);

    // Finishes the movies and the package; its path.
    util::Result<std::filesystem::path> stop() &&;
    // Throws the take away: removes what this recording created.
    void cancel() &&;

    const std::filesystem::path& path() const;
    const std::vector<PauseSpan>& pauses() const;
    // When start began, on the monotonic clock.
    std::chrono::steady_clock::time_point started_at() const;

    struct State;

private:
    explicit Recorder(std::unique_ptr<State> s);
    std::unique_ptr<State> state_;
};

}  // namespace recorder
