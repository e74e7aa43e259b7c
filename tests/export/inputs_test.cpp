// The export's wait for a decoder thread: a decoder that delivers nothing
// ends the pass with an error once the limit has passed, and the cancel
// flag ends it at once — never a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "../render/gpu_fixture.h"
#include "export/pump.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A decoder stuck until the test lets it go. Shared with the decoder
// thread, which outlives the test's reader once it is let go.
struct Stuck : std::enable_shared_from_this<Stuck> {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    void release() {
        std::lock_guard lock(mu);
        released = true;
        cv.notify_all();
    }
    std::function<std::optional<media::Frame>(double)> source() {
        return [self = shared_from_this()](double) -> std::optional<media::Frame> {
            std::unique_lock lock(self->mu);
            self->cv.wait(lock, [&] { return self->released; });
            return std::nullopt;
        };
    }
};

TEST(ExportInputs, AStuckDecoderEndsThePassAfterTheLimit) {
    REQUIRE_GPU();
    auto r = test_support::make_renderer();
    auto stuck = std::make_shared<Stuck>();
    export_::Inputs inputs;
    inputs.screen_prefetch = media::Prefetch::spawn_with(stuck->source(), {0, 33, 67});
    export_::Wait wait{nullptr, 300ms};
    const auto start = Clock::now();
    auto st = inputs.feed_index(r, 0, nullptr, 0, wait);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().joined(), "the screen movie's decoder delivered no frame 0 within 0.3 s");
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
    EXPECT_FALSE(r.screen_bound);
    stuck->release();
}

TEST(ExportInputs, CancelEndsTheWaitAtOnce) {
    REQUIRE_GPU();
    auto r = test_support::make_renderer();
    auto stuck = std::make_shared<Stuck>();
    export_::Inputs inputs;
    inputs.camera_prefetch = media::Prefetch::spawn_with(stuck->source(), {0});
    std::atomic<bool> cancel{false};
    export_::Wait wait{&cancel, std::chrono::milliseconds(60000)};
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        cancel = true;
    });
    const auto start = Clock::now();
    auto st = inputs.feed_index(r, 0, nullptr, 0, wait);
    canceller.join();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().joined(), "export cancelled");
    EXPECT_LT(Clock::now() - start, 5s);
    stuck->release();
}

TEST(ExportInputs, ALateButLivingDecoderIsWaitedFor) {
    REQUIRE_GPU();
    auto r = test_support::make_renderer();
    // A decoder that takes 150 ms per frame and then has a frame for index 0.
    auto slow = [](double) -> std::optional<media::Frame> {
        std::this_thread::sleep_for(150ms);
        return std::nullopt;
    };
    export_::Inputs inputs;
    inputs.screen_prefetch = media::Prefetch::spawn_with(slow, {0, 33});
    export_::Wait wait{nullptr, 2000ms};
    EXPECT_TRUE(inputs.feed_index(r, 0, nullptr, 0, wait));
    EXPECT_TRUE(inputs.feed_index(r, 1, nullptr, 33, wait));
}

}  // namespace
