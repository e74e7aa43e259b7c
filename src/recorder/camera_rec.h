// A capture device written straight into a movie of its own at a constant
// frame rate: the camera movie (recording/camera.mov) beside the screen, or
// the screen of an attached iPhone or iPad as the screen movie. A sink in a
// shared state of its own, the running device pushing into it, and a clock
// thread that emits every 16 ms.
//
// Threads: the device's thread pushes frames; the clock emits; the owner
// calls t0, pause, resume and finish, one at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "capture/camera.h"
#include "capture/shared.h"
#include "capture/writer.h"
#include "util/error.h"

namespace recorder {

class CameraRec {
public:
    // Starts the device with the shared state it is to push into.
    using DeviceStarter = std::function<util::Result<capture::camera::Camera>(std::shared_ptr<capture::record::Shared>)>;

    // The camera movie: H.264, 1280 × 720, 30 fps, 8,000,000 bits per second, no sound.
    static capture::writer::VideoConfig camera_config();
    // A device's screen movie: HEVC at its size, 60 fps, max(4,000,000, w · h · 60 · 0.08) bits per second.
    static capture::writer::VideoConfig device_config(uint32_t width, uint32_t height);

    // The camera with that unique id (none: the default) into `movie`.
    static util::Result<CameraRec> start(const std::optional<std::string>& camera, const std::filesystem::path& movie);
    // An attached iPhone or iPad (its size made even) into `movie`.
    static util::Result<CameraRec> start_device(const std::string& id, uint32_t width, uint32_t height,
                                                const std::filesystem::path& movie);
    // Any device into a movie of that configuration. The sink is opened
    // first; when the device then fails, the sink is dropped and its movie deleted.
    static util::Result<CameraRec> start_with(const std::filesystem::path& movie,
                                              const capture::writer::VideoConfig& config, const DeviceStarter& device);

    CameraRec(CameraRec&&) noexcept;
    CameraRec& operator=(CameraRec&&) noexcept;
    // A writer dropped unfinished stops and deletes its movie.
    ~CameraRec();

    // Host seconds of the movie's first frame; none before it.
    std::optional<double> t0() const;
    // Opens a pause at the first slot not yet emitted (host seconds `now`).
    void pause(double now);
    // Closes the open pause, or removes it when it covers no slot.
    void resume(double now);
    // The device failed while recording, if it did (kept in the shared state).
    std::optional<std::string> failure() const;
    // Ends the movie at host time `end` (now when none) and waits for it; a
    // pause still open leaves everything after its start out. The sink's
    // finishing error.
    util::Status finish(std::optional<double> end = std::nullopt) &&;

    struct State;

private:
    explicit CameraRec(std::unique_ptr<State> s);
    std::unique_ptr<State> state_;
};

}  // namespace recorder
