// The movie writer's pacing, stall and settings rules over a scripted backend.
#include <gtest/gtest.h>

#include <fstream>

#include "media/writer.h"
#include "media_tools.h"

namespace {

namespace fs = std::filesystem;
using media::writer::Backend;
using media::writer::Codec;
using media::writer::MovieWriter;
using media::writer::WriterConfig;

// Both directions of the conversation with the backend: a test sets the flags before the writer
// reads them, and the backend fills in the rest. It lives in the fixture, so the record can still
// be read after finish() has consumed the writer.
struct Script {
    bool video_ready = true;
    bool audio_ready = true;
    bool accept_settings = true;
    bool complete = true;
    // What the writer did.
    std::vector<media::writer::VideoSettings> applied, added;
    std::vector<int64_t> frame_ticks;
    std::vector<std::pair<int64_t, std::size_t>> audio;  // start (48 kHz), frames
    bool quicktime = false;
    bool audio_finished = false, video_finished = false;
    int64_t end_ticks = -1;
};

// Holds the script by reference, so the script must outlive the writer that owns this backend. In
// the tests it does: the script is a fixture member and the writers are locals of the test body.
class ScriptedBackend final : public Backend {
public:
    explicit ScriptedBackend(Script& s) : s_(s) {}
    bool can_apply(const media::writer::VideoSettings& v) override {
        s_.applied.push_back(v);
        return s_.accept_settings;
    }
    bool add_video(const media::writer::VideoSettings& v) override {
        s_.added.push_back(v);
        // The pool is built from the settings that were finally accepted, so its buffers have the
        // movie's size. Until then pool() returns a default-constructed one.
        pool_ = *util::make_pool(v.width, v.height, platform::kBGRA);
        return true;
    }
    bool add_audio(const media::writer::AudioSettings&) override { return true; }
    bool start_writing() override { return true; }
    platform::PixelBufferPool pool() override { return pool_; }
    bool video_ready() override { return s_.video_ready; }
    bool audio_ready() override { return s_.audio_ready; }
    bool append_video(const platform::PixelBuffer&, platform::MediaTime t) override {
        // Just the tick value is kept, not the timescale, so expectations on frame_ticks and
        // end_ticks are in the writer's own ticks.
        s_.frame_ticks.push_back(t.value);
        return true;
    }
    bool append_audio(const platform::SampleBuffer& b) override {
        s_.audio.emplace_back(b.pts.value, b.samples);
        return true;
    }
    void mark_video_finished() override { s_.video_finished = true; }
    void mark_audio_finished() override { s_.audio_finished = true; }
    void end_session(platform::MediaTime t) override { s_.end_ticks = t.value; }
    void finish_writing(std::function<void()> done) override {
        // The status is set before the callback runs, so code that asks for status() from within
        // done() sees the final state. The callback comes synchronously, on the caller's thread.
        status_ = s_.complete ? Status::Completed : Status::Failed;
        done();
    }
    Status status() override { return status_; }
    std::optional<std::string> error() override {
        if (status_ == Status::Failed) return "disk on fire";
        return std::nullopt;
    }

private:
    Script& s_;
    platform::PixelBufferPool pool_;
    Status status_ = Status::Writing;
};

class WriterRules : public ::testing::Test {
protected:
    void SetUp() override { dir_ = mediatest::temp_dir("rules"); }
    void TearDown() override { fs::remove_all(dir_); }

    // Passes create() a factory that returns the scripted backend and notes which container was
    // asked for. The factory ignores the path, so no movie is encoded; what create() itself does
    // to an existing file still happens on disk.
    util::Result<MovieWriter> make(const fs::path& path, const WriterConfig& cfg) {
        return MovieWriter::create(path, cfg, [this](const fs::path&, bool qt) -> util::Result<std::unique_ptr<Backend>> {
            script_.quicktime = qt;
            return std::unique_ptr<Backend>(new ScriptedBackend(script_));
        });
    }
    static WriterConfig config(uint32_t fps, bool audio) {
        WriterConfig c;
        c.width = 32;
        c.height = 16;
        c.fps = fps;
        c.bitrate = 1000000;
        c.audio = audio;
        return c;
    }
    fs::path dir_;
    Script script_;
};

TEST_F(WriterRules, ContainerFollowsTheExtension) {
    // The match is case-sensitive: "a.MOV" is not taken as QuickTime, and neither is a name
    // without an extension.
    const std::pair<const char*, bool> cases[] = {
        {"a.mov", true}, {"a.MOV", false}, {"a.mp4", false}, {"a.m4v", false}, {"noext", false}};
    for (const auto& [name, qt] : cases) {
        ASSERT_TRUE(make(dir_ / name, config(30, false)));
        EXPECT_EQ(script_.quicktime, qt) << name;
    }
}

TEST_F(WriterRules, AnUndeletableFileIsNotReplaced) {
    // A directory with something in it cannot be removed by a plain remove, which makes the
    // replacement fail. The check for "inside" at the end catches a recursive delete.
    fs::create_directories(dir_ / "busy.mp4" / "inside");
    auto w = make(dir_ / "busy.mp4", config(30, false));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), "replacing " + (dir_ / "busy.mp4").string());
    EXPECT_TRUE(fs::exists(dir_ / "busy.mp4" / "inside"));
}

TEST_F(WriterRules, RefusedQualityFallsBackToTheBitrate) {
    auto cfg = config(30, false);
    cfg.quality = 0.85;
    script_.accept_settings = false;
    ASSERT_TRUE(make(dir_ / "q.mp4", cfg));
    // The quality settings are offered once through can_apply. After the refusal, the input is
    // added with the quality left out and the average bitrate in its place, without a second
    // question to the backend.
    ASSERT_EQ(script_.applied.size(), 1u);
    EXPECT_EQ(script_.applied[0].compression->quality, 0.85);
    ASSERT_EQ(script_.added.size(), 1u);
    EXPECT_FALSE(script_.added[0].compression->quality);
    EXPECT_EQ(script_.added[0].compression->average_bitrate, 1000000u);
    EXPECT_EQ(script_.added[0].compression->max_keyframe_interval, 60u);

    // These settings are computed before the codec changes, so despite the variable's name they
    // are the H.264 ones and have a compression part. After the change to ProRes that part is
    // absent.
    auto prores = media::writer::video_settings(cfg, true);
    cfg.codec = Codec::Prores;
    EXPECT_FALSE(media::writer::video_settings(cfg, true).compression);
    EXPECT_EQ(prores.compression->profile_level, "H264_High_AutoLevel");
    EXPECT_EQ(prores.color.transfer, "IEC_sRGB");
}

TEST_F(WriterRules, FrameTimesAndTheSessionEnd) {
    for (uint32_t fps : {60u, 7u}) {
        // frame_ticks grows with each push, so without this reset the second round would read the
        // ticks of the first.
        script_ = {};
        auto w = make(dir_ / "t.mp4", config(fps, false));
        ASSERT_TRUE(w);
        const uint64_t n = fps == 60 ? 120 : 3;
        for (uint64_t i = 0; i < n; ++i) ASSERT_TRUE(w->push_frame(*w->buffer()));
        ASSERT_TRUE(std::move(*w).finish());
        // With 60000 ticks to the second, a frame lasts 1000 ticks at 60 fps and 60000 / 7 =
        // 8571.4, cut to 8571, at 7 fps. The session end is a multiple of the cut value: three
        // frames end at 25713, not at 25714.
        const int64_t tick = fps == 60 ? 1000 : 8571;
        EXPECT_EQ(script_.frame_ticks[1], tick);
        EXPECT_EQ(script_.end_ticks, int64_t(n) * tick);  // 120 frames at 60 fps end at 2 s
        EXPECT_TRUE(script_.video_finished);
    }
}

TEST_F(WriterRules, SoundtrackRunsOneSecondAheadInChunks) {
    auto w = make(dir_ / "a.mp4", config(30, true));
    ASSERT_TRUE(w);
    w->set_audio(std::make_shared<const media::writer::StereoFrames>(5 * 48000));
    ASSERT_TRUE(w->push_frame(*w->buffer()));
    // One frame is enough to send a full second of sound: ten chunks of 4800 frames, a tenth of a
    // second each. Chunk 3 therefore starts at 3 * 4800 = 14400.
    EXPECT_EQ(w->audio_pos(), 48000u);
    ASSERT_EQ(script_.audio.size(), 10u);
    EXPECT_EQ(script_.audio[3], std::make_pair(int64_t(14400), std::size_t(4800)));
    ASSERT_TRUE(std::move(*w).finish());
    // finish() appends what is left of the five seconds although the single frame lasts a
    // thirtieth of a second; the chunks themselves are not trimmed to the video.
    EXPECT_EQ(script_.audio.back().first + int64_t(script_.audio.back().second), 5 * 48000);
    EXPECT_TRUE(script_.audio_finished);
}

TEST_F(WriterRules, WithoutASoundtrackTheAudioInputIsJustClosed) {
    auto w = make(dir_ / "a.mp4", config(30, true));
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->push_frame(*w->buffer()));
    ASSERT_TRUE(std::move(*w).finish());
    EXPECT_TRUE(script_.audio.empty());
    EXPECT_TRUE(script_.audio_finished);
}

TEST_F(WriterRules, AVideoInputThatNeverBecomesReadyStalls) {
    // The audio input stays ready, so sound keeps flowing while the frame waits. That is why the
    // message counts 3 s of the ten-second soundtrack and no video frames.
    script_.video_ready = false;
    auto w = make(dir_ / "s.mp4", config(30, true));
    ASSERT_TRUE(w);
    w->set_audio(std::make_shared<const media::writer::StereoFrames>(10 * 48000));
    w->set_poll_interval(std::chrono::microseconds(1));
    auto st = w->push_frame(*w->buffer());
    ASSERT_FALSE(st);
    // While the video waits, the soundtrack may run three seconds ahead.
    EXPECT_EQ(st.error().message(), "encoder stalled waiting for video (video frames 0, audio 3 s)");
}

TEST_F(WriterRules, AnAudioInputThatNeverBecomesReadyStallsAtFinish) {
    script_.audio_ready = false;
    auto w = make(dir_ / "s.mp4", config(30, true));
    ASSERT_TRUE(w);
    w->set_audio(std::make_shared<const media::writer::StereoFrames>(480));
    w->set_poll_interval(std::chrono::microseconds(1));
    // The push succeeds although the 480 frames of sound cannot be delivered; a blocked audio
    // input becomes an error in finish(), which has to drain the soundtrack.
    ASSERT_TRUE(w->push_frame(*w->buffer()));
    auto st = std::move(*w).finish();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "encoder stalled waiting for audio (video frames 1, audio 0 s)");
}

TEST_F(WriterRules, AFailedFinishIsReported) {
    script_.complete = false;
    auto w = make(dir_ / "f.mp4", config(30, false));
    ASSERT_TRUE(w);
    auto st = std::move(*w).finish();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "writing failed: disk on fire");
}

}  // namespace
