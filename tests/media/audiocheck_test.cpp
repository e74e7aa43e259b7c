/*
 * Feeds generated stereo sines to audiocheck::analyze and checks the duration, overall level, tone
 * level and seconds of tone it reports for a wanted frequency. Inputs run at 48000 frames per
 * second, so a frame count divided by 48000 gives the expected duration.
 */
#include "media/audiocheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using Frames = std::vector<std::array<float, 2>>;

// With `opposite` the right channel is the negated left, so the two add up to zero.
Frames sine(double freq, double amp, std::size_t n, bool opposite = false) {
    Frames f(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float v = float(amp * std::sin(2.0 * std::numbers::pi * freq * double(i) / 48000.0));
        f[i] = {v, opposite ? -v : v};
    }
    return f;
}

TEST(ToneAnalysis, EmptyInput) {
    auto r = audiocheck::analyze({}, 1000);
    EXPECT_EQ(r.duration, 0);
    EXPECT_FLOAT_EQ(r.rms_db, -200.0f);
    EXPECT_EQ(r.tone_seconds, 0);
    EXPECT_TRUE(std::isinf(r.tone_db) && r.tone_db < 0);
}

TEST(ToneAnalysis, ShortOfOneBlockFindsNoTone) {
    auto r = audiocheck::analyze(sine(1000, 1.0, 2399), 1000);
    EXPECT_EQ(r.tone_seconds, 0);
    EXPECT_GT(r.rms_db, -4.0f);
}

TEST(ToneAnalysis, Table) {
    struct Case {
        const char* name;
        Frames frames;
        double tone_seconds;
        float tone_db;  // NaN: none found
        float rms_db;
    };
    const float none = std::nanf("");
    // A sine's RMS is its peak divided by the square root of 2: amplitude 1.0 gives about -3 dB
    // and 0.1 gives -23 dB. Opposite phases fall to the same -200 dB as empty input.
    const Case cases[] = {
        {"full scale 1 s", sine(1000, 1.0, 48000), 1.0, -3.0f, -3.0f},
        {"test tone 0.1", sine(1000, 0.1, 96000), 2.0, -23.0f, -23.0f},
        {"1100 Hz is not 1000", sine(1100, 1.0, 48000), 0.0, none, -3.0f},
        {"opposite phases cancel", sine(1000, 1.0, 48000, true), 0.0, none, -200.0f},
    };
    for (const auto& c : cases) {
        auto r = audiocheck::analyze(c.frames, 1000);
        EXPECT_NEAR(r.tone_seconds, c.tone_seconds, 1e-9) << c.name;
        EXPECT_NEAR(r.duration, double(c.frames.size()) / 48000.0, 1e-12) << c.name;
        EXPECT_NEAR(r.rms_db, c.rms_db, 0.05) << c.name;
        if (std::isnan(c.tone_db))
            EXPECT_TRUE(std::isinf(r.tone_db)) << c.name;
        else
            EXPECT_NEAR(r.tone_db, c.tone_db, 0.05) << c.name;
    }
}

}  // namespace
