// Owned threads: stop joins every thread, a stopped group starts none, a body
// that throws ends quietly, and a group let go on its own thread neither
// hangs nor ends the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "eventually.hpp"
#include "vexlo/core/threads.hpp"

namespace vexlo::core {
namespace {

using namespace std::chrono_literals;

// Sleepers of 60 seconds make the difference visible: if stop() only joined without waking them,
// the 10 second limit would be passed.
TEST(ThreadGroup, StopWakesSleepersAndJoinsThemAll) {
    ThreadGroup group;
    std::atomic<int> ended{0};
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(group.start("sleeper", [&](std::stop_token token) {
            // False means the sleep was cut short by a stop, so the count of 4 shows that no
            // sleeper ran out its time.
            if (!sleep_unless_stopped(token, 60s)) ++ended;
        }));
    // An exception leaving a plain std::thread body ends the process, so reaching the next line
    // after stop() shows the group caught it.
    ASSERT_TRUE(group.start("throws", [](std::stop_token) { throw std::runtime_error("boom"); }));
    const auto began = std::chrono::steady_clock::now();
    group.stop();
    EXPECT_EQ(ended.load(), 4);  // every body had returned when stop() did
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    EXPECT_EQ(group.running(), 0u);

    auto refused = group.start("late", [](std::stop_token) {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().user_message(), "failed to spawn thread");
}

TEST(ThreadGroup, EndedThreadsAreNotCountedAndTheGroupGoesOnStarting) {
    ThreadGroup group;
    std::atomic<int> ran{0};
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(group.start("short", [&](std::stop_token) { ++ran; }));
    // The answer is not needed here, since the next check fails with the actual count if threads
    // are still running.
    vexlo::testing::eventually([&] { return group.running() == 0; });
    EXPECT_EQ(group.running(), 0u);
    EXPECT_EQ(ran.load(), 64);
}

// A group destroyed on one of its own threads cannot join that thread, which would be waiting for
// itself.
TEST(ThreadGroup, AGroupLetGoOnItsOwnThreadEndsCleanly) {
    auto group = std::make_shared<ThreadGroup>();
    std::promise<void> released, let_go;
    auto done = let_go.get_future();
    // The extra pointer level lets the body empty the one inner pointer, so the test's copy of
    // holder does not keep the group alive.
    auto holder = std::make_shared<std::shared_ptr<ThreadGroup>>(group);
    ASSERT_TRUE(group->start("owner", [holder, test_gone = released.get_future(), &let_go](std::stop_token) mutable {
        test_gone.wait();
        holder->reset();  // the last owner goes on this very thread
        let_go.set_value();
    }));
    group.reset();
    // Sent after the test has dropped its own pointer, so the body's reset is the one that
    // destroys the group.
    released.set_value();
    // The promise is set after the destructor returns, so a hang there shows as a timeout.
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
}

TEST(ThreadGroup, SleepEndsAtItsTimeWithoutAStop) {
    std::stop_source source;
    EXPECT_TRUE(sleep_unless_stopped(source.get_token(), 1ms));
    // The stop is asked for before the second sleep starts, which must then return at once instead
    // of after 60 seconds.
    source.request_stop();
    EXPECT_FALSE(sleep_unless_stopped(source.get_token(), 60s));
}

TEST(SideBySide, EveryShareRunsOnceAndTheFirstOnTheCaller) {
    for (const std::size_t n : {0u, 1u, 5u}) {
        std::vector<std::atomic<int>> runs(n);
        std::atomic<int> on_caller = 0;
        const auto caller = std::this_thread::get_id();
        vexlo::core::side_by_side(n, "test-share", [&](std::size_t k) {
            ++runs[k];
            // Share 0 on the caller adds 1 and another share there adds 100, so shares 0 and 2
            // would give 101. Only the first alone gives the expected 1.
            if (std::this_thread::get_id() == caller) on_caller += k == 0 ? 1 : 100;
        });
        for (std::size_t k = 0; k < n; ++k) EXPECT_EQ(runs[k], 1) << "share " << k << " of " << n;
        EXPECT_EQ(on_caller, n > 0 ? 1 : 0) << n;
    }
}

TEST(SideBySide, AThrowingShareIsThrownOnTheCallerAfterEveryShareRan) {
    // Share 0 throws on the caller itself, share 3 on another thread; both must reach the catch
    // below.
    for (const std::size_t thrower : {0u, 3u}) {
        std::vector<std::atomic<int>> runs(6);
        const auto caller = std::this_thread::get_id();
        std::atomic<bool> thrown_on_caller = false;
        try {
            side_by_side(runs.size(), "test-share", [&](std::size_t k) {
                // Counted before the throw, so the throwing share is expected to show 1 like the
                // others.
                ++runs[k];
                if (k == thrower) {
                    thrown_on_caller = std::this_thread::get_id() == caller;
                    throw std::runtime_error("share " + std::to_string(k));
                }
            });
            ADD_FAILURE() << "nothing was thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), "share " + std::to_string(thrower));
        }
        EXPECT_EQ(thrown_on_caller, thrower == 0);
        for (std::size_t k = 0; k < runs.size(); ++k) EXPECT_EQ(runs[k], 1) << "share " << k;
    }
}
}  // namespace
}  // namespace vexlo::core
