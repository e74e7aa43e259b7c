// Camera capture for a recording: BGRA frames of one camera, stamped with the
// host clock, handed frame by frame to the recording on the camera's own
// thread ("rec.camera"). Late frames are dropped, never queued.
//
// The recording decides where frames go: the main video of a movie of their
// own (the camera movie) or the camera image over the screen.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "capture/devices.h"
#include "capture/shared.h"
#include "platform/camera.h"
#include "platform/pixel_buffer.h"
#include "platform/sample_buffer.h"
#include "util/error.h"

namespace capture::camera {

// Receives each frame and its host time, on the camera's thread.
using FramePush = std::function<void(platform::MediaTime, platform::PixelBuffer)>;
// Called at most once on the camera's thread when the camera goes away while
// running ("the camera {} was disconnected"); no frame follows.
using FrameFailure = std::function<void(const util::Error&)>;

class Camera {
public:
    // Starts the camera: 1280 × 720 when `prefer_720p` and the camera offers
    // it, else "High" (its largest size at 30 frames per second or more) when
    // it has one, else the format it is set to. Errors: "camera {}: {}" (the
    // device cannot be opened), "cannot use camera {}" (it refuses the
    // format), "cannot add camera output" (no buffers), "camera {} failed to
    // start" (streaming does not start).
    static util::Result<Camera> run(const FoundCamera& camera, FramePush push, bool prefer_720p,
                                    FrameFailure on_failure = {});
    // The same, pushing into a recording's shared state: as its main video
    // (`main_video`, the camera movie) or as the camera image over the screen.
    // A camera that goes away while recording leaves a note on standard error.
    static util::Result<Camera> run(const FoundCamera& camera, std::shared_ptr<record::Shared> shared, bool main_video,
                                    bool prefer_720p);
    // An attached iPhone or iPad: never possible here ("the phone or tablet is no longer connected").
    static util::Result<Camera> start_ios(const std::string& id, std::shared_ptr<record::Shared> shared);

    Camera(Camera&&) noexcept = default;
    Camera& operator=(Camera&&) noexcept = default;
    ~Camera() = default;

    // The camera's name, for messages.
    const std::string& name() const { return name_; }
    // How the camera runs (format, size, rate).
    const platform::camera::Mode& mode() const { return capture_->mode(); }
    // Stops the camera; no frame is pushed after it returns.
    void stop() { capture_.reset(); }

private:
    Camera(std::string name, std::unique_ptr<platform::camera::Capture> c) : name_(std::move(name)), capture_(std::move(c)) {}
    std::string name_;
    std::unique_ptr<platform::camera::Capture> capture_;
};

}  // namespace capture::camera
