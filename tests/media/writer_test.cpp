/*
 * Encodes real movies, then reads them back with a stream probe and with the project's own video
 * and audio readers. Each frame is painted with its index, so the order can be checked even after
 * lossy coding. The tests share one directory that lasts for the whole suite, so each must use
 * file names of its own.
 */
#include "media/writer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "media/audio.h"
#include "media/audiocheck.h"
#include "media/reader.h"
#include "media_tools.h"

namespace {

using media::writer::Codec;
namespace fs = std::filesystem;

class MovieRoundTrip : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = new fs::path(mediatest::temp_dir("writer")); }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete dir_;
    }
    // A pointer, so the directory is made when the suite starts and not during static
    // initialisation. TearDownTestSuite removes the files first and then frees the path.
    static fs::path* dir_;
};
fs::path* MovieRoundTrip::dir_ = nullptr;

TEST_F(MovieRoundTrip, TwoSecondsAtSixtyWithSoundInEachCodec) {
    struct Case {
        Codec codec;
        const char* file;
        const char* codec_name;
        const char* profile;
    };
    const Case cases[] = {
        {Codec::H264, "h264.mp4", "h264", "High"},
        {Codec::Hevc, "hevc.mp4", "hevc", "Main"},
        {Codec::Prores, "prores.mov", "prores", "4444"},
    };
    // 96000 sound frames at 48 kHz last two seconds, the same as 120 video frames at 60 fps, so
    // neither track is cut.
    auto tone = std::make_shared<const std::vector<std::array<float, 2>>>(mediatest::sine(1000, 0.1, 96000));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto path = *dir_ / c.file;
        auto st = mediatest::write_movie(path, c.codec, 320, 240, 60, 120, tone);
        ASSERT_TRUE(st) << st.error().joined();

        auto streams = mediatest::probe_streams(path);
        ASSERT_EQ(streams.size(), 2u);
        auto& v = streams[0];
        EXPECT_EQ(v["codec_type"], "video");
        EXPECT_EQ(v["codec_name"], c.codec_name);
        EXPECT_EQ(v["profile"], c.profile);
        // The track keeps the writer's 60000 ticks per second, in which a frame at 60 fps is a
        // whole 1000 ticks and its time has no rounding error.
        EXPECT_EQ(v["time_base"], "1/60000");
        EXPECT_EQ(v["nb_frames"], "120");
        EXPECT_EQ(v["color_primaries"], "bt709");
        EXPECT_EQ(v["color_transfer"], "iec61966-2-1");
        EXPECT_EQ(v["color_space"], "bt709");
        if (c.codec == Codec::Hevc) {
            EXPECT_EQ(v["codec_tag_string"], "hvc1");
        }
        auto& a = streams[1];
        EXPECT_EQ(a["codec_type"], "audio");
        EXPECT_EQ(a["codec_name"], "aac");
        EXPECT_EQ(a["sample_rate"], "48000");
        EXPECT_EQ(a["channels"], "2");

        auto reader = media::VideoReader::open(path);
        ASSERT_TRUE(reader) << reader.error().joined();
        EXPECT_EQ(reader->width, 320u);
        EXPECT_EQ(reader->height, 240u);
        EXPECT_NEAR(reader->fps, 60.0, 1e-6);
        EXPECT_NEAR(reader->duration_ms, 2000.0, 1.0);
        int n = 0;
        while (auto f = reader->next_frame()) {
            EXPECT_NEAR(f->time_ms, n * 1000.0 / 60.0, 0.01);
            EXPECT_EQ(f->with_bgra(mediatest::painted_index), n);
            ++n;
        }
        // The loop also ends when the reader stops early or delivers nothing, and then its checks
        // would pass; the count rules that out.
        EXPECT_EQ(n, 120);

        auto sound = media::read_audio(path, 0);
        ASSERT_TRUE(sound) << sound.error().joined();
        // AAC codes sound in packets of 1024 samples, so the decoded length may differ from the
        // input by up to one packet.
        EXPECT_NEAR(double(sound->size()), 96000.0, 1024.0);
        auto report = audiocheck::analyze(*sound, 1000);
        // A sine of amplitude 0.1 has an RMS of 0.1 / sqrt(2) = 0.0707, which is -23.0 dB.
        EXPECT_NEAR(report.tone_db, -23.0f, 0.05f);
        EXPECT_GE(report.tone_seconds, 1.9);
    }
}

TEST_F(MovieRoundTrip, ProresDoesNotGoIntoMp4) {
    media::writer::WriterConfig cfg;
    cfg.width = 320;
    cfg.height = 240;
    cfg.codec = Codec::Prores;
    // The refusal comes out of create() itself, when the video input is added, so a caller learns
    // of it before making any frame.
    auto w = media::writer::MovieWriter::create(*dir_ / "prores.mp4", cfg);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), "cannot add video input (320x240 Prores)");
}

TEST_F(MovieRoundTrip, SoundtrackIsCutAtTheVideosEndOrEndsEarly) {
    struct Case {
        const char* file;
        std::size_t audio_frames;
        double audio_seconds;
    };
    // The video lasts 30 frames at 30 fps, one second. Three seconds of sound are cut to 1.0 s,
    // while 24000 frames stay at their own 0.5 s and are not padded.
    const Case cases[] = {{"long.mp4", 3 * 48000, 1.0}, {"short.mp4", 24000, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto path = *dir_ / c.file;
        auto tone = std::make_shared<const std::vector<std::array<float, 2>>>(mediatest::sine(440, 0.5, c.audio_frames));
        ASSERT_TRUE(mediatest::write_movie(path, Codec::H264, 160, 120, 30, 30, tone));
        auto streams = mediatest::probe_streams(path);
        ASSERT_EQ(streams.size(), 2u);
        // The margin of 0.03 s leaves room for one AAC packet, 1024 / 48000 = 0.021 s.
        EXPECT_NEAR(std::stod(streams[1]["duration"]), c.audio_seconds, 0.03);
        EXPECT_NEAR(std::stod(streams[0]["duration"]), 1.0, 0.001);
    }
}

TEST_F(MovieRoundTrip, VideoOnlyWhenAudioIsOffOrAbsent) {
    const auto path = *dir_ / "silent.mp4";
    ASSERT_TRUE(mediatest::write_movie(path, Codec::H264, 160, 120, 30, 10, nullptr));
    EXPECT_EQ(mediatest::probe_streams(path).size(), 1u);
    // A movie without sound is not an error for audio_track_count: the result holds a value, and
    // that value is zero.
    auto count = media::audio_track_count(path);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 0u);
}

TEST_F(MovieRoundTrip, ReplacesAnExistingFile) {
    // The stream below lives in its own block, so it is flushed and closed before the writer
    // replaces the file.
    const auto path = *dir_ / "again.mov";
    { std::ofstream(path) << "old"; }
    ASSERT_TRUE(mediatest::write_movie(path, Codec::H264, 160, 120, 30, 5, nullptr));
    EXPECT_GT(fs::file_size(path), 3u);
    EXPECT_EQ(mediatest::probe_streams(path).at(0)["nb_frames"], "5");
}

}  // namespace

namespace {

// Frames still waiting for the encoder when a writer is dropped (an export
// that is cancelled) are let go: nothing hangs, and a new writer can take
// the same path at once.
TEST_F(MovieRoundTrip, ADroppedWriterLetsItsQueuedFramesGo) {
    const auto path = *dir_ / "dropped.mp4";
    media::writer::WriterConfig cfg;
    cfg.bitrate = 1280 * 720 * 30;
    cfg.quality = 0.9;
    cfg.width = 1280;
    cfg.height = 720;
    cfg.fps = 30;
    cfg.codec = Codec::H264;
    const auto start = std::chrono::steady_clock::now();
    {
        auto writer = media::writer::MovieWriter::create(path, cfg);
        ASSERT_TRUE(writer) << writer.error().joined();
        // The frames are pushed without a finish(), and the end of the block destroys the writer
        // while some may still be queued. A destructor that waited for the encoder in vain would
        // show up in the time limit below.
        for (uint64_t i = 0; i < 12; ++i) {
            auto buf = writer->buffer();
            ASSERT_TRUE(buf) << buf.error().joined();
            mediatest::paint(*buf, i);
            ASSERT_TRUE(writer->push_frame(*buf));
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // Uses the same path with another size and frame count, so a leftover of the dropped movie
    // could not pass for the new one.
    auto again = mediatest::write_movie(path, Codec::H264, 320, 240, 30, 30, nullptr);
    ASSERT_TRUE(again) << again.error().joined();
    EXPECT_EQ(mediatest::probe_streams(path).at(0)["nb_frames"], "30");
}

}  // namespace
