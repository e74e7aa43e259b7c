/*
 * Checks video and audio reading against media whose right answers are known beforehand. The video
 * tests share one movie, written once, whose frames carry their index as grey levels; reading a
 * frame at some time and decoding its index shows which frame was picked, and the seek counter
 * shows how it was reached. The audio tests build files with ffmpeg, some with holes in their
 * timestamps, and compare lengths, silence and tone. Damaged and missing files are tried on both
 * sides.
 */
#include "media/reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>

#include "media/audio.h"
#include "media/audiocheck.h"
#include "media_tools.h"

namespace {

namespace fs = std::filesystem;
using media::writer::Codec;

// A 6 s, 30 fps movie (frames every 33.3 ms, last at 5966.7 ms) whose frames show their index.
class FrameAccess : public ::testing::Test {
protected:
    // Runs once for the whole suite. dir_ has to be set first because movie() dereferences it. The
    // painted index is unique up to 32 * 32 = 1024 frames, so 180 frames stay distinct.
    static void SetUpTestSuite() {
        dir_ = new fs::path(mediatest::temp_dir("reader"));
        ASSERT_TRUE(mediatest::write_movie(movie(), Codec::H264, 160, 120, 30, 180, nullptr));
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete dir_;
    }
    static fs::path movie() { return *dir_ / "thirty.mp4"; }
    // Each call opens the movie anew, so a test starts with its own reader position and seek
    // count.
    static media::FrameSource source() {
        auto r = media::VideoReader::open(movie());
        EXPECT_TRUE(r);
        return media::FrameSource(std::move(*r));
    }
    // No frame becomes -1, which keeps it apart from frame 0.
    static long index(const std::optional<media::Frame>& f) { return f ? f->with_bgra(mediatest::painted_index) : -1; }
    static fs::path* dir_;
};
fs::path* FrameAccess::dir_ = nullptr;

TEST_F(FrameAccess, OpenReadsTheTrack) {
    auto r = media::VideoReader::open(movie());
    ASSERT_TRUE(r) << r.error().joined();
    EXPECT_EQ(r->width, 160u);
    EXPECT_EQ(r->height, 120u);
    EXPECT_NEAR(r->fps, 30.0, 1e-9);
    EXPECT_NEAR(r->duration_ms, 6000.0, 1.0);
    EXPECT_NEAR(r->start_ms, 0.0, 1e-9);
}

TEST_F(FrameAccess, AFrameIsShownFromHalfAFrameBeforeItsTime) {
    struct Case {
        double t;
        long frame;
    };
    // Frame 30 is due at 1000 ms and frames are 33.33 ms apart, so it takes over at 983.33 and
    // gives way at 1016.67. The times sit just on either side of those two limits.
    const Case cases[] = {{0, 0}, {983.2, 29}, {983.4, 30}, {1000, 30}, {1016.6, 30}, {1016.7, 31}};
    for (const auto& c : cases) {
        auto s = source();  // each from a fresh source: after a seek
        EXPECT_EQ(index(s.frame_at(c.t)), c.frame) << c.t;
    }
    auto s = source();  // and the same answers playing forward
    for (const auto& c : cases) EXPECT_EQ(index(s.frame_at(c.t)), c.frame) << "forward " << c.t;
    EXPECT_EQ(s.reader.seek_count(), 2u);  // the open, and the first request
}

TEST_F(FrameAccess, SeeksOnlyBackwardOrBeyondOneAndAHalfSeconds) {
    struct Case {
        double from, to;
        long frame;
        bool seeks;
    };
    // Frame numbers are time * 30 / 1000, so 3500 gives 105. That step is exactly 1.5 s and must
    // still read forward, while 5000 is 3 s away and seeks. 1990 lies before 2000 but after
    // 1983.3, where frame 60 begins to show, so the frame at hand serves without a seek.
    const Case cases[] = {
        {2000, 2100, 63, false}, {2000, 3500, 105, false}, {2000, 5000, 150, true},
        {2000, 1000, 30, true},  {2000, 1990, 60, false},
    };
    for (const auto& c : cases) {
        auto s = source();
        EXPECT_EQ(index(s.frame_at(c.from)), 60);
        // Taken after the first request, so the seeks of opening and of reaching 2000 ms do not
        // count.
        const auto base = s.reader.seek_count();
        EXPECT_EQ(index(s.frame_at(c.to)), c.frame) << c.to;
        EXPECT_EQ(s.reader.seek_count(), base + (c.seeks ? 1 : 0)) << c.to;
    }
}

TEST_F(FrameAccess, TimesAfterTheEnd) {
    const double last = 179 * 1000.0 / 30.0;
    auto s = source();
    EXPECT_EQ(index(s.frame_at(last)), 179);
    // Playing forward, the last frame still answers one second after its time; two seconds after
    // it there is none.
    EXPECT_EQ(index(s.frame_at(last + 1000)), 179);
    EXPECT_FALSE(s.frame_at(last + 2000));
    EXPECT_FALSE(s.frame_at(last + 2100));
    auto jump = source();
    EXPECT_EQ(index(jump.frame_at(0)), 0);
    // The same time gave frame 179 above. From 0 it is more than 1.5 s ahead, so the reader seeks
    // and finds nothing there to show.
    EXPECT_FALSE(jump.frame_at(last + 1000));  // seeks past the end
}

TEST_F(FrameAccess, PrefetchHandsOverOnePairPerTimeInOrder) {
    // Unsorted on purpose of the check: results must follow the request order even when a time
    // goes backward. 99999 lies past the end and must still yield an item, one without a frame, so
    // that indexes stay aligned.
    std::vector<double> times = {0, 1000, 1033.3, 500, 99999};
    auto p = media::Prefetch::spawn(movie(), times);
    ASSERT_TRUE(p);
    const long want[] = {0, 30, 31, 15, -1};
    for (std::size_t i = 0; i < times.size(); ++i) {
        auto item = p->recv();
        ASSERT_TRUE(item);
        EXPECT_EQ(item->first, i);
        EXPECT_EQ(index(item->second), want[i]);
    }
    // After one item per time, recv returns empty to mark the end.
    EXPECT_FALSE(p->recv());
}

// Takes one of 150 results and lets the scope destroy the rest while requests are outstanding. The
// clock starts before spawn, so the 2 s limit covers opening, the first frame and the shutdown.
TEST_F(FrameAccess, DroppingAPrefetchEarlyDoesNotBlock) {
    std::vector<double> times(150);
    for (std::size_t i = 0; i < times.size(); ++i) times[i] = double(i) * 33.3;
    const auto start = std::chrono::steady_clock::now();
    {
        auto p = media::Prefetch::spawn(movie(), times);
        ASSERT_TRUE(p);
        ASSERT_TRUE(p->recv());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(FrameAccess, OpenErrors) {
    auto missing = media::VideoReader::open(*dir_ / "nope.mp4");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "missing media file " + (*dir_ / "nope.mp4").string());
    // An unreadable movie is reported by spawn itself, not through a later recv.
    EXPECT_FALSE(media::Prefetch::spawn(*dir_ / "nope.mp4", {0}));

    // A valid media file with sound only, which must give a different error from a missing file.
    const auto wav = *dir_ / "tone.wav";
    auto [rc, out] = mediatest::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=0.2", wav.string()});
    ASSERT_EQ(rc, 0);
    auto novideo = media::VideoReader::open(wav);
    ASSERT_FALSE(novideo);
    EXPECT_EQ(novideo.error().message(), "no video track in " + wav.string());
}

// Damaged files: a clear error from open, or frames that simply end; never a crash or a hang.
TEST_F(FrameAccess, TruncatedAndGarbageMovies) {
    const auto whole = movie();
    const auto bytes = fs::file_size(whole);
    std::string data;
    {
        std::ifstream in(whole, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The fixed seed, with a generator whose output the C++ standard defines, gives the same
    // damage on every run.
    std::mt19937 rng(7);
    std::string noise(200000, '\0');
    for (auto& ch : noise) ch = char(rng());
    std::string scrambled = data;  // the header intact, the media replaced by noise
    for (std::size_t i = scrambled.size() / 3; i < scrambled.size(); ++i) scrambled[i] = char(rng());
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"half.mp4", data.substr(0, bytes / 2)},
        {"head.mp4", data.substr(0, 2000)},
        {"tail.mp4", data.substr(bytes / 2)},
        {"noise.mp4", noise},
        {"empty.mp4", ""},
        {"text.mp4", "this is not a movie\n"},
        {"scrambled.mp4", scrambled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = *dir_ / c.name;
        {
            // The inner scope closes the file, so all bytes are written before the reader opens
            // it.
            std::ofstream out(path, std::ios::binary);
            out << c.content;
        }
        auto r = media::VideoReader::open(path);
        // Both outcomes are accepted, because some damage leaves a file that still opens. A
        // refusal must name the path somewhere in its error chain.
        if (!r) {
            EXPECT_FALSE(r.error().message().empty());
            EXPECT_NE(r.error().joined().find(path.string()), std::string::npos);
        } else {
            media::FrameSource s(std::move(*r));
            // The frames themselves are ignored. The times cover a short forward step, jumps of
            // more than 1.5 s and a step back, so both reading on and seeking meet the damage.
            for (double t : {0.0, 1000.0, 2900.0, 5900.0, 100.0}) s.frame_at(t);
        }
        // The source movie was written without a soundtrack, so track 0 is missing even where the
        // file opens.
        auto sound = media::read_audio(path, 0);
        EXPECT_FALSE(sound);
        auto count = media::audio_track_count(path);
        if (!count) {
            EXPECT_EQ(count.error().message(), "opening media");
        }
    }
}

TEST(AudioReading, PlacingBuffersOnTheTimeline) {
    using media::StereoFrames;
    const StereoFrames ten(10, {1.0f, 1.0f});
    struct Case {
        const char* name;
        double existing;  // frames already read
        double start_ms;  // the buffer's start
        std::size_t want_size;
    };
    // At 48 frames per ms, 480 frames end at 10 ms. A start at 10.5 leaves 24 frames, which are
    // closed up; a start at 12 leaves 96, which are filled. A start at 5 overlaps, and the buffer
    // is still appended whole.
    const Case cases[] = {
        {"first buffer 0.5 s late", 0, 500, 24000 + 10},
        {"gap of 0.5 ms closes up", 480, 10.5, 480 + 10},
        {"gap of 2 ms is filled", 480, 12, 480 + 96 + 10},
        {"overlap is ignored", 480, 5, 480 + 10},
        {"before the track start", 0, -20, 10},
    };
    for (const auto& c : cases) {
        // Existing frames are 0.5, the new buffer is 1.0 and filling is 0.0, so a value tells
        // where a frame came from.
        StereoFrames out(std::size_t(c.existing), {0.5f, 0.5f});
        media::place_audio(out, c.start_ms, 0.0, ten);
        EXPECT_EQ(out.size(), c.want_size) << c.name;
        EXPECT_EQ(out.back()[0], 1.0f) << c.name;
        if (c.want_size > c.existing + 10) {
            EXPECT_EQ(out[std::size_t(c.existing)][0], 0.0f) << c.name;
        }
    }
}

// SetUp runs for each test, so every test gets a folder of its own.
class AudioFiles : public ::testing::Test {
protected:
    void SetUp() override { dir_ = mediatest::temp_dir("audio"); }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(AudioFiles, TwoTracksAndAGapFilledWithSilence) {
    // Track 0: 1000 Hz with a half-second hole in its timestamps after 0.5 s; track 1: 440 Hz mono at 44.1 kHz.
    const auto path = dir_ / "two.mkv";
    // The filter adds half a second to timestamps from 0.5 s on, stretching 1.5 s of tone over 2
    // s. Blocks of 1200 samples last 25 ms, so the hole starts exactly on a block boundary.
    auto [rc, out] = mediatest::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "sine=f=1000:sample_rate=48000:d=1.5:samples_per_frame=1200", "-f", "lavfi",
                                     "-i", "sine=f=440:sample_rate=44100:d=1", "-filter_complex",
                                     "[0:a]asetpts='PTS+gte(PTS*TB,0.5)*0.5/TB',volume=0.5,aformat=channel_layouts=stereo[g]",
                                     "-map", "[g]", "-map", "1:a", "-c:a", "pcm_f32le", path.string()});
    ASSERT_EQ(rc, 0);
    auto count = media::audio_track_count(path);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 2u);

    auto first = media::read_audio(path, 0);
    ASSERT_TRUE(first) << first.error().joined();
    EXPECT_NEAR(double(first->size()), 2.0 * 48000, 100);
    // The hole between 0.5 s and 1.0 s is silence; sound on both sides.
    double hole = 0, before = 0;
    // The hole covers frames 24000 to 48000; both loops keep 1000 frames away from its edges.
    for (std::size_t i = 25000; i < 47000; ++i) hole = std::max(hole, double(std::abs((*first)[i][0])));
    for (std::size_t i = 1000; i < 23000; ++i) before = std::max(before, double(std::abs((*first)[i][0])));
    EXPECT_EQ(hole, 0.0);
    EXPECT_GT(before, 0.03);
    EXPECT_GT(audiocheck::analyze(*first, 1000).tone_seconds, 1.3);

    auto second = media::read_audio(path, 1);
    ASSERT_TRUE(second) << second.error().joined();
    EXPECT_NEAR(double(second->size()), 48000, 100);  // resampled from 44.1 kHz
    // A mono track must come out with the same sample in both channels.
    EXPECT_EQ((*second)[20000][0], (*second)[20000][1]);
    EXPECT_GT(audiocheck::analyze(*second, 440).tone_seconds, 0.9);

    // Tracks count from 0, so 2 is the first index past the end.
    auto third = media::read_audio(path, 2);
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().message(), "no audio track 2 in " + path.string());
    auto missing = media::audio_track_count(dir_ / "none.mov");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "opening media");
    // message() gives the outer step that failed, root() the underlying cause.
    EXPECT_EQ(missing.error().root(), "missing media file " + (dir_ / "none.mov").string());
}

TEST_F(AudioFiles, StreamingGivesTheSameFramesInSmallPieces) {
    // 3 s of tone with a 2 s hole in its timestamps: the hole comes as silence
    // in pieces of at most a second, and the frames are exactly read_audio's.
    const auto path = dir_ / "holey.mkv";
    auto [rc, out] = mediatest::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "sine=f=1000:sample_rate=48000:d=3:samples_per_frame=1200", "-af",
                                     "asetpts='PTS+gte(PTS*TB,1)*2/TB'", "-c:a", "pcm_f32le", path.string()});
    ASSERT_EQ(rc, 0);
    auto whole = media::read_audio(path, 0);
    ASSERT_TRUE(whole) << whole.error().joined();
    EXPECT_NEAR(double(whole->size()), 5.0 * 48000, 100);

    media::StereoFrames streamed;
    std::size_t largest = 0;
    // The sink returns true to ask for more. Collecting the pieces allows the comparison with
    // read_audio, and the largest size shows that the 2 s hole was split.
    auto done = media::stream_audio(path, 0, [&](std::span<const std::array<float, 2>> frames) {
        largest = std::max(largest, frames.size());
        streamed.insert(streamed.end(), frames.begin(), frames.end());
        return true;
    });
    ASSERT_TRUE(done) << done.error().joined();
    EXPECT_EQ(streamed, *whole);
    EXPECT_LE(largest, 48000u);

    // A sink that has enough stops the reading without an error.
    std::size_t pieces = 0;
    // The third call returns false; a count that stays at 3 shows the sink was not called again.
    auto stopped = media::stream_audio(path, 0, [&](std::span<const std::array<float, 2>>) { return ++pieces < 3; });
    ASSERT_TRUE(stopped) << stopped.error().joined();
    EXPECT_EQ(pieces, 3u);

    auto missing = media::stream_audio(dir_ / "none.mov", 0, [](auto) { return true; });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().root(), "missing media file " + (dir_ / "none.mov").string());
}

}  // namespace
