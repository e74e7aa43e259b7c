// The camera and device movie writer: its two configurations, and the device
// role driven by the fake V4L2 camera (no iPhone can be attached here).
#include "recorder/camera_rec.h"

#include <gtest/gtest.h>

#include "media/media_tools.h"
#include "platform/camera_convert.h"
#include "platform/clock.h"
#include "platform/v4l2_fake.h"
#include "test_support/camera_frames.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using recorder::CameraRec;

// The camera settings are fixed, while the device bit rate follows the picture size down to a
// floor. 1180 * 2556 * 60 * 0.08 gives the expected 14477184; 320 * 240 by the same sum gives just
// 368640, so 4000000 is expected instead.
TEST(CameraRec, CameraAndDeviceSettings) {
    const auto cam = CameraRec::camera_config();
    EXPECT_EQ(cam.width, 1280u);
    EXPECT_EQ(cam.height, 720u);
    EXPECT_EQ(cam.fps, 30u);
    EXPECT_EQ(cam.codec, 0);
    EXPECT_EQ(cam.bitrate, 8000000u);
    EXPECT_FALSE(cam.quality);
    const auto dev = CameraRec::device_config(1180, 2556);
    EXPECT_EQ(dev.fps, 60u);
    EXPECT_EQ(dev.codec, 1);
    EXPECT_EQ(dev.bitrate, 14477184u);
    EXPECT_EQ(CameraRec::device_config(320, 240).bitrate, 4000000u);
}

TEST(CameraRec, TheDeviceRoleRecordsHevcAtSixtyFramesPerSecond) {
    test_support::TempDir dir;
    auto fake = std::make_shared<platform::v4l2::FakeIo>();
    platform::v4l2::FakeCamera cam;
    // The source offers one size, 320x240 at 30 frames per second. It differs from the movie
    // settings below in both size and rate, so the checks at the end show that the settings decide
    // the output.
    cam.formats = {{platform::camera::kYUYV, {{320, 240, {30}}}}};
    cam.frames[platform::camera::kYUYV] = test_support::camera_frames(dir.path(), "yuyv422", 320, 240, 5);
    fake->add(cam);
    // The fake must be in place before recording starts, because the callback looks for cameras
    // then. It is declared before the recorder and so is destroyed after it.
    platform::v4l2::ScopedIo use(fake);

    const fs::path movie = dir.path() / "screen.mov";
    auto rec = CameraRec::start_with(movie, CameraRec::device_config(390, 844),
                                     [](std::shared_ptr<capture::record::Shared> shared)
                                         -> util::Result<capture::camera::Camera> {
                                         // TRY returns a lookup error from the lambda, which is
                                         // why the lambda spells out its Result return type.
                                         const auto found = TRY(capture::camera::find_camera(std::nullopt));
                                         return capture::camera::Camera::run(found, std::move(shared), true, false);
                                     });
    ASSERT_TRUE(rec) << rec.error().joined();
    // The start time is not there at once, so it is polled about every 20 ms for at most ten
    // seconds. If it never comes, the assertion below fails instead of the test hanging.
    const double until = platform::host_seconds() + 10;
    while (!rec->t0() && platform::host_seconds() < until) platform::sleep_until(platform::host_seconds() + 0.02);
    const auto t0 = rec->t0();
    ASSERT_TRUE(t0);
    // Waiting from t0 and not from now keeps the recorded length near 1.5 seconds however long the
    // start took.
    platform::sleep_until(*t0 + 1.5);
    EXPECT_EQ(rec->failure(), std::nullopt);
    // Finishing consumes the recorder, so t0 and the failure are read before it, and the movie is
    // probed after it.
    ASSERT_TRUE(std::move(*rec).finish());
    auto streams = mediatest::probe_streams(movie);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["codec_name"], "hevc");
    EXPECT_EQ(streams[0]["width"], "390");
    EXPECT_EQ(streams[0]["height"], "844");
    auto [rc, rate] = mediatest::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "stream=r_frame_rate", "-of", "csv=p=0", movie.string()});
    EXPECT_EQ(rate, "60/1\n");
    // The probe gives text, hence the conversion. Anything from 1.2 to 1.8 seconds passes, which
    // leaves room for timing on a busy machine.
    EXPECT_NEAR(std::stod(streams[0]["duration"]), 1.5, 0.3);
}

TEST(CameraRec, ACameraThatFailsLeavesNoMovie) {
    test_support::TempDir dir;
    // A fake with no camera added makes the lookup come up empty whatever hardware the machine
    // has. Both ways of starting must then return an error and leave no file at the movie path.
    platform::v4l2::ScopedIo use(std::make_shared<platform::v4l2::FakeIo>());
    auto rec = CameraRec::start(std::nullopt, dir.path() / "camera.mov");
    ASSERT_FALSE(rec);
    EXPECT_EQ(rec.error().message(), "no camera found (see `vellamor devices`)");
    EXPECT_FALSE(fs::exists(dir.path() / "camera.mov"));
    auto ios = CameraRec::start_device("00008110-0001", 1180, 2556, dir.path() / "screen.mov");
    ASSERT_FALSE(ios);
    EXPECT_EQ(ios.error().message(), "the phone or tablet is no longer connected");
    EXPECT_FALSE(fs::exists(dir.path() / "screen.mov"));
}

}  // namespace
