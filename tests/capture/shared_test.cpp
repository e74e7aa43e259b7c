// The shared recording state: the first failure wins and stops the clock;
// pushes after the sink was taken out change nothing.
#include "capture/shared.h"

#include <gtest/gtest.h>

#include "sink_fake.h"
#include "test_support/temp_dir.h"

namespace {

using capture::record::Shared;

TEST(SharedState, TheFirstFailureIsKeptAndEveryFailureStops) {
    // No sink is needed: failures and the stop flag work without one.
    auto s = Shared::make(std::nullopt);
    EXPECT_FALSE(s->stopped());
    EXPECT_EQ(s->failure(), std::nullopt);
    s->fail("screen capture stopped: gone");
    EXPECT_TRUE(s->stopped());
    // Clearing the flag by hand shows that the second failure sets it again, although its text is
    // dropped.
    s->stop_flag()->store(false);
    s->fail("writer failed: disk full");
    EXPECT_TRUE(s->stopped());
    EXPECT_EQ(s->failure(), "screen capture stopped: gone");
    // Taking hands the text over and leaves the state without a failure.
    EXPECT_EQ(s->take_failure(), "screen capture stopped: gone");
    EXPECT_EQ(s->failure(), std::nullopt);
}

TEST(SharedState, AStopFlagGivenIsTheOneSet) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto s = Shared::make(std::nullopt, flag);
    s->fail("x");
    // The caller's own flag changes, so code that holds only the flag learns of the stop.
    EXPECT_TRUE(flag->load());
}

TEST(SharedState, PushesReachTheSinkUntilItIsTakenOut) {
    test_support::TempDir dir;
    auto script = std::make_shared<sinktest::Script>();
    capture::writer::VideoConfig c;
    c.width = c.height = 16;
    c.fps = 30;
    c.pixel_format = platform::kBGRA;
    auto sink = capture::writer::Sink::create(dir.path() / "m.mov", c, {}, sinktest::factory(script));
    ASSERT_TRUE(sink);
    auto s = Shared::make(std::move(*sink));
    auto frame = *platform::PixelBuffer::create(16, 16, platform::kBGRA);
    s->push_screen(platform::MediaTime{60000, 60000}, frame);
    bool started = false;
    // `started` turns true only if the callback ran and the start succeeded.
    s->with([&](capture::writer::Sink& k) { started = k.start().has_value(); });
    EXPECT_TRUE(started);
    auto taken = s->take_sink();
    ASSERT_TRUE(taken);
    EXPECT_FALSE(s->has_sink());
    // The taken sink may still hold references to the frame, so the count is compared with this
    // value and not with 1.
    const long before = frame.use_count();
    s->push_screen(platform::MediaTime{60000, 60000}, frame);
    EXPECT_EQ(frame.use_count(), before);  // released at once
    bool ran = false;
    // Without a sink the callback is skipped.
    s->with([&](capture::writer::Sink&) { ran = true; });
    EXPECT_FALSE(ran);
    // A late push is no failure and must not stop anything.
    EXPECT_FALSE(s->stopped());
    EXPECT_EQ(s->failure(), std::nullopt);
}

}  // namespace
