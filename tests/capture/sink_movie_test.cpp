// The movie sink over the real FFmpeg backend: what ffprobe and ffmpeg read
// back from a recorded movie (codec, tracks, timing of sound against video).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "capture/mixer_convert.h"
#include "capture/writer.h"
#include "media/media_tools.h"
#include "platform/clock.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using capture::writer::Sink;
using capture::writer::SinkOptions;
using capture::writer::VideoConfig;

// A '420v' frame: white on flash frames, dark otherwise.
platform::PixelBuffer frame(const platform::PixelBufferPool& pool, bool flash) {
    auto b = *pool.buffer();
    for (std::size_t p = 0; p < b.plane_count(); ++p) {
        const auto& pl = b.plane(p);
        std::memset(pl.data, p == 0 ? (flash ? 235 : 16) : 128, pl.stride * pl.height);
    }
    return b;
}

// 10 ms of sound from `first`: a 1 kHz beep in the first 480 samples of every second.
platform::SampleBuffer chunk(int64_t first, double at) {
    std::vector<float> s;
    for (int64_t i = first; i < first + 480; ++i) {
        const int64_t q = i % 48000;
        const float v = q < 480 ? float(0.5 * std::sin(2 * std::numbers::pi * 1000 * double(q) / 48000)) : 0.0f;
        s.push_back(v);
        s.push_back(v);
    }
    auto fmt = std::make_shared<const platform::AudioFormat>(platform::stereo_float_format(48000));
    return *capture::mixer::pcm_buffer(fmt, std::move(s), platform::host_time(at));
}

// Decoded mono samples of an audio stream at 48 kHz.
std::vector<float> decode_audio(const fs::path& file, int stream) {
    auto [rc, out] = mediatest::run({"ffmpeg", "-v", "error", "-i", file.string(), "-map",
                                     fmt::format("0:a:{}", stream), "-f", "f32le", "-ac", "1", "-ar", "48000", "-"});
    std::vector<float> v(out.size() / 4);
    if (rc == 0) std::memcpy(v.data(), out.data(), v.size() * 4);
    return v;
}

TEST(SinkMovie, RecordsH264WithSystemAndMicTracksAndBeepsOnTheirFrames) {
    test_support::TempDir dir;
    const fs::path path = dir.path() / "screen.mov";
    VideoConfig c;
    c.width = 320;
    c.height = 240;
    c.fps = 30;
    c.bitrate = 2000000;
    SinkOptions o;
    o.system = true;
    o.mic = true;
    auto sink = Sink::create(path, c, std::move(o));
    ASSERT_TRUE(sink) << sink.error().joined();
    auto pool = *util::make_pool(320, 240, platform::k420v);

    // 3 s in real time (the encoder must keep up): a frame every 1/30 s
    // (white at each whole second), sound every 10 ms; the microphone delivers
    // only the second half.
    const double kStart = platform::host_seconds();
    int next_frame = 0;
    int64_t next_sample = 0;
    for (int ms = 0; ms <= 3000; ++ms) {
        const double now = kStart + ms / 1000.0;
        platform::sleep_until(now);
        for (; next_frame * 1000 / 30 <= ms; ++next_frame)
            sink->push_screen(platform::host_time(kStart + next_frame / 30.0), frame(pool, next_frame % 30 == 0));
        for (; (next_sample + 480) * 1000 / 48000 <= ms; next_sample += 480) {
            sink->push_audio(0, chunk(next_sample, kStart + double(next_sample) / 48000));
            if (next_sample >= 72000) sink->push_audio(1, chunk(next_sample, kStart + double(next_sample) / 48000));
        }
        sink->emit_until(now - 0.05);
    }
    ASSERT_TRUE(std::move(*sink).finish(kStart + 3.01)) << "finish";

    auto streams = mediatest::probe_streams(path);
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0]["codec_name"], "h264");
    EXPECT_EQ(streams[0]["width"], "320");
    EXPECT_EQ(streams[0]["height"], "240");
    EXPECT_EQ(streams[0]["color_transfer"], "bt709");
    EXPECT_EQ(streams[1]["codec_name"], "aac");
    EXPECT_EQ(streams[1]["channels"], "2");
    EXPECT_EQ(streams[2]["codec_name"], "aac");
    EXPECT_EQ(streams[2]["channels"], "1");
    EXPECT_NEAR(std::stod(streams[0]["duration"]), 91 / 30.0, 0.01);
    for (int s = 1; s <= 2; ++s) EXPECT_NEAR(std::stod(streams[s]["duration"]), 91 / 30.0, 0.03) << s;

    // Flash frames where they were pushed.
    auto [rc, gray] = mediatest::run({"ffmpeg", "-v", "error", "-i", path.string(), "-map", "0:v:0", "-vf",
                                      "scale=8:8", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    ASSERT_EQ(rc, 0);
    // Slots up to the stop, the one at the stop included.
    ASSERT_EQ(gray.size(), 91u * 64);
    for (int f = 0; f < 91; ++f)
        EXPECT_EQ(uint8_t(gray[std::size_t(f) * 64 + 27]) > 128, f % 30 == 0) << "frame " << f;

    // Each beep starts on its flash; the microphone is silent, then beeps.
    for (int s = 0; s < 2; ++s) {
        const auto pcm = decode_audio(path, s);
        ASSERT_GE(pcm.size(), 140000u) << s;
        for (int sec = 1; sec <= 2; ++sec) {
            if (s == 1 && sec == 1) {
                float peak = 0;
                for (int i = 47000; i < 50000; ++i) peak = std::max(peak, std::abs(pcm[std::size_t(i)]));
                EXPECT_LT(peak, 0.01f);
                continue;
            }
            int onset = -1;
            for (int i = sec * 48000 - 2400; i < sec * 48000 + 2400; ++i)
                if (std::abs(pcm[std::size_t(i)]) > 0.1f) {
                    onset = i;
                    break;
                }
            // The beep crosses 0.1 at its second sample: no priming delay, no shift.
            EXPECT_NEAR(onset, sec * 48000 + 2, 24) << "stream " << s << " second " << sec;
        }
    }
}

}  // namespace

namespace {

TEST(SinkMovie, FramesOfAnotherSizeAreFittedOnBlack) {
    test_support::TempDir dir;
    const fs::path path = dir.path() / "camera.mov";
    VideoConfig c;
    c.width = 320;
    c.height = 180;
    c.fps = 10;
    c.bitrate = 1000000;
    c.pixel_format = platform::kBGRA;
    auto sink = Sink::create(path, c, {});
    ASSERT_TRUE(sink) << sink.error().joined();
    auto red = *platform::PixelBuffer::create(160, 120, platform::kBGRA);  // 4:3 into 16:9
    for (uint32_t y = 0; y < 120; ++y)
        for (uint32_t x = 0; x < 160; ++x) {
            uint8_t* p = red.data() + y * red.stride() + x * 4;
            p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
        }
    const double t0 = platform::host_seconds();
    for (int k = 0; k < 10; ++k) {
        platform::sleep_until(t0 + k / 10.0);
        sink->push_screen(platform::host_time(t0 + k / 10.0), red);
        sink->emit_until(t0 + k / 10.0);
    }
    ASSERT_TRUE(std::move(*sink).finish(t0 + 0.95));
    auto [rc, rgb] = mediatest::run({"ffmpeg", "-v", "error", "-i", path.string(), "-frames:v", "1", "-f", "rawvideo",
                                     "-pix_fmt", "rgb24", "-"});
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(rgb.size(), 320u * 180 * 3);
    auto px = [&](int x, int y) { return reinterpret_cast<const uint8_t*>(rgb.data()) + (y * 320 + x) * 3; };
    EXPECT_GT(px(160, 90)[0], 200);  // red in the middle
    EXPECT_LT(px(160, 90)[1], 50);
    EXPECT_LT(px(10, 90)[0], 30);  // black bars of 40 pixels left and right
    EXPECT_LT(px(310, 90)[0], 30);
    EXPECT_GT(px(50, 90)[0], 200);
}

}  // namespace
