/*
 * Runs camera lookup and capture against fake V4L2 devices, so no hardware is needed. Each test
 * fills a FakeIo with FakeCamera descriptions and puts it in force through a ScopedIo before it
 * looks anything up. A camera goes through find_camera first, and the result is handed to
 * Camera::run, which picks a mode and delivers frames to a push callback. The tests check which
 * device a query finds, which mode is chosen, that YUYV arrives as BGRA, and the message for each
 * step that can fail.
 */
#include "capture/camera.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "capture/devices.h"
#include "platform/camera_convert.h"
#include "platform/v4l2_fake.h"

namespace {

using namespace std::chrono_literals;
using capture::camera::Camera;
using capture::camera::find_camera;
using platform::camera::kMJPG;
using platform::camera::kYUYV;
using platform::camera::Mode;
using platform::v4l2::FakeCamera;
using platform::v4l2::FakeIo;

// Describes a camera with a single mode, YUYV 640 × 480 at 30 frames per second. Tests that care
// about the choice of mode replace `formats` afterwards.
FakeCamera cam(const std::string& node, const std::string& name, const std::string& id) {
    FakeCamera c;
    c.node = node;
    c.card = name;
    c.by_id = id;
    c.formats = {{kYUYV, {{640, 480, {30}}}}};
    return c;
}

TEST(FindCamera, MatchingTable) {
    auto fake = std::make_shared<FakeIo>();
    fake->add(cam("/dev/video0", "Desk Camera", "usb-Desk-video-index0"));
    fake->add(cam("/dev/video2", "FaceTime HD", "usb-FaceTime-video-index0"));
    // The id "desk" is chosen to collide with the first camera's name, which contains "desk" when
    // case is ignored. The query "desk" therefore shows which of the two matches wins.
    fake->add(cam("/dev/video4", "Room cam", "desk"));
    platform::v4l2::ScopedIo use(fake);

    EXPECT_EQ(capture::camera::cameras(),
              (std::vector<capture::camera::Device>{{"usb-Desk-video-index0", "Desk Camera"},
                                                    {"usb-FaceTime-video-index0", "FaceTime HD"},
                                                    {"desk", "Room cam"}}));
    struct Case {
        // No query and an empty query are separate rows: the first asks for the default, the
        // second is a search that matches the first name. Both must end at the first camera.
        std::optional<std::string> query;
        const char* found;  // the id, or null for "not found"
    } cases[] = {
        {std::nullopt, "usb-Desk-video-index0"},            // the default is the first
        {"", "usb-Desk-video-index0"},                      // every name contains ""
        {"usb-FaceTime-video-index0", "usb-FaceTime-video-index0"},
        {"FACETIME", "usb-FaceTime-video-index0"},          // names ignore case
        {"desk", "usb-Desk-video-index0"},                  // an earlier name beats a later id
        {"room", "desk"},
        {"USB-FACETIME-VIDEO-INDEX0", nullptr},             // ids keep their case
        {"Studio", nullptr},
    };
    for (const auto& c : cases) {
        auto r = find_camera(c.query);
        if (c.found) {
            ASSERT_TRUE(r) << c.query.value_or("(none)");
            EXPECT_EQ(r->device.id, c.found) << c.query.value_or("(none)");
        } else {
            ASSERT_FALSE(r) << c.query.value_or("(none)");
            EXPECT_EQ(r.error().message(), "no camera found (see `vellamor devices`)");
        }
    }
    // The devices go while the same fake stays in force, so the empty list shows that cameras()
    // looks again on each call and does not keep the earlier result.
    fake->unplug("/dev/video0");
    fake->unplug("/dev/video2");
    fake->unplug("/dev/video4");
    EXPECT_TRUE(capture::camera::cameras().empty());
    EXPECT_FALSE(find_camera(std::nullopt));
}

// Collects delivered frames under a lock, so that the test can wait for them while another thread
// pushes. The callback from push() holds a pointer to this object, so it must outlive the run that
// uses it.
struct Got {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<platform::PixelBuffer> frames;
    capture::camera::FramePush push() {
        return [this](platform::MediaTime, platform::PixelBuffer b) {
            std::lock_guard lock(mu);
            frames.push_back(std::move(b));
            cv.notify_all();
        };
    }
};

TEST(CameraRun, ChoosesThePresetAndDeliversBgraFrames) {
    FakeCamera c = cam("/dev/video0", "HD Webcam", "usb-HD");
    // 1280 × 720 is offered twice: YUYV at 10 frames per second and MJPG at 30. The 720p preset
    // has to take the MJPG one, so size alone does not decide.
    c.formats = {{kYUYV, {{640, 480, {30}}, {1280, 720, {10}}}}, {kMJPG, {{1280, 720, {30}}, {1920, 1080, {30}}}}};
    c.current_fourcc = kYUYV;
    c.current_width = 640;
    c.current_height = 480;
    FakeCamera plain = cam("/dev/video1", "Old Cam", "usb-Old");
    // This camera has neither 1280 × 720 nor 1920 × 1080. It is set to 320 × 240 and also offers
    // 640 × 480, so the expected 320 × 240 shows that the current format is kept, not the largest
    // taken.
    plain.formats = {{kYUYV, {{320, 240, {15}}, {640, 480, {15}}}}};
    plain.current_fourcc = kYUYV;
    plain.current_width = 320;
    plain.current_height = 240;
    auto fake = std::make_shared<FakeIo>();
    fake->add(c);
    fake->add(plain);
    platform::v4l2::ScopedIo use(fake);

    struct Case {
        const char* camera;
        bool prefer_720p;
        Mode mode;
    } cases[] = {
        {"HD Webcam", true, Mode{kMJPG, 1280, 720, 30}},
        {"HD Webcam", false, Mode{kMJPG, 1920, 1080, 30}},  // "High" (as for an iPhone or iPad)
        {"Old Cam", true, Mode{kYUYV, 320, 240, 15}},       // neither preset: its own format
    };
    for (const auto& cs : cases) {
        auto found = find_camera(std::string(cs.camera));
        ASSERT_TRUE(found);
        // Declared before `run`, so it is destroyed after it: the callback never points at a dead
        // object, even when an assertion leaves the loop early.
        Got got;
        auto run = Camera::run(*found, cs.prefer_720p ? got.push() : capture::camera::FramePush{}, cs.prefer_720p);
        ASSERT_TRUE(run) << run.error().joined();
        EXPECT_EQ(run->mode(), cs.mode) << cs.camera << " " << cs.prefer_720p;
        EXPECT_EQ(run->name(), cs.camera);
        // Only the "Old Cam" row gets here. The other row with a callback runs in MJPG, and the
        // row without the preset has an empty callback; for those the mode and name are the whole
        // check.
        if (cs.prefer_720p && cs.mode.fourcc == kYUYV) {
            std::unique_lock lock(got.mu);
            // The predicate is tested before the first sleep, so a frame that came before the lock
            // was taken is not missed. The 10 seconds are just the bound for a failure.
            ASSERT_TRUE(got.cv.wait_for(lock, 10s, [&] { return !got.frames.empty(); }));
            EXPECT_EQ(got.frames[0].format(), platform::kBGRA);
            EXPECT_EQ(got.frames[0].width(), cs.mode.width);
        }
    }
}

TEST(CameraRun, MessagesOfEachFailingStep) {
    struct Case {
        // A plain function pointer is enough since the lambdas capture nothing. Each one breaks a
        // single step, in the order open, format, buffers, stream start.
        void (*set)(FakeCamera&);
        const char* message;
    } cases[] = {{[](FakeCamera& c) { c.refuse_open = true; }, "camera Desk Camera: Device or resource busy"},
                 {[](FakeCamera& c) { c.refuse_format = true; }, "cannot use camera Desk Camera"},
                 {[](FakeCamera& c) { c.refuse_buffers = true; }, "cannot add camera output"},
                 {[](FakeCamera& c) { c.refuse_streamon = true; }, "camera Desk Camera failed to start"}};
    for (const auto& cs : cases) {
        auto fake = std::make_shared<FakeIo>();
        fake->add(cam("/dev/video0", "Desk Camera", "usb-Desk"));
        platform::v4l2::ScopedIo use(fake);
        auto found = find_camera(std::nullopt);
        ASSERT_TRUE(found);
        // The lookup above saw a working camera. The broken one then takes its place at the same
        // node, so the error can come only from Camera::run on a device that was found earlier.
        FakeCamera broken = cam("/dev/video0", "Desk Camera", "usb-Desk");
        cs.set(broken);
        fake->unplug("/dev/video0");
        fake->add(broken);
        auto run = Camera::run(*found, {}, true);
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error().message(), cs.message);
    }
    auto ios = Camera::start_ios("00008030-001A", nullptr);
    ASSERT_FALSE(ios);
    EXPECT_EQ(ios.error().message(), "the phone or tablet is no longer connected");
}

}  // namespace
