// The movie sink's rules over a recording backend: slots, pauses, dropped
// slots, audio cuts, tracks and the file's life.
#include "capture/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "capture/mixer_convert.h"
#include "platform/clock.h"
#include "sink_fake.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using capture::writer::Pause;
using capture::writer::Sink;
using capture::writer::SinkOptions;
using capture::writer::Tracks;
using capture::writer::VideoConfig;

// A whole number of seconds keeps the expected timestamps exact: 100 * 60000 is 6,000,000 ticks,
// with nothing for the int64_t cast to cut off.
constexpr double kStart = 100.0;  // host seconds of the first frame

// The tag lives in one byte, so tests must keep it within 0 to 255 to tell frames apart; the
// largest one used here is 199.
platform::PixelBuffer tagged(int tag) {
    auto b = platform::PixelBuffer::create(16, 16, platform::kBGRA);
    b->data()[0] = uint8_t(tag);
    return *b;
}

// n counts sample frames, so the interleaved stereo vector holds n * 2 floats. The level is a
// constant 0.25, which makes the sum of two tones exactly 0.5 at any offset where both sound.
platform::SampleBuffer tone(double at, std::size_t n, double rate = 48000.0) {
    auto fmt = std::make_shared<const platform::AudioFormat>(platform::stereo_float_format(rate));
    return *capture::mixer::pcm_buffer(fmt, std::vector<float>(n * 2, 0.25f), platform::host_time(at));
}

// Each test drives a sink by hand: push_screen and push_audio supply input, emit_until moves the
// slots forward, and the results are read from script_. The sink's clock captures the fixture, so
// a sink must not outlive its test.
class SinkRules : public ::testing::Test {
protected:
    // The backend is bound to whatever script_ points to at this moment, so a test that wants a
    // fresh script must replace it before calling make. Creation fails if the file exists, hence
    // the distinct names in loops.
    util::Result<Sink> make(uint32_t fps, SinkOptions opts = {}, const std::string& name = "screen.mov") {
        VideoConfig c;
        c.width = 16;
        c.height = 16;
        c.fps = fps;
        c.bitrate = 1000000;
        c.pixel_format = platform::kBGRA;
        // This replaces any clock the caller put in opts; now_ is read at each call, so later
        // changes to it are seen by the sink.
        opts.clock = [this] { return now_; };
        return Sink::create(dir_.path() / name, c, std::move(opts), sinktest::factory(script_));
    }
    // Slot k's host time.
    static double slot(uint32_t fps, double k) { return kStart + k / fps; }

    test_support::TempDir dir_;
    std::shared_ptr<sinktest::Script> script_ = std::make_shared<sinktest::Script>();
    double now_ = kStart;
};

// A slot's cutoff is its own time plus half a period. At 60 fps from a 120 fps source, slot 0
// closes at 8.33 ms and frame 1 comes at 8.23 ms, so slot 0 shows frame 1. From a 30 fps source,
// slot 1 closes at 25 ms, before frame 1 at 33.2 ms, so it repeats frame 0.
TEST_F(SinkRules, EachSlotTakesTheNewestFrameByHalfAPeriodPastIt) {
    struct Case {
        uint32_t fps;
        double source_fps;
        std::vector<int> tags;  // of the first slots
    };
    const Case cases[] = {
        {60, 30, {0, 0, 1, 1, 2, 2, 3, 3}},   // a slower source repeats frames
        {60, 120, {1, 3, 5, 7, 9, 11, 13}},   // a faster one skips every second frame
        {30, 30, {0, 1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        script_ = std::make_shared<sinktest::Script>();
        auto sink = make(c.fps, {}, fmt::format("s{}-{}.mov", c.fps, c.source_fps));
        ASSERT_TRUE(sink);
        // Frames arrive on time; the clock runs 10 ms behind.
        int next = 0;
        // Half a second in 1 ms steps gives far more slots than the tag lists hold, so only the
        // leading slots are compared.
        for (double t = kStart; t < kStart + 0.5; t += 0.001) {
            now_ = t;
            // Frames after the first come 0.1 ms early, off the slots' half-period boundaries.
            auto at = [&](int j) { return kStart + j / c.source_fps - (j > 0 ? 1e-4 : 0.0); };
            for (; at(next) <= t; ++next) sink->push_screen(platform::host_time(at(next)), tagged(next));
            // The 10 ms lag is longer than the 8.33 ms half period at 60 fps, so each frame a slot
            // may take has been pushed before that slot is emitted. At 30 fps the half period is
            // 16.7 ms, but the next frame is 33.2 ms away.
            sink->emit_until(t - 0.01);
        }
        ASSERT_GE(script_->frames.size(), c.tags.size());
        for (std::size_t i = 0; i < c.tags.size(); ++i) {
            EXPECT_EQ(script_->frames[i].second, c.tags[i]) << c.fps << "/" << c.source_fps << " slot " << i;
            // Timestamps count 60000 ticks a second, so a slot lasts 1000 ticks at 60 fps and 2000
            // at 30 fps, both whole numbers.
            EXPECT_EQ(script_->frames[i].first, *sink->start() + int64_t(i) * (60000 / c.fps));
        }
    }
}

TEST_F(SinkRules, AFrameLaterThanHalfAPeriodWaitsForTheNextSlot) {
    auto sink = make(60);
    ASSERT_TRUE(sink);
    sink->push_screen(platform::host_time(slot(60, 0)), tagged(0));
    // Frame 1 is 0.6 of a period past slot 1, over the limit of 0.5, so slot 1 repeats frame 0 and
    // slot 2 is the first to show it. Both frames are pushed before anything is emitted, so
    // timestamps decide, not arrival.
    sink->push_screen(platform::host_time(slot(60, 1.6)), tagged(1));
    sink->emit_until(slot(60, 3));
    // emit_until includes a slot that falls exactly on its time, so slots 0 to 3 make four.
    ASSERT_EQ(script_->frames.size(), 4u);
    EXPECT_EQ(script_->frames[1].second, 0);
    EXPECT_EQ(script_->frames[2].second, 1);
    EXPECT_EQ(sink->ticks(), 4u);
    EXPECT_EQ(sink->written(), 4u);
}

TEST_F(SinkRules, PausedSlotsLeaveNoGapInTheMovie) {
    auto sink = make(60);
    ASSERT_TRUE(sink);
    for (int k = 0; k < 200; ++k) {
        now_ = slot(60, k);
        sink->push_screen(platform::host_time(now_), tagged(k));
        sink->emit_until(now_);
        // Slot 99 has been emitted by now, and a pause half a period later takes effect at slot
        // 100.
        if (k == 99) {
            EXPECT_TRUE(sink->pause_at(slot(60, 99.5)));
        }
        if (k == 159) {
            EXPECT_TRUE(sink->resume_at(slot(60, 159.5)));
        }
    }
    // The range is half open: 100 is the first paused slot and 160 the first one written again.
    EXPECT_EQ(sink->pauses(), (std::vector<Pause>{{100, 160}}));
    // ticks counts paused slots too, while written leaves out the 60 paused ones: 200 - 60 = 140.
    EXPECT_EQ(sink->ticks(), 200u);
    EXPECT_EQ(sink->written(), 140u);
    ASSERT_EQ(script_->frames.size(), 140u);
    EXPECT_EQ(script_->frames[99].second, 99);
    EXPECT_EQ(script_->frames[100].second, 160);
    // Slot 160 is moved back by the 60 paused slots and lands at position 100, directly after slot
    // 99.
    EXPECT_EQ(script_->frames[100].first, int64_t(kStart * 60000) + 100 * 1000);
}

TEST_F(SinkRules, PauseAndResumeApplyOnlyWhereTheyMeanSomething) {
    auto sink = make(60);
    ASSERT_TRUE(sink);
    EXPECT_FALSE(sink->pause_at(kStart));  // before the first frame
    sink->push_screen(platform::host_time(kStart), tagged(0));
    // Slots 0 to 10 are handled here, which makes 11 the earliest slot a pause can start at.
    sink->emit_until(slot(60, 10));
    EXPECT_FALSE(sink->resume_at(slot(60, 10)));  // nothing to resume
    EXPECT_TRUE(sink->pause_at(slot(60, 10)));
    EXPECT_FALSE(sink->pause_at(slot(60, 12)));  // one open pause only
    // An end of nullopt marks a pause that is still open.
    EXPECT_EQ(sink->pauses(), (std::vector<Pause>{{11, std::nullopt}}));
    // A pause asked for a slot already handled starts at the first one not handled.
    EXPECT_TRUE(sink->resume_at(slot(60, 10)));
    EXPECT_TRUE(sink->pauses().empty());  // resumed before the clock moved on: no trace
    EXPECT_TRUE(sink->pause_at(slot(60, 2)));
    EXPECT_EQ(sink->pauses(), (std::vector<Pause>{{11, std::nullopt}}));
}

TEST_F(SinkRules, ABusyEncoderLosesTheSlotsButNotTheLength) {
    auto sink = make(30);
    ASSERT_TRUE(sink);
    // One answer is used up per slot: slot 0 is written, slots 1 to 3 are lost, and slots 4 to 9
    // go through once the list has run out. That gives 7 frames, the second of them at slot 4.
    script_->video_ready_seq = {true, false, false, false};
    sink->push_screen(platform::host_time(kStart), tagged(7));
    sink->emit_until(slot(30, 9));
    // Lost slots still count as written, because this number sets the movie's length; only a pause
    // shortens it.
    EXPECT_EQ(sink->written(), 10u);
    ASSERT_EQ(script_->frames.size(), 7u);
    EXPECT_EQ(script_->frames[1].first, int64_t(kStart * 60000) + 4 * 2000);
    // finish is called on the moved sink, so the outcome is read from the shared script_
    // afterwards.
    ASSERT_TRUE(std::move(*sink).finish(slot(30, 9.5)));
    EXPECT_EQ(script_->end_ticks, int64_t(kStart * 60000) + 10 * 2000);
}

// Players end the picture with its last frame: when the encoder was behind
// at the end, finishing waits for it and puts the newest picture in the last slot.
TEST_F(SinkRules, SlotsLostAtTheEndStillEndThePictureOnTime) {
    auto sink = make(30);
    ASSERT_TRUE(sink);
    sink->push_screen(platform::host_time(kStart), tagged(7));
    // The seven true answers serve slots 0 to 6 and three false ones lose slots 7 to 9. The two
    // left over are for finish to wait through.
    script_->video_ready_seq = {true, true, true, true, true, true, true, false, false, false, false, false};
    sink->emit_until(slot(30, 6));
    sink->push_screen(platform::host_time(slot(30, 8)), tagged(8));
    sink->emit_until(slot(30, 9));
    EXPECT_EQ(sink->written(), 10u);
    ASSERT_EQ(script_->frames.size(), 7u);
    // Still busy for two more looks, then free.
    ASSERT_TRUE(std::move(*sink).finish(slot(30, 9.5)));
    ASSERT_EQ(script_->frames.size(), 8u);
    // Only the last slot, 9, is filled in, with the newest picture; slots 7 and 8 stay missing.
    EXPECT_EQ(script_->frames.back(), std::make_pair(int64_t(kStart * 60000) + 9 * 2000, 8));
    EXPECT_EQ(script_->end_ticks, int64_t(kStart * 60000) + 10 * 2000);
}

TEST_F(SinkRules, AFailedWriterStopsTheFramesAndKeepsItsError) {
    auto sink = make(30);
    ASSERT_TRUE(sink);
    sink->push_screen(platform::host_time(kStart), tagged(1));
    script_->fail_on_append = true;
    sink->emit_until(slot(30, 5));
    EXPECT_EQ(sink->error(), "disk full");
    // The slot whose append failed is counted, and no later slot is tried, so the count stays at 1
    // through the next emit_until.
    EXPECT_EQ(sink->ticks(), 1u);
    sink->emit_until(slot(30, 10));
    EXPECT_EQ(sink->ticks(), 1u);
    auto r = std::move(*sink).finish(slot(30, 10));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "writing failed: disk full");
}

// In pauses, the first number is the first paused slot and the second the first slot after the
// pause, or nullopt if it never ends. An empty kept means the whole buffer is dropped.
struct AudioCase {
    const char* what;
    std::vector<std::pair<int, std::optional<int>>> pauses;  // slots at 60 fps
    double at_slot;                                          // the buffer's start
    double slots;                                            // its length
    std::optional<std::pair<double, std::size_t>> kept;      // start (slot, after the shift) and samples
};

TEST_F(SinkRules, AudioIsCutToItsLongestUnpausedPart) {
    // One slot holds 800 samples. A buffer over slots 59 to 69 with a pause from 60 to 66 leaves
    // parts of 1 and 3 slots; the later one wins with 2400 samples and moves back 6 slots, from 66
    // to 60. A buffer that begins before the first frame is dropped whole, even though 1.5 of its
    // slots lie after it.
    const AudioCase cases[] = {
        {"no pause: unchanged", {}, 5, 2, std::pair{5.0, 1600}},
        {"straddles a pause's start", {{60, 66}}, 59, 2, std::pair{59.0, 800}},
        {"spans a short pause, later part longer", {{60, 66}}, 59, 10, std::pair{60.0, 2400}},
        {"spans a short pause, earlier part longer", {{60, 66}}, 57, 10, std::pair{57.0, 2400}},
        {"after a pause: shifted", {{60, 66}}, 70, 1, std::pair{64.0, 800}},
        {"inside an open pause", {{60, std::nullopt}}, 62, 1, std::nullopt},
        {"before the first frame", {}, -0.5, 2, std::nullopt},
    };
    for (const auto& c : cases) {
        script_ = std::make_shared<sinktest::Script>();
        SinkOptions o;
        o.system = true;
        auto sink = make(60, std::move(o), std::string("a-") + c.what + ".mov");
        ASSERT_TRUE(sink) << c.what;
        sink->push_screen(platform::host_time(kStart), tagged(0));
        for (const auto& [from, to] : c.pauses) {
            // Slots must be handled up to just before the boundary, so that a request half a slot
            // earlier lands exactly on the slot the case names.
            sink->emit_until(slot(60, from - 1));
            ASSERT_TRUE(sink->pause_at(slot(60, from - 0.5)));
            if (to) {
                sink->emit_until(slot(60, *to - 1));
                ASSERT_TRUE(sink->resume_at(slot(60, *to - 0.5)));
            }
        }
        sink->push_audio(0, tone(slot(60, c.at_slot), std::size_t(std::lround(c.slots / 60 * 48000))));
        const auto& got = script_->audio[0];
        if (!c.kept) {
            EXPECT_TRUE(got.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << c.what;
        // The tolerance of 1 microsecond is far below one sample, about 20.8 microseconds, so a
        // cut that is off by one sample fails.
        EXPECT_NEAR(got[0].pts.seconds(), slot(60, c.kept->first), 1e-6) << c.what;
        EXPECT_EQ(got[0].samples, c.kept->second) << c.what;
    }
}

TEST_F(SinkRules, TracksFollowTheSourcesAndTheLayout) {
    struct Case {
        bool system, mic;
        Tracks tracks;
        std::vector<std::pair<uint32_t, uint64_t>> inputs;  // channels, bit rate
        bool mixer;
    };
    // Inputs come in the order mix, system, microphone. A mixer exists only when both sources are
    // on and the layout asks for a mix; with a single source, MixOnly gives that source's own
    // track.
    const Case cases[] = {
        {true, true, Tracks::Sources, {{2, 256000}, {1, 128000}}, false},
        {true, true, Tracks::MixAndSources, {{2, 256000}, {2, 256000}, {1, 128000}}, true},
        {true, true, Tracks::MixOnly, {{2, 256000}}, true},
        {true, false, Tracks::MixOnly, {{2, 256000}}, false},
        {false, true, Tracks::MixAndSources, {{1, 128000}}, false},
        {false, false, Tracks::MixAndSources, {}, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        script_ = std::make_shared<sinktest::Script>();
        SinkOptions o;
        o.system = c.system;
        o.mic = c.mic;
        o.tracks = c.tracks;
        // i is raised here, so the failure messages below number the cases from 1.
        auto sink = make(30, std::move(o), fmt::format("t{}.mov", i++));
        ASSERT_TRUE(sink);
        std::vector<std::pair<uint32_t, uint64_t>> got;
        for (const auto& a : script_->audio_inputs) got.emplace_back(a.channels, a.bitrate);
        EXPECT_EQ(got, c.inputs) << i;
        sink->push_screen(platform::host_time(kStart), tagged(0));
        EXPECT_EQ(sink->has_mixer(), c.mixer) << i;
        EXPECT_EQ(script_->session_start, int64_t(kStart * 60000));
    }
}

TEST_F(SinkRules, TheMixTrackGetsBothSourcesSummed) {
    SinkOptions o;
    o.system = o.mic = true;
    o.tracks = Tracks::MixAndSources;
    auto sink = make(30, std::move(o));
    ASSERT_TRUE(sink);
    sink->push_screen(platform::host_time(kStart), tagged(0));
    // push_audio takes the source's number, not the track's: source 0 ends up in input 1 because
    // the mix comes first.
    sink->push_audio(0, tone(kStart + 0.1, 4800));
    sink->push_audio(1, tone(kStart + 0.1, 4800));
    ASSERT_TRUE(std::move(*sink).finish(kStart + 0.5));
    // Input 0 is the mix, 1 the system sound, 2 the microphone.
    ASSERT_EQ(script_->audio[1].size(), 1u);
    ASSERT_EQ(script_->audio[2].size(), 1u);
    // Counting the checked samples keeps an empty or misplaced mix from passing the loop
    // unnoticed.
    std::size_t mixed = 0;
    for (const auto& b : script_->audio[0]) {
        auto d = capture::mixer::decode(b);
        ASSERT_TRUE(d);
        for (std::size_t k = 0; k < d->frames.size(); ++k) {
            const double t = d->start + double(k) / 48000.0;
            if (t >= kStart + 0.1 + 1e-6 && t < kStart + 0.2 - 1e-6) {
                EXPECT_FLOAT_EQ(d->frames[k][0], 0.5f);
                ++mixed;
            }
        }
    }
    // Each tone has 4800 samples; the bound leaves room for a few lost at the edges.
    EXPECT_GE(mixed, 4790u);
}

TEST_F(SinkRules, TheContainerFollowsTheExtensionCaseSensitively) {
    // Only a lower-case .mp4 or .m4v extension turns QuickTime off. A file named just ".mp4" has
    // no extension in std::filesystem terms, so it stays QuickTime.
    const std::pair<const char*, bool> cases[] = {
        {"a.mov", true}, {"a.MP4", true}, {"a.mp4", false}, {"a.m4v", false}, {".mp4", true}};
    for (const auto& [name, qt] : cases) {
        auto sink = make(30, {}, name);
        ASSERT_TRUE(sink) << name;
        EXPECT_EQ(script_->quicktime, qt) << name;
    }
}

TEST_F(SinkRules, AnExistingFileIsNeverOverwritten) {
    // The temporary stream closes at the end of this statement, so the text is on disk before make
    // runs.
    std::ofstream(dir_.path() / "screen.mov") << "precious";
    auto sink = make(30);
    ASSERT_FALSE(sink);
    EXPECT_EQ(sink.error().message(), (dir_.path() / "screen.mov").string() + " already exists");
    std::ifstream in(dir_.path() / "screen.mov");
    std::string s;
    in >> s;
    EXPECT_EQ(s, "precious");
}

TEST_F(SinkRules, ASinkWithoutFramesOrDroppedUnfinishedDeletesItsMovie) {
    {
        auto sink = make(30);
        ASSERT_TRUE(sink);
        // The file exists as soon as the sink does, so its absence later shows that it was
        // deleted.
        ASSERT_TRUE(fs::exists(dir_.path() / "screen.mov"));
        auto r = std::move(*sink).finish(kStart + 1);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "no screen frames were captured, nothing written");
        EXPECT_TRUE(script_->cancelled);
        EXPECT_FALSE(fs::exists(dir_.path() / "screen.mov"));
    }
    {
        auto sink = make(30, {}, "camera.mov");
        ASSERT_TRUE(sink);
        // The sink has a frame but leaves the scope without finish, so its destructor has to
        // remove the file.
        sink->push_screen(platform::host_time(kStart), tagged(0));
    }
    EXPECT_FALSE(fs::exists(dir_.path() / "camera.mov"));
}

TEST_F(SinkRules, FinishingWritesTheSlotsUpToTheStop) {
    auto sink = make(30);
    ASSERT_TRUE(sink);
    sink->push_screen(platform::host_time(kStart), tagged(3));
    sink->emit_until(kStart + 0.2);
    ASSERT_TRUE(std::move(*sink).finish(kStart + 1.0));
    // Slots 0 to 6 were emitted before; finish adds the rest up to and including slot 30 at
    // exactly 1.0 s, which makes 31. The end lies one slot past the last frame.
    EXPECT_EQ(script_->frames.size(), 31u);
    EXPECT_EQ(script_->end_ticks, int64_t(kStart * 60000) + 31 * 2000);
    EXPECT_TRUE(script_->finished);
    EXPECT_TRUE(fs::exists(dir_.path() / "screen.mov"));
}

}  // namespace

namespace {

// The movie's start is told once, at the first screen frame, before any slot
// is handed to the writer (the journal keeps it before a fragment exists).
TEST_F(SinkRules, TheFirstScreenFrameTellsTheStartBeforeAnySlotIsWritten) {
    std::vector<std::pair<double, std::size_t>> told;  // start, frames written by then
    SinkOptions o;
    // The callback records how many frames the backend holds at the moment it is called, which is
    // what proves the order.
    o.on_start = [&](double t0) { told.emplace_back(t0, script_->frames.size()); };
    auto sink = make(30, std::move(o));
    ASSERT_TRUE(sink);
    sink->push_audio(0, tone(kStart - 0.5, 480));  // sound never starts the movie
    // Without a screen frame there is no slot 0 to count from, so even a full second of emitting
    // does nothing.
    sink->emit_until(kStart + 1);
    EXPECT_TRUE(told.empty());
    sink->push_screen(platform::host_time(slot(30, 0)), tagged(0));
    sink->push_screen(platform::host_time(slot(30, 1)), tagged(1));
    sink->emit_until(slot(30, 5));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NEAR(told[0].first, kStart, 1e-4);
    EXPECT_EQ(told[0].second, 0u);
    EXPECT_GT(script_->frames.size(), 0u);
}

}  // namespace
