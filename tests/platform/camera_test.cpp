/*
 * Checks the camera code from single frames up to whole captures. Recorded frames go through a
 * Converter and are compared with ffmpeg's BGRA output of the same data, so the tolerance in
 * mean_difference decides what counts as equal. Mode choice and device listing run on descriptions
 * built from webcam(), and captures run against a FakeIo whose cameras can refuse a step or be
 * unplugged. Capture callbacks arrive while the test is waiting, so Frames gathers them under a
 * mutex and the tests wait on it. The last test uses the system's own devices and skips itself
 * when there are none.
 */
#include "platform/camera.h"

#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/camera_convert.h"
#include "platform/clock.h"
#include "platform/v4l2_fake.h"
#include "test_support/camera_frames.h"

namespace {

using namespace std::chrono_literals;
using namespace platform::camera;
using platform::v4l2::FakeCamera;
using platform::v4l2::FakeIo;

// The mean absolute difference of the B, G, R bytes of a buffer and a tightly packed BGRA reference.
double mean_difference(const platform::PixelBuffer& b, const std::vector<uint8_t>& ref) {
    // The buffer is walked by its stride, which may be wider than a row, while the reference has
    // width * 4 bytes per row and must hold all of them: 640x360 needs 921600 bytes. Alpha is left
    // out. The bytes are widened to int so that a difference can go below zero before abs.
    double sum = 0;
    for (uint32_t y = 0; y < b.height(); ++y)
        for (uint32_t x = 0; x < b.width(); ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(b.data()[y * b.stride() + x * 4 + c]) - int(ref[(std::size_t(y) * b.width() + x) * 4 + c]));
    return sum / (double(b.width()) * b.height() * 3);
}

TEST(CameraConvert, MatchesFfmpegsBgraConversion) {
    test_support::TempDir dir;
    struct Case {
        const char* format;
        uint32_t fourcc;
        bool strip;
    } cases[] = {{"yuyv422", kYUYV, false}, {"nv12", kNV12, false}, {"mjpeg", kMJPG, false}, {"mjpeg", kMJPG, true}};
    // The fourth case repeats Motion-JPEG with the Huffman tables taken out of each frame, so the
    // decoder has to supply them itself.
    for (const auto& c : cases) {
        auto frames = test_support::camera_frames(dir.path(), c.format, 640, 360, 3);
        ASSERT_EQ(frames.size(), 3u) << c.format;
        auto ref = test_support::ffmpeg_bgra(dir.path(), c.format, frames, 640, 360);
        ASSERT_EQ(ref.size(), 3u) << c.format;
        // An output size of 0 by 0 keeps the source size, as the width and height checks below
        // confirm.
        Converter conv(c.fourcc, 640, 360, 0, 0);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            auto in = c.strip ? test_support::strip_huffman_tables(frames[i]) : frames[i];
            if (c.strip) {
                // Without this check a strip that removed nothing would turn the case into a copy
                // of the one before it.
                ASSERT_LT(in.size(), frames[i].size());
            }
            // The last argument is the bytes per row: YUYV packs two bytes per pixel, so 640
            // pixels take 1280, and an NV12 luma row takes 640. Compressed data has no such rows,
            // and the scaling test passes 0 for it.
            auto out = conv.convert(in.data(), in.size(), c.fourcc == kYUYV ? 1280 : 640);
            ASSERT_TRUE(out) << c.format << ": " << out.error().joined();
            EXPECT_EQ(out->width(), 640u);
            EXPECT_EQ(out->height(), 360u);
            // One level out of 255 on average leaves room for rounding differences between two
            // converters, but not for swapped channels or a wrong colour matrix on ordinary
            // pictures.
            EXPECT_LE(mean_difference(*out, ref[i]), 1.0) << c.format << (c.strip ? " without tables" : "") << " frame " << i;
        }
    }
}

TEST(CameraConvert, ScalesInOnePassAndRefusesDamagedFrames) {
    test_support::TempDir dir;
    auto jpegs = test_support::camera_frames(dir.path(), "mjpeg", 640, 360, 1);
    ASSERT_EQ(jpegs.size(), 1u);
    Converter conv(kMJPG, 640, 360, 320, 180);
    auto small = conv.convert(jpegs[0].data(), jpegs[0].size(), 0);
    ASSERT_TRUE(small) << small.error().joined();
    EXPECT_EQ(small->width(), 320u);
    EXPECT_EQ(small->height(), 180u);

    auto cut = jpegs[0];
    // The cut frame still begins like a good JPEG, so the damage shows up only once decoding is
    // under way. The same converter has just handled a whole frame, which must not make it return
    // old pixels here.
    cut.resize(cut.size() / 3);
    EXPECT_FALSE(conv.convert(cut.data(), cut.size(), 0));
    const std::vector<uint8_t> junk(1000, 0x55);
    EXPECT_FALSE(conv.convert(junk.data(), junk.size(), 0));
    Converter yuyv(kYUYV, 640, 360, 0, 0);
    // A 640x360 YUYV frame with 1280 bytes per row needs 460800 bytes, and 1000 are given. The
    // length has to be checked before any row is read.
    EXPECT_FALSE(yuyv.convert(junk.data(), junk.size(), 1280));  // too short
}

// Which recording (0 or 1) a delivered frame shows.
std::size_t first_index(const platform::PixelBuffer& b, const std::vector<std::vector<uint8_t>>& ref) {
    // Needs two recordings in ref. A tie counts as recording 0.
    return mean_difference(b, ref[0]) <= mean_difference(b, ref[1]) ? 0 : 1;
}

// The 1280x720 size is offered at 10 fps in YUYV and 30 fps in Motion-JPEG, which makes the preset
// choice depend on the rate. The node is not set here; tests with several cameras give each its
// own.
FakeCamera webcam() {
    FakeCamera c;
    c.card = "HD Webcam";
    c.by_id = "usb-Vendor_HD_Webcam-video-index0";
    c.formats = {{kYUYV, {{640, 360, {30, 15}}, {1280, 720, {10}}}}, {kMJPG, {{1280, 720, {30}}, {1920, 1080, {30}}}}};
    return c;
}

TEST(CameraModes, PresetTable) {
    // Fills in just the formats, since the presets are chosen from those alone.
    auto info = [](std::vector<FakeCamera::Format> formats) {
        Info i;
        for (auto& f : formats) {
            PixelFormatInfo p{f.fourcc, {}};
            for (auto& s : f.sizes) {
                FrameSize fs{s.width, s.height, {}};
                for (auto r : s.fps) fs.rates.push_back(r);
                p.sizes.push_back(fs);
            }
            i.formats.push_back(p);
        }
        return i;
    };
    struct Case {
        const char* what;
        std::vector<FakeCamera::Format> formats;
        // An empty value means that the preset is not available on such a camera.
        std::optional<Mode> hd, high;
    } cases[] = {
        {"720p is faster as Motion-JPEG",
         webcam().formats,
         Mode{kMJPG, 1280, 720, 30},
         Mode{kMJPG, 1920, 1080, 30}},
        {"equal rates prefer uncompressed",
         {{kMJPG, {{1280, 720, {30}}}}, {kYUYV, {{1280, 720, {30, 5}}}}},
         Mode{kYUYV, 1280, 720, 30},
         Mode{kYUYV, 1280, 720, 30}},
        {"the largest size below 30 fps is not High",
         {{kYUYV, {{2592, 1944, {2}}, {800, 600, {30}}}}},
         std::nullopt,
         Mode{kYUYV, 800, 600, 30}},
        {"nothing reaches 30 fps", {{kYUYV, {{1280, 720, {10}}, {640, 480, {25}}}}}, Mode{kYUYV, 1280, 720, 10}, std::nullopt},
        {"no formats", {}, std::nullopt, std::nullopt},
    };
    // The two presets treat slow rates differently. With YUYV at 1280x720 and 10 fps plus 640x480
    // and 25 fps, mode_720p still returns the 10 fps mode, while mode_high returns nothing because
    // neither size reaches 30.
    for (const auto& c : cases) {
        EXPECT_EQ(mode_720p(info(c.formats)), c.hd) << c.what;
        EXPECT_EQ(mode_high(info(c.formats)), c.high) << c.what;
    }
}

TEST(CameraList, CaptureNodesByNumberWithIdsAndFormats) {
    auto fake = std::make_shared<FakeIo>();
    auto a = webcam();
    a.node = "/dev/video2";
    auto meta = webcam();
    meta.node = "/dev/video3";
    // A metadata node shares the card name and id of its camera but delivers no pictures, so it
    // must not appear in the list.
    meta.metadata = true;
    auto b = webcam();
    b.node = "/dev/video0";
    b.card = "Capture Card";
    // With no by-id name the bus address has to serve as the id.
    b.by_id.reset();
    b.bus = "pci-0000:03:00.0";
    b.formats.push_back({v4l2_fourcc('H', '2', '6', '4'), {{1920, 1080, {30}}}});  // cannot be converted
    for (auto& c : {b, a, meta}) fake->add(c);
    // The qualified name is needed: inside its own initializer, plain list would already mean the
    // new variable.
    auto list = platform::camera::list(*fake);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].node, "/dev/video0");
    EXPECT_EQ(list[0].id, "pci-0000:03:00.0");
    EXPECT_EQ(list[0].name, "Capture Card");
    EXPECT_EQ(list[0].formats.size(), 2u);
    EXPECT_EQ(list[1].id, "usb-Vendor_HD_Webcam-video-index0");
    ASSERT_EQ(list[1].formats.size(), 2u);
    EXPECT_EQ(list[1].formats[0].sizes[0].rates, (std::vector<double>{30, 15}));
    // Listing has to open nodes to query them, and each must be closed again afterwards.
    EXPECT_EQ(fake->open_count(), 0u);
}

// Collects what a capture reports. Both callbacks hold a pointer to this object, so it must
// outlive the capture; the tests declare it first so that it is destroyed last.
struct Frames {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<platform::PixelBuffer, double>> got;
    std::optional<std::string> error;
    std::chrono::milliseconds slow{0};
    OnFrame on_frame() {
        return [this](platform::PixelBuffer&& b, double t) {
            // The delay comes before the lock, so a slow consumer does not keep the waiting test
            // from looking at the results. Set slow before the capture starts, as it is read here
            // without the lock.
            if (slow.count()) std::this_thread::sleep_for(slow);
            std::lock_guard lock(mu);
            got.emplace_back(std::move(b), t);
            cv.notify_all();
        };
    }
    OnError on_error() {
        return [this](const util::Error& e) {
            std::lock_guard lock(mu);
            error = e.joined();
            cv.notify_all();
        };
    }
    bool wait(const std::function<bool()>& pred) {
        std::unique_lock lock(mu);
        // The predicate runs with mu held, so it may read got and error but must not lock mu
        // itself. The result is false if it still does not hold after 20 seconds.
        return cv.wait_for(lock, 20s, pred);
    }
};

TEST(CameraCapture, ServesRecordedFramesAsBgraWithMonotonicTimes) {
    test_support::TempDir dir;
    auto yuyv = test_support::camera_frames(dir.path(), "yuyv422", 640, 360, 2);
    ASSERT_EQ(yuyv.size(), 2u);
    auto ref = test_support::ffmpeg_bgra(dir.path(), "yuyv422", yuyv, 640, 360);
    auto fake = std::make_shared<FakeIo>();
    auto cam = webcam();
    cam.frames[kYUYV] = yuyv;
    fake->add(cam);
    Frames f;
    const double before = platform::host_seconds();
    auto c = Capture::start(fake, Request{"/dev/video0", "HD Webcam", Mode{kYUYV, 640, 360, 30}, 0, 0, {}}, f.on_frame(),
                            f.on_error());
    ASSERT_TRUE(c);
    EXPECT_EQ((*c)->mode(), (Mode{kYUYV, 640, 360, 30}));
    ASSERT_TRUE(f.wait([&] { return f.got.size() >= 2; }));
    // Ending the capture first lets the code below read the frames without the lock.
    c->reset();
    EXPECT_EQ(fake->open_count(), 0u);
    // Frame k of the device is recording k % 2; a busy machine may drop some,
    // so each delivered frame's index comes from its time.
    for (std::size_t i = 0; i < 2; ++i) {
        // Times are in seconds, so multiplying by 30 gives frame periods. If the second frame is
        // 0.1 s after the first, k is 3; when the first shows recording 0, the index is (3 + 0) %
        // 2 = 1.
        const double k = (f.got[i].second - f.got[0].second) * 30;
        EXPECT_NEAR(k, std::round(k), 1e-3);  // whole frame periods apart
        const std::size_t index = (std::size_t(std::lround(k)) + first_index(f.got[0].first, ref)) % 2;
        EXPECT_LE(mean_difference(f.got[i].first, ref[index]), 1.0) << "frame " << i;
    }
    EXPECT_GE(f.got[0].second, before);
    EXPECT_LE(f.got[0].second, platform::host_seconds());
}

TEST(CameraCapture, ASlowConsumerGetsTheNewestFrameAndLateOnesAreDropped) {
    auto fake = std::make_shared<FakeIo>();
    fake->add(webcam());
    Frames f;
    f.slow = 150ms;
    auto c = Capture::start(fake, Request{"/dev/video0", "HD Webcam", Mode{kYUYV, 640, 360, 30}, 0, 0, {}}, f.on_frame(),
                            f.on_error());
    ASSERT_TRUE(c);
    ASSERT_TRUE(f.wait([&] { return f.got.size() >= 4; }));
    // Read before the reset, which destroys the capture and its counter.
    const uint64_t dropped = (*c)->dropped();
    c->reset();
    EXPECT_GT(dropped, 0u);
    // Each frame handed on was the newest: consecutive ones are several frame periods apart.
    std::lock_guard lock(f.mu);
    // At 30 fps a period is about 33 ms, so a 150 ms consumer spans more than four of them. A
    // queue that handed over each frame in turn would give gaps of 0.033 s and fail the 0.1 s
    // limit.
    for (std::size_t i = 2; i < f.got.size(); ++i) EXPECT_GT(f.got[i].second - f.got[i - 1].second, 0.1);
}

TEST(CameraCapture, EachFailingStepAndAnUnplug) {
    // Each case switches on one refusal and names the step that must be reported for it.
    struct Case {
        void (*set)(FakeCamera&);
        Step step;
    } cases[] = {{[](FakeCamera& c) { c.refuse_open = true; }, Step::Open},
                 {[](FakeCamera& c) { c.refuse_format = true; }, Step::Format},
                 {[](FakeCamera& c) { c.refuse_buffers = true; }, Step::Buffers},
                 {[](FakeCamera& c) { c.refuse_streamon = true; }, Step::StreamOn}};
    for (const auto& cs : cases) {
        auto fake = std::make_shared<FakeIo>();
        auto cam = webcam();
        cs.set(cam);
        fake->add(cam);
        auto c = Capture::start(fake, Request{"/dev/video0", "HD Webcam", Mode{kYUYV, 640, 360, 30}, 0, 0, {}}, {}, {});
        ASSERT_FALSE(c);
        EXPECT_EQ(c.error().step, cs.step);
        // A start that fails halfway must close the device it had already opened.
        EXPECT_EQ(fake->open_count(), 0u);
    }

    auto fake = std::make_shared<FakeIo>();
    fake->add(webcam());
    Frames f;
    // No mode is requested here, and the start must still succeed.
    auto c = Capture::start(fake, Request{"/dev/video0", "HD Webcam", std::nullopt, 0, 0, {}}, f.on_frame(), f.on_error());
    ASSERT_TRUE(c);
    ASSERT_TRUE(f.wait([&] { return !f.got.empty(); }));
    fake->unplug("/dev/video0");
    ASSERT_TRUE(f.wait([&] { return f.error.has_value(); }));
    EXPECT_EQ(*f.error, "the camera HD Webcam was disconnected");
    std::size_t n;
    {
        std::lock_guard lock(f.mu);
        n = f.got.size();
    }
    // Long enough for three frames at 30 fps, so a capture that kept delivering after its error
    // would raise the count.
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard lock(f.mu);
        EXPECT_EQ(f.got.size(), n);
    }
    c->reset();
}

TEST(CameraCapture, RealCameraWhenThereIsOne) {
    auto list = platform::camera::list(*platform::v4l2::system_io());
    if (list.empty()) GTEST_SKIP() << "no camera on this machine";
    auto mode = mode_720p(list[0]);
    // If neither preset fits, mode stays empty and the capture starts without a requested one.
    if (!mode) mode = mode_high(list[0]);
    Frames f;
    auto c = Capture::start(platform::v4l2::system_io(), Request{list[0].node, list[0].name, mode, 0, 0, {}}, f.on_frame(),
                            f.on_error());
    ASSERT_TRUE(c) << c.error().detail;
    // Waiting for an error as well ends the test at once when the camera fails, instead of after
    // the full 20 seconds.
    ASSERT_TRUE(f.wait([&] { return f.got.size() >= 3 || f.error; }));
    EXPECT_FALSE(f.error);
}

}  // namespace
