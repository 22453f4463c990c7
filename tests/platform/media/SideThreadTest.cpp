// The side thread that takes half of a click's work.
#include "platform/media/SideThread.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>

namespace sonivane {
namespace {

using namespace std::chrono_literals;

// Jobs run on the side thread, one at a time, each ended before Wait returns; a second
// start while one runs is refused rather than queued or run on the caller.
TEST(SideThread, RunsOneJobAtATimeBesideTheCaller) {
    SideThread side;
    for (int round = 0; round < 3; ++round) {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<int> ran{0};
        std::thread::id where;
        ASSERT_TRUE(side.Start([&, released] {
            where = std::this_thread::get_id();
            released.wait();
            ++ran;
        }));
        EXPECT_FALSE(side.Start([&] { ran += 100; }));
        EXPECT_FALSE(side.WaitUntil(std::chrono::steady_clock::now() + 20ms));
        release.set_value();
        side.Wait();
        EXPECT_EQ(ran.load(), 1);
        EXPECT_NE(where, std::this_thread::get_id());
    }
    side.Wait(); // none under way: returns at once
    EXPECT_TRUE(side.WaitUntil(std::chrono::steady_clock::now()));
}

// A job that throws ends as a job that did nothing; the thread goes on taking jobs.
TEST(SideThread, AThrowingJobLeavesTheThreadWorking) {
    SideThread side;
    ASSERT_TRUE(side.Start([] { throw std::runtime_error("no"); }));
    side.Wait();
    bool ran = false;
    ASSERT_TRUE(side.Start([&] { ran = true; }));
    side.Wait();
    EXPECT_TRUE(ran);
}

// A job not waited for runs to its end before the thread goes.
TEST(SideThread, TheEndWaitsForAJobNotWaitedFor) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    {
        SideThread side;
        ASSERT_TRUE(side.Start([ran] {
            std::this_thread::sleep_for(50ms);
            *ran = true;
        }));
    }
    EXPECT_TRUE(ran->load());
}

} // namespace
} // namespace sonivane
