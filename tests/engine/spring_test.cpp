/*
 * Checks the numeric behaviour of NumberSpring: how advance splits a time step, when it jumps to
 * the target instead of integrating, and how settle time and rest threshold are derived. Times are
 * in milliseconds. Most cases start from one spring at 0 heading for 100, so progress reads
 * directly from its position.
 */
#include "engine/spring.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using engine::spring::NumberSpring;
using util::spring::SpringConfig;

// Sets target and rest directly; 0.2 equals the 0.002 * 100 that retarget would give for this
// distance.
NumberSpring moving(const SpringConfig& c) {
    NumberSpring s = NumberSpring::at_rest(0, c);
    s.target = 100;
    s.rest = 0.2;
    return s;
}

TEST(NumberSpring, FractionalStepIsWholeMillisecondsThenRemainder) {
    const SpringConfig c{200, 40, 2.25};
    NumberSpring a = moving(c);
    NumberSpring b = moving(c);
    a.advance(16.5);
    for (int i = 0; i < 16; ++i) b.step_raw(1.0);
    b.step_raw(0.5);
    // Exact equality holds only if advance performs the same floating-point steps in the same
    // order, with the remainder last.
    EXPECT_EQ(a.position, b.position);
    EXPECT_EQ(a.velocity, b.velocity);
    EXPECT_GT(a.position, 0);
    EXPECT_LT(a.position, 100);
    ASSERT_TRUE(a.settle_ms.has_value());
    EXPECT_GT(*a.settle_ms, 16.5);
}

TEST(NumberSpring, StepRawIsSemiImplicitEuler) {
    NumberSpring s = moving({100, 10, 2});
    s.velocity = 5;
    s.step_raw(10);
    // The config order is stiffness, damping, mass. Acceleration is (10000 - 50) / 2 = 4975, so 10
    // ms raises velocity from 5 to 54.75, and position moves by that new velocity, not the old
    // one.
    const double a = (-(0 - 100.0) * 100 - 10 * 5.0) / 2;
    const double v = 5 + a * 0.01;
    EXPECT_DOUBLE_EQ(s.velocity, v);
    EXPECT_DOUBLE_EQ(s.position, v * 0.01);
}

TEST(NumberSpring, JumpsWhenItSettlesWithinTheStepOrHasNoMass) {
    NumberSpring stiff = moving({500, 60, 1});
    stiff.advance(1000);
    EXPECT_EQ(stiff.position, 100);
    EXPECT_EQ(stiff.velocity, 0);

    // Integration divides by mass, so zero or negative mass goes straight to the target even for
    // half a millisecond.
    for (double mass : {0.0, -1.0}) {
        NumberSpring s = moving({1, 1, mass});
        s.advance(0.5);
        EXPECT_EQ(s.position, 100);
        EXPECT_EQ(s.velocity, 0);
    }
}

TEST(NumberSpring, NothingMovesForNonPositiveStepsOrAtRest) {
    NumberSpring s = moving({200, 40, 2.25});
    s.advance(0);
    s.advance(-5);
    EXPECT_EQ(s.position, 0);
    // An unset settle_ms shows that advance returned before working out a settle time.
    EXPECT_FALSE(s.settle_ms.has_value());
    NumberSpring rest = NumberSpring::at_rest(3, {200, 40, 2.25});
    rest.advance(16);
    EXPECT_EQ(rest.position, 3);
    EXPECT_FALSE(rest.settle_ms.has_value());  // no settle time computed at rest
}

TEST(NumberSpring, SettleTime) {
    // Undamped: never settles, so just above 20 s, and it is always integrated.
    const double t = NumberSpring::settle_time({100, 0, 1});
    EXPECT_GT(t, 20000);
    EXPECT_LT(t, 20000 + 16.67);
    NumberSpring s = moving({100, 0, 1});
    s.advance(19000);
    // A jump would land exactly on 100, so any other value shows the 19 seconds were integrated.
    EXPECT_NE(s.position, 100);
    // A well-damped spring settles in well under a second.
    const double quick = NumberSpring::settle_time({500, 60, 1});
    EXPECT_GT(quick, 100);
    EXPECT_LT(quick, 1000);
    NumberSpring q = moving({500, 60, 1});
    q.advance(50);  // shorter: integrated, not yet there
    EXPECT_GT(q.position, 0);
    EXPECT_LT(q.position, 100);
}

TEST(NumberSpring, RetargetScalesRestAndIgnoresNonFinite) {
    NumberSpring s = NumberSpring::at_rest(10, {1, 1, 1});
    s.retarget(510);
    EXPECT_EQ(s.target, 510);
    EXPECT_DOUBLE_EQ(s.rest, 1.0);
    s.retarget(10.5);
    // Distance is taken from the current position 10, not the earlier target 510.
    EXPECT_DOUBLE_EQ(s.rest, 0.002);  // |10 - 10.5| < 1: the floor of 1 applies
    s.retarget(NAN);
    s.retarget(INFINITY);
    EXPECT_EQ(s.target, 10.5);
}

}  // namespace
