/*
 * Checks the shell's time arithmetic on instants passed in as arguments, so nothing here sleeps or
 * reads a clock. Expected values sit at or near the limits where a decision, label or digit
 * changes, which is where a wrong comparison or rounding would show.
 */
#include "app/shell/pacing.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using app::Instant;
namespace pacing = app::pacing;

const Instant t0 = Instant(std::chrono::seconds(1000));

TEST(Pacing, TickIsDueAfterAHundredMillisecondsAndABackwardClockCountsAsNoTime) {
    EXPECT_FALSE(pacing::tick_due(t0 + 99ms, t0));
    EXPECT_TRUE(pacing::tick_due(t0 + 100ms, t0));
    EXPECT_FALSE(pacing::tick_due(t0 - 5s, t0));
}

TEST(Pacing, AnimationFramesArePacedFromTheDueTimeWithoutCatchingUp) {
    const auto period = pacing::frame_period(false);
    EXPECT_EQ(period, 16ms);
    EXPECT_EQ(pacing::frame_period(true), 33ms);
    // First frame: due now.
    auto s = pacing::animation_step(std::nullopt, t0, period);
    EXPECT_TRUE(s.redraw);
    EXPECT_EQ(s.next_frame, t0 + 16ms);
    // Not due yet: nothing, the due time stays.
    s = pacing::animation_step(t0 + 16ms, t0 + 10ms, period);
    EXPECT_FALSE(s.redraw);
    EXPECT_EQ(s.next_frame, t0 + 16ms);
    // A pass 40 ms late: one redraw, the next one period after this pass.
    s = pacing::animation_step(t0 + 16ms, t0 + 56ms, period);
    EXPECT_TRUE(s.redraw);
    // Due time plus period would be t0 + 32 ms, already past at t0 + 56 ms, and would call for
    // another redraw at once.
    EXPECT_EQ(s.next_frame, t0 + 56ms + 16ms);
    // On time: the next is one period after the due time.
    s = pacing::animation_step(t0 + 16ms, t0 + 20ms, period);
    EXPECT_TRUE(s.redraw);
    // Counting from the pass would give t0 + 36 ms, and such small delays would add up to a slower
    // rate.
    EXPECT_EQ(s.next_frame, t0 + 32ms);
}

TEST(Pacing, ElapsedLabels) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Fractions are cut, not rounded, and hours appear from 3600 on. Infinity ends at a finite
    // cap: 277777777777:46:40 is 10^15 seconds.
    const Case cases[] = {{0, "00:00"},       {307, "05:07"},     {59.9, "00:59"},
                          {3599, "59:59"},    {3600, "1:00:00"},  {3723, "1:02:03"},
                          {36000, "10:00:00"}, {-4, "00:00"},     {std::nan(""), "00:00"},
                          {std::numeric_limits<double>::infinity(), "277777777777:46:40"}};
    for (const auto& c : cases) EXPECT_EQ(pacing::elapsed_label(c.seconds), c.text) << c.seconds;
}

TEST(Pacing, CountdownReadsThreeTwoOneAndOneOncePassed) {
    const Instant deadline = t0 + 3s;
    // Part seconds round up: 2.5 s left reads 3, 0.5 s reads 1.
    EXPECT_EQ(pacing::countdown_value(deadline, t0), 3);
    EXPECT_EQ(pacing::countdown_value(deadline, t0 + 500ms), 3);
    EXPECT_EQ(pacing::countdown_value(deadline, t0 + 1s), 2);
    EXPECT_EQ(pacing::countdown_value(deadline, t0 + 2500ms), 1);
    EXPECT_EQ(pacing::countdown_value(deadline, t0 + 3s), 1);
    EXPECT_EQ(pacing::countdown_value(deadline, t0 + 10s), 1);
}

}  // namespace
