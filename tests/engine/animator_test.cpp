/*
 * Checks how spring-driven values follow a target function of time, asked for by frame number. A
 * frame not in the cache is reached by stepping the springs from the last computed frame, with one
 * target call per step, or by restarting at rest up to 3.5 seconds earlier when the jump is too
 * long or goes backwards. Cached frames are returned without touching the springs. The tests count
 * target calls and read the cache, springs and last frame directly to tell these paths apart.
 */
#include "engine/animator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using engine::animator::Animator;
using engine::animator::ChannelTarget;

const util::spring::SpringConfig kSpring{200, 40, 2.25};

// Target 0 before 500 ms and 100 from then on, plus a constant second value.
struct StepTarget {
    // A pointer lets copies of the target share one counter.
    int* calls = nullptr;
    double at = 500;
    // t is in milliseconds, and the step includes its own moment: at exactly 500 the target is
    // already 100.
    ChannelTarget operator()(double t) const {
        if (calls) ++*calls;
        return ChannelTarget{{t < at ? 0.0 : 100.0, 7.0}, kSpring, false};
    }
};

TEST(Animator, FirstFrameIsTheTargetAndNegativeFramesAreZero) {
    Animator a(60);
    // Frame -5 is treated as frame 0, which takes its target at once with no motion.
    EXPECT_EQ(a.values_at(-5, StepTarget{}), (std::vector<double>{0, 7}));
    EXPECT_EQ(a.last, 0);
    Animator b(60);
    const auto late = b.values_at(0, [](double) { return ChannelTarget{{3.5}, kSpring, false}; });
    EXPECT_EQ(late, std::vector<double>{3.5});
}

TEST(Animator, NewTargetActsFromTheNextStep) {
    Animator a(50);  // 20 ms frames: frame 25 is at 500 ms
    // Frame 25 already reads a target of 100 but still shows 0; the springs start moving towards
    // it in the step to frame 26.
    EXPECT_EQ(a.values_at(25, StepTarget{})[0], 0.0);
    const double v26 = a.values_at(26, StepTarget{})[0];
    EXPECT_GT(v26, 0.0);
    EXPECT_LT(v26, 100.0);
    EXPECT_EQ(a.values_at(26, StepTarget{})[1], 7.0);
    // Sequential stepping converges on the target.
    EXPECT_NEAR(a.values_at(200, StepTarget{})[0], 100.0, 1e-6);
}

TEST(Animator, CachedFramesCostNothingAndLeaveTheSprings) {
    Animator a(60);
    a.values_at(40, StepTarget{});
    // This is a copy, so it keeps the state at frame 40 for the comparison below.
    const auto springs = a.springs.front();
    int calls = 0;
    const auto v39 = a.values_at(39, StepTarget{&calls});
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(a.last, 40);
    EXPECT_EQ(a.springs.front().position, springs.position);
    EXPECT_EQ(v39, a.cache.at(39));
}

TEST(Animator, RestartsMoreThanThreeAndAHalfSecondsAhead) {
    Animator a(60);
    // The window is 3.5 seconds in frames: 3.5 * 60 = 210.
    ASSERT_EQ(a.restart_window(), 210);
    a.values_at(0, StepTarget{});
    int calls = 0;
    a.values_at(210, StepTarget{&calls});  // within the window: stepped on
    EXPECT_EQ(calls, 210);
    EXPECT_EQ(a.cache.size(), 211u);

    Animator b(60);
    b.values_at(0, StepTarget{});
    calls = 0;
    b.values_at(211, StepTarget{&calls});  // one frame further: replayed from 1
    EXPECT_EQ(calls, 211);
    ASSERT_TRUE(b.cache.count(1));
    EXPECT_EQ(b.cache.at(1), (std::vector<double>{0, 7}));  // at rest on frame 1's targets

    // A jump far ahead restarts at rest on the targets of n - W.
    Animator c(60);
    c.values_at(0, StepTarget{});
    calls = 0;
    const auto far = c.values_at(1000, StepTarget{&calls});
    // The restart frame is 1000 - 210 = 790; one call sets it up and 210 more step to 1000.
    EXPECT_EQ(calls, 211);
    EXPECT_EQ(c.cache.at(790), (std::vector<double>{100, 7}));
    EXPECT_EQ(far, (std::vector<double>{100, 7}));
}

TEST(Animator, GoingBackwardsReplaysFromUpToTheWindowBefore) {
    // 8000 ms at 60 fps is frame 480, well after the restart at 290, so the replay is still at
    // rest when the target moves.
    const StepTarget late{nullptr, 8000};  // the target moves at frame 480
    Animator a(60);
    a.values_at(1000, late);  // restart at 790
    int calls = 0;
    const auto back = a.values_at(500, StepTarget{&calls, 8000});  // not cached: restart at 290
    EXPECT_EQ(calls, 211);
    EXPECT_EQ(a.last, 500);
    EXPECT_EQ(a.cache.at(290), (std::vector<double>{0, 7}));
    EXPECT_GT(back[0], 0);
    EXPECT_LT(back[0], 100);

    // Resting when the target moves, the replay matches sequential playback.
    Animator seq(60);
    for (int64_t f = 0; f <= 500; ++f) seq.values_at(f, late);
    EXPECT_EQ(back, seq.values_at(500, late));
}

TEST(Animator, CacheIsClearedPastItsLimitOnAMiss) {
    Animator a(60);
    // This fills 4097 entries, as the limit is checked before the new frame is stored: adding
    // frame 4096 finds only 4096 entries, which is not yet over it.
    for (int64_t f = 0; f <= 4096; ++f) a.values_at(f, StepTarget{});
    EXPECT_EQ(a.cache.size(), 4097u);
    a.values_at(4000, StepTarget{});  // a hit clears nothing
    EXPECT_EQ(a.cache.size(), 4097u);
    a.values_at(4097, StepTarget{});
    // A single entry also shows that the springs carried on from frame 4096; a restart would have
    // cached 211 frames.
    EXPECT_EQ(a.cache.size(), 1u);
    EXPECT_TRUE(a.cache.count(4097));
}

TEST(Animator, SnapJumpsAndWidthChangeRestarts) {
    Animator a(60);
    // With the third field set, the value jumps in the same frame that reads the target instead of
    // moving from the next one.
    auto snapping = [](double t) { return ChannelTarget{{t < 100 ? 0.0 : 50.0}, kSpring, t >= 100}; };
    a.values_at(0, snapping);
    EXPECT_EQ(a.values_at(5, snapping), std::vector<double>{0.0});
    EXPECT_EQ(a.values_at(6, snapping), std::vector<double>{50.0});  // 100 ms: jumps at once
    EXPECT_EQ(a.values_at(8, snapping), std::vector<double>{50.0});

    Animator b(60);
    auto widening = [](double t) {
        return t < 100 ? ChannelTarget{{1.0}, kSpring, false} : ChannelTarget{{2.0, 3.0}, kSpring, false};
    };
    b.values_at(0, widening);
    // Frame 6 is at 100 ms, where the target grows from one value to two; the springs are rebuilt
    // at rest on the new values.
    EXPECT_EQ(b.values_at(6, widening), (std::vector<double>{2.0, 3.0}));
    EXPECT_EQ(b.springs.size(), 2u);
    EXPECT_EQ(b.springs[0].velocity, 0.0);
}

TEST(Animator, NewSpringParametersClearTheSettleTime) {
    Animator a(60);
    auto fn = [](double t) {
        return ChannelTarget{{t < 50 ? 0.0 : 100.0}, t < 200 ? kSpring : util::spring::SpringConfig{300, 30, 1},
                             false};
    };
    a.values_at(10, fn);
    // The target moved at 50 ms, and frame 10 is at about 167 ms, still before the parameters
    // change.
    EXPECT_TRUE(a.springs[0].settle_ms.has_value());
    a.values_at(12, fn);  // 200 ms: new parameters
    EXPECT_EQ(a.springs[0].stiffness, 300);
    EXPECT_FALSE(a.springs[0].settle_ms.has_value());
}

TEST(Animator, NotANumberFrameRateHasNoWindow) {
    Animator a(NAN);
    // NaN times 3.5 seconds gives no usable frame count, so the window is pinned to 0.
    EXPECT_EQ(a.restart_window(), 0);
}

}  // namespace
