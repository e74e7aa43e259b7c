// The live audio mixer: resampling, joining, waiting for the slower source,
// clamping and gains.
#include "capture/mixer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using capture::mixer::Mixer;
using capture::mixer::Stereo;

constexpr int64_t kStartTicks = 600000;  // 10 s: origin 480,000 samples
// The start of the mix in seconds, the same moment as kStartTicks, so a block pushed at kT0 lands
// on the first sample.
constexpr double kT0 = 10.0;

std::vector<Stereo> level(std::size_t n, float v) { return std::vector<Stereo>(n, Stereo{v, v}); }

// Every frame pulled until none is ready.
std::vector<Stereo> pull_all(Mixer& m, bool final, int64_t* first_pos = nullptr) {
    // With final set, the mixer also gives out what it would otherwise hold back for the other
    // source. first_pos takes the position of the first buffer only, and is left as it was when
    // nothing is ready.
    std::vector<Stereo> out;
    while (auto b = m.pull(final)) {
        if (first_pos && out.empty()) *first_pos = b->pts.value;
        auto d = capture::mixer::decode(*b);
        out.insert(out.end(), d->frames.begin(), d->frames.end());
    }
    return out;
}

// 441 frames at 44100 Hz last 10 ms, which is 480 frames at 48000 Hz. The last frame still has the
// full level, so the resampled block does not fade at its end.
TEST(Mixer, OtherRatesAreResampledBeforeTheyArePlaced) {
    Mixer m(kStartTicks, {0, 0}, {true, false});
    EXPECT_EQ(m.origin(), 480000);
    m.push(0, level(441, 0.5f), kT0, 44100);
    const auto out = pull_all(m, true);
    ASSERT_EQ(out.size(), 480u);
    EXPECT_FLOAT_EQ(out[479][0], 0.5f);
}

// An offset of 40 samples either way is treated as jitter: the blocks are joined end to end,
// giving 960 frames with no silence and no overlap. An offset of 200 is a real gap and is kept:
// 480 + 200 + 480 = 1160 frames, 200 of them silent.
TEST(Mixer, NearlyContiguousBlocksJoinAndGapsStaySilent) {
    struct Case {
        int64_t offset;     // of the second block from contiguous, in samples
        std::size_t total;  // frames in the mix
    };
    for (const Case c : {Case{40, 960}, Case{-40, 960}, Case{200, 1160}}) {
        Mixer m(kStartTicks, {0, 0}, {false, true});
        m.push(1, level(480, 0.25f), kT0, 48000);
        m.push(1, level(480, 0.25f), kT0 + double(480 + c.offset) / 48000, 48000);
        const auto out = pull_all(m, true);
        ASSERT_EQ(out.size(), c.total) << c.offset;
        std::size_t silent = 0;
        for (const auto& f : out) silent += f[0] == 0.0f;
        EXPECT_EQ(silent, c.total - 960) << c.offset;
    }
}

// With 48000 frames of one source and none of the other, the mix stays half a second behind the
// newest sample, so 24000 frames come out. The final pull gives the other 24000, starting right
// where the first stopped.
TEST(Mixer, TheMixWaitsForTheSlowerSourceAtMostHalfASecond) {
    Mixer m(kStartTicks, {0, 0}, {true, true});
    m.push(0, level(48000, 0.1f), kT0, 48000);  // 1 s of system sound, no microphone
    int64_t at = -1;
    auto out = pull_all(m, false, &at);
    EXPECT_EQ(out.size(), 24000u);
    EXPECT_EQ(at, 480000);
    EXPECT_EQ(m.pulled(), 24000);
    out = pull_all(m, true, &at);
    EXPECT_EQ(out.size(), 24000u);
    EXPECT_EQ(at, 480000 + 24000);
    // A block entirely behind what was handed out changes nothing.
    m.push(1, level(4800, 0.9f), kT0 + 0.1, 48000);
    // The late block covers frames 4800 to 9600, but 48000 have already been handed out, so it is
    // dropped and not queued.
    EXPECT_TRUE(pull_all(m, true).empty());
    EXPECT_EQ(m.queued(), 0u);
}

TEST(Mixer, BothSourcesWaitForEachOther) {
    Mixer m(kStartTicks, {0, 0}, {true, true});
    m.push(0, level(4800, 0.1f), kT0, 48000);
    EXPECT_FALSE(m.pull(false));  // the microphone has not started: within the half second
    m.push(1, level(2400, 0.2f), kT0, 48000);
    // Only the 2400 frames that both sources have are ready, and they are the sum 0.1 + 0.2. The
    // remaining 2400 of the first source go on waiting.
    const auto out = pull_all(m, false);
    ASSERT_EQ(out.size(), 2400u);
    EXPECT_FLOAT_EQ(out[100][1], 0.3f);
}

TEST(Mixer, SumsBeyondFullScaleAreClampedAndCounted) {
    Mixer m(kStartTicks, {0, 0}, {true, true});
    m.push(0, level(100, 1.0f), kT0, 48000);
    m.push(1, level(100, 1.0f), kT0, 48000);
    const auto out = pull_all(m, true);
    ASSERT_EQ(out.size(), 100u);
    for (const auto& f : out) ASSERT_EQ(f[0], 1.0f);
    // Clipping is counted for each channel: 100 frames with two channels each make 200.
    EXPECT_EQ(m.clipped(), 200u);
}

// A gain of 0 dB leaves the sound as it is, and -6 dB multiplies it by 10^(-6 / 20), about 0.501.
// The first source is silent, so the mix shows the second one's gain alone.
TEST(Mixer, GainsAreDecibels) {
    Mixer m(kStartTicks, {0.0f, -6.0f}, {true, true});
    EXPECT_FLOAT_EQ(m.gain(0), 1.0f);
    EXPECT_NEAR(m.gain(1), 0.501, 0.001);
    m.push(1, level(10, 1.0f), kT0, 48000);
    m.push(0, level(10, 0.0f), kT0, 48000);
    EXPECT_NEAR(pull_all(m, true)[5][0], 0.501, 0.001);
}

}  // namespace
