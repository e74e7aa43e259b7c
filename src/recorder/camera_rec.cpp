/*
 * Records a camera or a connected device into a movie file. The device and a clock thread share
 * one sink through the Shared object, and pausing, resuming and the start time go through it as
 * well. A recording ends in one of two ways: finish completes the movie, or destroying the state
 * without finish discards it. Both stop the device, set the stop flag and join the clock before
 * they take the sink.
 */
#include "recorder/camera_rec.h"

#include "capture/record.h"
#include "platform/clock.h"
#include "util/num.h"

namespace recorder {

namespace {

// In seconds; about 62 rounds a second, slightly more than the 60 fps of device_config.
constexpr double kClockPeriod = 0.016;

// Emits the due slots every 16 ms; failures stay in the sink for finish.
void run_clock(std::shared_ptr<capture::record::Shared> shared) {
    while (!shared->stopped()) {
        const double now = platform::host_seconds();
        // Emission trails the present by a lag worked out from the sink's own maximum delay.
        shared->with([&](capture::writer::Sink& s) { s.emit_until(now - capture::record::clock_lag(s.max_delay())); });
        // The wake-up time counts from the start of the round, so time spent emitting is part of
        // the period: 4 ms of work leaves 12 ms of sleep.
        platform::sleep_until(now + kClockPeriod);
    }
}

}  // namespace

struct CameraRec::State {
    std::optional<capture::camera::Camera> device;
    std::shared_ptr<capture::record::Shared> shared;
    std::thread clock;
    bool finished = false;

    // Cleans up a recording that failed to start or was dropped without finish. The clock may not
    // have been started yet, hence the joinable test.
    ~State() {
        if (finished || !shared) return;
        if (device) device->stop();
        shared->set_stop();
        if (clock.joinable()) clock.join();
        if (auto sink = shared->take_sink()) std::move(*sink).discard();
    }
};

capture::writer::VideoConfig CameraRec::camera_config() {
    capture::writer::VideoConfig c;
    c.width = 1280;
    c.height = 720;
    c.fps = 30;
    c.pixel_format = platform::kBGRA;
    c.codec = 0;
    c.bitrate = 8000000;
    return c;
}

capture::writer::VideoConfig CameraRec::device_config(uint32_t width, uint32_t height) {
    capture::writer::VideoConfig c;
    c.width = width;
    c.height = height;
    c.fps = 60;
    c.pixel_format = platform::kBGRA;
    c.codec = 1;
    // 0.08 bits per pixel per frame with a floor of 4,000,000: 1920x1080 gives about 9.95 million,
    // while 640x480 works out near 1.47 million and gets the floor. Multiplying as doubles keeps
    // large sizes from overflowing 32 bits.
    c.bitrate = std::max<uint64_t>(4000000, util::sat_cast<uint64_t>(double(width) * double(height) * 60.0 * 0.08));
    return c;
}

util::Result<CameraRec> CameraRec::start(const std::optional<std::string>& camera, const std::filesystem::path& movie) {
    return start_with(movie, camera_config(),
                      [&](std::shared_ptr<capture::record::Shared> shared) -> util::Result<capture::camera::Camera> {
                          // Runs after start_with has created the movie, so a camera that is not
                          // found also ends in the movie being discarded.
                          const auto found = TRY(capture::camera::find_camera(camera));
                          return capture::camera::Camera::run(found, std::move(shared), true, true);
                      });
}

util::Result<CameraRec> CameraRec::start_device(const std::string& id, uint32_t width, uint32_t height,
                                                const std::filesystem::path& movie) {
    return start_with(movie, device_config(width, height), [&](std::shared_ptr<capture::record::Shared> shared) {
        return capture::camera::Camera::start_ios(id, std::move(shared));
    });
}

util::Result<CameraRec> CameraRec::start_with(const std::filesystem::path& movie,
                                              const capture::writer::VideoConfig& config,
                                              const DeviceStarter& device) {
    auto sink = TRY(capture::writer::Sink::create(movie, config));
    auto st = std::make_unique<State>();
    st->shared = capture::record::Shared::make(std::move(sink));
    st->device = TRY(device(st->shared));  // on failure the state's end deletes the movie
    // Started last, so a device that fails to start leaves no thread to join.
    st->clock = std::thread(run_clock, st->shared);
    return CameraRec(std::move(st));
}

CameraRec::CameraRec(std::unique_ptr<State> s) : state_(std::move(s)) {}
CameraRec::CameraRec(CameraRec&&) noexcept = default;
// Assigning over an unfinished recording destroys its state and so discards its movie. A
// moved-from object has no state, and its other methods must not be called.
CameraRec& CameraRec::operator=(CameraRec&&) noexcept = default;
CameraRec::~CameraRec() = default;

// Empty until the sink has a start; then its tick count is divided by the time scale to give
// seconds.
std::optional<double> CameraRec::t0() const {
    std::optional<double> t;
    state_->shared->with([&](capture::writer::Sink& s) {
        if (s.start()) t = double(*s.start()) / double(capture::writer::kTimeScale);
    });
    return t;
}

// `now` must be on the host_seconds clock, which also drives the emission in run_clock.
void CameraRec::pause(double now) {
    state_->shared->with([&](capture::writer::Sink& s) { s.pause_at(now); });
}

void CameraRec::resume(double now) {
    state_->shared->with([&](capture::writer::Sink& s) { s.resume_at(now); });
}

std::optional<std::string> CameraRec::failure() const { return state_->shared->failure(); }

util::Status CameraRec::finish(std::optional<double> end_at) && {
    auto& st = *state_;
    // Taken before the device stops, so the time spent shutting down does not lengthen the movie.
    const double end = end_at.value_or(platform::host_seconds());
    if (st.device) st.device->stop();
    st.shared->set_stop();
    if (st.clock.joinable()) st.clock.join();
    // Set before the sink is finished, so the state's destructor does nothing more even if
    // finishing fails.
    st.finished = true;
    auto sink = st.shared->take_sink();
    if (!sink) return {};
    return std::move(*sink).finish(end);
}

}  // namespace recorder
