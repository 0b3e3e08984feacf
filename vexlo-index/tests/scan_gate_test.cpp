/*
 * Checks the pieces that coordinate work under way: a gate that one holder at a time can pass, a
 * queue that takes ids only while a job runs, and a meter that reports the longest-running item of
 * a kind. Copies of a gate or a queue share one state, so a change through one copy shows in the
 * others. Guards tie the gate and the process-wide meter to a scope: when the guard goes, the gate
 * opens or the entry ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "vexlo/index/scan/scan_gate.hpp"
#include "vexlo/index/scan/scan_queue.hpp"
#include "vexlo/index/scan/work_meter.hpp"

namespace vexlo::index {
namespace {

TEST(ScanGate, OnlyOneOfManyThreadsGetsTheGuard) {
    for (int round = 0; round < 50; ++round) {
        scanner::ScanGate gate;
        constexpr int kThreads = 8;
        // The barrier lets the threads go together, so that they really compete for the gate.
        std::barrier start(kThreads);
        std::atomic<int> winners{0};
        // The guards outlive the threads. A winner's guard dropped at the end of its thread would
        // free the gate, and a slower thread could then win too. Each thread writes only its own
        // slot, so no lock is needed.
        std::vector<std::optional<scanner::ScanGuard>> guards(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                guards[i] = gate.try_start();
                if (guards[i]) winners.fetch_add(1);
            });
        }
        for (auto& t : threads) t.join();
        ASSERT_EQ(winners.load(), 1);
        EXPECT_TRUE(gate.is_busy());
    }
}

TEST(ScanGate, DroppingTheGuardFreesTheGateForEveryCopy) {
    scanner::ScanGate gate;
    const scanner::ScanGate copy = gate;
    {
        auto guard = gate.try_start();
        ASSERT_TRUE(guard);
        EXPECT_TRUE(copy.is_busy());
        EXPECT_FALSE(copy.try_start());
        // The right to the gate moves with the guard, and from here only moved frees it, at the
        // end of the block.
        scanner::ScanGuard moved = std::move(*guard);
        guard.reset();
        EXPECT_TRUE(gate.is_busy());  // the moved-from guard frees nothing
    }
    EXPECT_FALSE(gate.is_busy());
    EXPECT_TRUE(copy.try_start());
}

TEST(ScanQueue, FollowsTheJobProtocol) {
    queue::ScanQueue q;
    EXPECT_FALSE(q.push(1));  // idle: nothing stored
    q.start_job();
    EXPECT_TRUE(q.push(5));
    EXPECT_TRUE(q.push(3));
    EXPECT_TRUE(q.push(5));
    // The second 5 was accepted but not stored twice; an id keeps the place of its first push.
    EXPECT_EQ(q.next_batch(), (std::vector<std::int64_t>{5, 3}));
    EXPECT_TRUE(q.push(7));  // still running after a non-empty batch
    EXPECT_EQ(q.next_batch(), (std::vector<std::int64_t>{7}));
    // An empty batch is what ends the job: from then on push answers false until the next
    // start_job.
    EXPECT_TRUE(q.next_batch().empty());
    EXPECT_FALSE(q.push(9));  // the job is ending: no id may be queued for it
    EXPECT_TRUE(q.next_batch().empty());

    q.start_job();
    queue::ScanQueue shared = q;
    EXPECT_TRUE(shared.push(2));
    q.finish();
    EXPECT_FALSE(shared.push(2));
    q.start_job();
    EXPECT_TRUE(q.next_batch().empty());  // start_job and finish empty the queue
}

TEST(WorkMeter, SlowestIsTheEarliestOfItsKind) {
    working::WorkMeter m;
    EXPECT_FALSE(m.slowest(working::kAnalysisRead));
    const auto copy = m.begin(working::kSyncCopy, "/a/copy.jpg", 10);
    // The copy began earlier, but kinds are kept apart.
    EXPECT_FALSE(m.slowest(working::kAnalysisRead));
    const auto first = m.begin(working::kAnalysisRead, "/a/first.jpg", 100);
    const auto second = m.begin(working::kAnalysisRead, "/a/second.jpg", 200);
    EXPECT_EQ(second, first + 1);
    m.set_step(first, "decode");
    auto s = m.slowest(working::kAnalysisRead);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, "first.jpg");
    EXPECT_EQ(s->size, 100u);
    EXPECT_EQ(s->step, "decode");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto later = m.slowest(working::kAnalysisRead);
    // The margin is 15 for a sleep of 20 ms, which leaves room for rounding to whole milliseconds.
    EXPECT_GE(later->elapsed_ms, s->elapsed_ms + 15);

    m.end(12345);  // unknown id: nothing changes
    m.end(first);
    EXPECT_EQ(m.slowest(working::kAnalysisRead)->name, "second.jpg");
    // The step belonged to the first read only; the second never had one set.
    EXPECT_FALSE(m.slowest(working::kAnalysisRead)->step);
    m.end(second);
    m.end(copy);
    EXPECT_FALSE(m.slowest(working::kSyncCopy));
}

TEST(WorkMeter, BusyGuardOfTheProcessMeter) {
    {
        // The byte 0xff is not valid UTF-8, so the name comes back with the replacement character
        // U+FFFD, whose UTF-8 bytes are EF BF BD.
        auto b = working::busy(working::kSyncCopy, "/x/\xff.jpg", 7);
        b.step("hash");
        auto s = working::meter().slowest(working::kSyncCopy);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->name, "\xEF\xBF\xBD.jpg");
        EXPECT_EQ(s->step, "hash");
    }
    EXPECT_FALSE(working::meter().slowest(working::kSyncCopy));
}

}  // namespace
}  // namespace vexlo::index
