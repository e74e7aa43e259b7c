/*
 * Starts a camera capture and routes its frames either to a caller's callback or into a
 * recording's shared state. The second run only builds the two callbacks and hands them to the
 * first, which picks the mode, starts the capture and turns a failed step into a message.
 */
#include "capture/camera.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/v4l2.h"

namespace capture::camera {

using platform::camera::Step;

util::Result<Camera> Camera::run(const FoundCamera& camera, FramePush push, bool prefer_720p, FrameFailure on_failure) {
    const std::string& name = camera.info.name;
    platform::camera::Request req;
    req.node = camera.info.node;
    req.name = name;
    // The larger mode is tried only if no 720p mode was asked for or found; if neither exists,
    // req.mode stays empty.
    if (prefer_720p) req.mode = platform::camera::mode_720p(camera.info);
    if (!req.mode) req.mode = platform::camera::mode_high(camera.info);
    // An empty push is allowed: the frames are then discarded.
    auto on_frame = [push = std::move(push)](platform::PixelBuffer&& b, double t) {
        if (push) push(platform::host_time(t), std::move(b));
    };
    auto c = platform::camera::Capture::start(platform::v4l2::io(), req, std::move(on_frame), std::move(on_failure));
    if (!c) {
        switch (c.error().step) {
            case Step::Open: return util::failf("camera {}: {}", name, c.error().detail);
            case Step::Format: return util::failf("cannot use camera {}", name);
            case Step::Buffers: return util::fail("cannot add camera output");
            case Step::StreamOn: return util::failf("camera {} failed to start", name);
        }
    }
    return Camera(name, std::move(*c));
}

util::Result<Camera> Camera::run(const FoundCamera& camera, std::shared_ptr<record::Shared> shared, bool main_video,
                                 bool prefer_720p) {
    if (!shared) return util::fail("cannot add camera output");
    FramePush push;
    // The callback holds its own reference to shared, so the recording's state outlives every
    // frame still being pushed.
    if (main_video) push = [shared](platform::MediaTime t, platform::PixelBuffer b) { shared->push_screen(t, std::move(b)); };
    else push = [shared](platform::MediaTime t, platform::PixelBuffer b) { shared->push_cam(t, std::move(b)); };
    auto failure = [](const util::Error& e) { std::fprintf(stderr, "vellamor: %s\n", e.joined().c_str()); };
    return run(camera, std::move(push), prefer_720p, std::move(failure));
}

util::Result<Camera> Camera::start_ios(const std::string& id, std::shared_ptr<record::Shared>) {
    // An error from the lookup is passed on as it is; even a successful lookup ends in the failure
    // below.
    TRY(find_ios(id));
    return util::fail("the phone or tablet is no longer connected");
}

}  // namespace capture::camera
