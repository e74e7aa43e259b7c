// Finishing the package: once a recording's movies are complete, its raw
// input log becomes recording/mouse.json, keys.json and cursors.json on the
// recording clock (milliseconds since the screen movie's first frame, pauses
// removed, pixels of the screen movie), recording/meta.json describes what
// was recorded, and project.json gets the first project with the default
// preset and the requested camera style.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "project/package.h"
#include "project/recording.h"
#include "project/style_camera.h"
#include "recorder/input_log.h"
#include "util/error.h"
#include "util/geom.h"

namespace recorder {

// A pause on the host clock: start and end seconds; no end while it lasts.
using PauseSpan = std::pair<double, std::optional<double>>;

// What finishing needs to know of the recording beside its input log.
struct PackageFacts {
    std::vector<PauseSpan> pauses;
    uint32_t fps = 60;          // the request's frame rate (also for device recordings)
    bool mic = false;           // a microphone was requested
    bool system_audio = false;  // system sound was requested
    std::optional<project::model::CameraStyle> camera_style;
    std::optional<std::string> app_name;
    bool window = false;         // the target is a window
    util::geom::Rect bounds;     // what the screen movie shows, global points
    double scale = 1;            // movie pixels per point
    uint32_t width = 0, height = 0;  // of the screen movie
    project::recording::SourceKind kind = project::recording::SourceKind::Display;
};

// Milliseconds since `t0` with the pauses that ended by then taken off, or
// none when `host` lies inside a pause (an open pause lasts for ever).
std::optional<double> derived_ms(double host, double t0, const std::vector<PauseSpan>& pauses);

// The package's mouse and key events from the raw log.
std::vector<project::recording::MouseEvent> mouse_events(const PackageFacts& facts, const input::InputLog& log,
                                                         double t0, double duration_ms);
std::vector<project::recording::KeyEvent> key_events(const PackageFacts& facts, const input::InputLog& log,
                                                     double t0, double duration_ms);

// The recording's metadata; `camera_present` says whether recording/camera.mov exists.
project::recording::RecordingMeta recording_meta(const PackageFacts& facts, bool camera_present,
                                                 std::optional<double> camera_t0, double t0, double duration_ms);

// Refuses what the package files could not hold so that a reader takes it
// back: a number that is not finite (JSON has none), a cursor image named
// outside cursors/. "cannot store the recording: …".
util::Status check_storable(const project::recording::RecordingMeta& meta,
                            const std::vector<project::recording::MouseEvent>& mouse,
                            const std::vector<project::recording::KeyEvent>& keys,
                            const std::vector<project::recording::CursorImage>& cursors);

// Checks all of it (check_storable), then writes mouse.json, keys.json, cursors.json and then meta.json (in this
// order, the first failure ends it), reads the recording back and saves the
// first project. Files already written stay on an error; meta.json comes
// last because it marks the recording finished: until it is written, a
// journal beside it still recovers everything.
util::Status write_package(const project::Package& package, const PackageFacts& facts, input::InputLog log,
                           double t0, std::optional<double> camera_t0, double duration_ms);

}  // namespace recorder
