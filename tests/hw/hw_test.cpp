/*
 * Checks how a video size is fitted to what the encoder accepts. fit_encoder_with takes the accept
 * test as a callable, so the search is driven here by lambdas that count or record their calls,
 * without hardware. The EncoderProbe tests then put the same questions to the real encoder, whose
 * answers are cached for the process.
 */
#include "hw/hw.h"

#include <gtest/gtest.h>

#include "util/env.h"

#include <vector>

namespace {

using Size = std::pair<std::size_t, std::size_t>;

TEST(FitEncoder, SizesWhenTheEncoderAccepts) {
    auto all = [](std::size_t, std::size_t) { return true; };
    struct Case {
        std::size_t w, h, cap;
        Size want;
    };
    // The cap bounds the longer side, so 5120x2880 halves to 2560x1440. Odd sides round up to even
    // ones (1921 to 1922, 3 to 4), and a side is never below 2.
    const Case cases[] = {
        {5120, 2880, 2560, {2560, 1440}},
        {1440, 900, 2560, {1440, 900}},       // never enlarged
        {1921, 1081, hw::kNoCap, {1922, 1082}},
        {0, 0, hw::kNoCap, {2, 2}},
        {1, 3, hw::kNoCap, {2, 4}},
    };
    for (const auto& c : cases) EXPECT_EQ(hw::fit_encoder_with(all, c.w, c.h, c.cap), c.want) << c.w << "x" << c.h;
}

TEST(FitEncoder, SmallSizesAreNotProbed) {
    int calls = 0;
    auto none = [&](std::size_t, std::size_t) { return ++calls, false; };
    EXPECT_EQ(hw::fit_encoder_with(none, 600, 400, hw::kNoCap), Size(600, 400));
    // The cap applies before the decision to probe: 720 * 500 / 1280 = 281.25, which becomes the
    // even 282, and 500x282 is then small enough to need no question.
    EXPECT_EQ(hw::fit_encoder_with(none, 1280, 720, 500), Size(500, 282));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(hw::fit_encoder_with(none, 0, 0, hw::kNoCap), Size(2, 2));
    EXPECT_EQ(calls, 0);
}

TEST(FitEncoder, RefusedEverywhereGivesTheCappedSize) {
    std::vector<Size> probed;
    auto none = [&](std::size_t w, std::size_t h) { return probed.emplace_back(w, h), false; };
    EXPECT_EQ(hw::fit_encoder_with(none, 3000, 2000, hw::kNoCap), Size(3000, 2000));
    ASSERT_FALSE(probed.empty());
    // The search gives up before the longer side drops under 640, then falls back to the capped
    // size rather than the last one tried.
    for (const auto& s : probed) EXPECT_GE(std::max(s.first, s.second), 640u);
}

TEST(FitEncoder, ShrinksThenBisectsToTheLargestAcceptedSize) {
    std::size_t probes = 0;
    auto upto = [&](std::size_t w, std::size_t) { return ++probes, w <= 4000; };
    auto got = hw::fit_encoder_with(upto, 8000, 4000, hw::kNoCap);
    EXPECT_LE(got.first, 4000u);
    EXPECT_GE(got.first, 3996u);
    EXPECT_EQ(got.first % 2, 0u);
    EXPECT_EQ(got.second % 2, 0u);
    // Stepping down from 8000 to 4000 two pixels at a time would take 2000 probes; the bound holds
    // only for a halving search.
    EXPECT_LT(probes, 20u);
}

TEST(EncoderProbe, LevelLimits) {
    EXPECT_TRUE(hw::within_level(hw::kAvc1, 4096, 2304));
    EXPECT_TRUE(hw::within_level(hw::kAvc1, 2304, 4096));
    EXPECT_FALSE(hw::within_level(hw::kAvc1, 4098, 2304));
    // Fewer pixels than 4096x2304, yet refused: the limit is on each side, in either orientation,
    // and 2400 exceeds 2304.
    EXPECT_FALSE(hw::within_level(hw::kAvc1, 3840, 2400));
    EXPECT_TRUE(hw::within_level(hw::kHvc1, 8192, 4320));
    EXPECT_FALSE(hw::within_level(hw::kHvc1, 16384, 8640));
}

TEST(EncoderProbe, RealEncoderAnswersAndIsCached) {
    EXPECT_TRUE(hw::hw_encodes(hw::kAvc1, 1920, 1080));
    EXPECT_FALSE(hw::hw_encodes(hw::kAvc1, 5120, 2880));
    EXPECT_FALSE(hw::hw_encodes(0x12345678, 640, 480));
    EXPECT_TRUE(hw::hw_encodes(hw::kHvc1, 1280, 720));
    // Taken after both sizes have been asked once, so the repeats below must be answered from the
    // cache.
    const auto before = hw::probe_count();
    EXPECT_TRUE(hw::hw_encodes(hw::kAvc1, 1920, 1080));
    EXPECT_TRUE(hw::hw_encodes(hw::kHvc1, 1280, 720));
    EXPECT_EQ(hw::probe_count(), before);
    // H.264 beyond its level shrinks to the largest size within it.
    auto fit = hw::fit_encoder(hw::kAvc1, 5120, 2880, hw::kNoCap);
    EXPECT_LE(fit.first, 4096u);
    EXPECT_LE(fit.second, 2304u);
    EXPECT_GE(fit.first, 4090u);
}

TEST(LightMode, IsTheProcessSwitch) {
    const bool was = hw::light();
    util::set_light_for_testing(false);
    EXPECT_FALSE(hw::light());
    util::set_light_for_testing(true);
    EXPECT_TRUE(hw::light());
    // The switch is shared by the whole process, so the earlier value goes back. The checks above
    // are EXPECTs, which do not return early and skip this.
    util::set_light_for_testing(was);
}

}  // namespace
