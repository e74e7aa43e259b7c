/*
 * Exercises the command queue and the wake-up callback that goes with it. Both are shared by the
 * whole process, so tests that push first drain what an earlier one may have left. A push stores
 * the command and calls the proxy if one is set; taking the queue hands over everything stored and
 * leaves it empty.
 */
#include "app/shell/queue.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(Queue, CommandsRunInPushOrderAndTheQueueEmpties) {
    app::take_queue();
    std::atomic<int> posts = 0;
    app::set_proxy([&] { ++posts; });
    app::push(app::Cmd::ToggleRecording{});
    app::push(app::Cmd::Open{"/tmp/a.vellamor"});
    app::push(app::Cmd::Record{app::home::SourceKind::Area});
    auto taken = app::take_queue();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(app::cmd_name(taken[0]), "ToggleRecording");
    EXPECT_EQ(std::get<app::Cmd::Open>(taken[1].v).path, "/tmp/a.vellamor");
    EXPECT_EQ(std::get<app::Cmd::Record>(taken[2].v).source, app::home::SourceKind::Area);
    EXPECT_EQ(posts.load(), 3);  // one wake-up per push
    EXPECT_TRUE(app::take_queue().empty());
    // The callback holds a reference to the local counter, so it must be dropped before the test
    // returns.
    app::clear_proxy();
}

TEST(Queue, WakeBeforeTheProxyIsSetDoesNothingAndTheCommandWaits) {
    app::clear_proxy();
    app::take_queue();
    app::wake();
    app::push(app::Cmd::Quit{});
    std::atomic<int> posts = 0;
    app::set_proxy([&] { ++posts; });
    // Setting the proxy does not replay the missed wake-up.
    EXPECT_EQ(posts.load(), 0);
    auto taken = app::take_queue();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_TRUE(taken[0].is_quit());
    // The proxy is set once; a second one is dropped.
    std::atomic<int> other = 0;
    app::set_proxy([&] { ++other; });
    app::wake();
    EXPECT_EQ(posts.load(), 1);
    EXPECT_EQ(other.load(), 0);
    app::clear_proxy();
    app::wake();
    EXPECT_EQ(posts.load(), 1);
}

TEST(Queue, PushesFromManyThreadsAreAllKept) {
    app::take_queue();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 250; ++i) app::push(app::Cmd::TogglePause{});
        });
    for (auto& t : threads) t.join();
    // Four threads times 250 pushes; only the count is checked, since their order may vary.
    EXPECT_EQ(app::take_queue().size(), 1000u);
}

TEST(Queue, EveryCommandHasItsName) {
    EXPECT_EQ(app::cmd_name(app::Cmd::ShowWhatsNew{}), "ShowWhatsNew");
    EXPECT_EQ(app::cmd_name(app::Cmd::Quit{}), "Quit");
    // Pins positions in the variant: an alternative inserted earlier would shift them.
    EXPECT_EQ(app::Cmd(app::Cmd::Quit{}).v.index(), 15u);
    EXPECT_EQ(app::Cmd(app::Cmd::PickWindow{true}).v.index(), 9u);
}

}  // namespace
