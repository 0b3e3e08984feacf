// The session pool with real sessions of a tiny model: how many it opens,
// which slot a request gets, and what shrinking drops while a slot is busy.
#include "vexlo/analysis/session_pool.hpp"

#include <future>
#include <set>

#include "vexlo/analysis/onnx_env.hpp"

#include <gtest/gtest.h>

namespace vexlo::analysis {
namespace {

using namespace std::chrono_literals;

struct Opened {
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
    // Fails on the n-th session (1-based), when given.
    Pool::Factory factory(int fail_on = 0) const {
        return [count = count, fail_on]() -> core::Result<Ort::Session> {
            if (fail_on && count->load() + 1 == fail_on)
                return core::fail(core::VexloError::io("cannot load tiny.onnx: no"));
            auto s = open_onnx_session(VEXLO_TINY_MODEL);
            if (s) ++*count;
            return s;
        };
    }
};

std::unique_ptr<Pool> pool_of(std::size_t n, const Opened& opened) {
    auto pool = Pool::create(n, opened.factory());
    if (!pool) throw std::runtime_error(pool.error().text());
    return std::move(*pool);
}

TEST(SessionPool, OpensOneAtLeastAndTwelveAtMost) {
    Opened opened;
    auto pool = pool_of(0, opened);
    EXPECT_EQ(opened.count->load(), 1);
    EXPECT_EQ(pool->active(), 1u);
    ASSERT_TRUE(pool->ensure(20));
    EXPECT_EQ(opened.count->load(), 12);
    EXPECT_EQ(pool->active(), 12u);
    ASSERT_TRUE(pool->ensure(3));  // nothing to do
    EXPECT_EQ(opened.count->load(), 12);
}

TEST(SessionPool, RequestsGoRoundTheFreeSessions) {
    Opened opened;
    auto pool = pool_of(3, opened);
    std::vector<std::size_t> got;
    for (std::size_t hint : {0, 1, 2, 3}) got.push_back(pool->pick(hint).slot());
    EXPECT_EQ(got, (std::vector<std::size_t>{0, 1, 2, 0}));

    // A busy slot is passed over without waiting.
    auto busy = pool->pick(1);
    ASSERT_EQ(busy.slot(), 1u);
    EXPECT_EQ(pool->pick(1).slot(), 2u);
}

TEST(SessionPool, WithEverySessionBusyARequestWaitsForItsHintedSlot) {
    Opened opened;
    auto pool = pool_of(3, opened);
    std::optional<Pool::Lease> held[3] = {pool->pick(0), pool->pick(1), pool->pick(2)};
    auto waiting = std::async(std::launch::async, [&] { return pool->pick(5).slot(); });
    // Once it waits, slots set free elsewhere do not draw it away.
    ASSERT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    held[0].reset();
    held[1].reset();
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    held[2].reset();
    EXPECT_EQ(waiting.get(), 2u);  // 5 mod 3
}

TEST(SessionPool, ShrinkingLeavesBusySessionsReachable) {
    struct Case {
        std::size_t keep;
        std::size_t dropped;
        std::size_t dropped_when_idle;
    };
    // Four sessions, slot 2 busy: keeping two drops slot 3 only; keeping one
    // also drops the idle slot 1. Either way slot 2 stays in reach.
    for (const Case c : {Case{2, 1, 2}, Case{1, 2, 1}}) {
        SCOPED_TRACE(c.keep);
        Opened opened;
        auto pool = pool_of(4, opened);
        {
            auto busy = pool->pick(2);
            ASSERT_EQ(busy.slot(), 2u);
            EXPECT_EQ(pool->shrink(c.keep), c.dropped);
            EXPECT_EQ(pool->active(), 3u);
        }
        // The emptied slots are passed over; slot 2 still serves.
        std::set<std::size_t> slots;
        for (std::size_t hint = 0; hint < 6; ++hint) slots.insert(pool->pick(hint).slot());
        EXPECT_TRUE(slots.contains(2));
        EXPECT_FALSE(slots.contains(3));
        if (c.keep == 1) {
            EXPECT_FALSE(slots.contains(1));
        }
        // Idle now: all but one go.
        EXPECT_EQ(pool->shrink(1), c.dropped_when_idle);
        EXPECT_EQ(pool->active(), 1u);
    }
}

TEST(SessionPool, ShrinkKeepsOneAndGrowsBackOnDemand) {
    Opened opened;
    auto pool = pool_of(3, opened);
    EXPECT_EQ(pool->shrink(0), 2u);
    EXPECT_EQ(pool->active(), 1u);
    EXPECT_EQ(pool->shrink(1), 0u);
    EXPECT_EQ(pool->pick(7).slot(), 0u);
    ASSERT_TRUE(pool->ensure(2));
    EXPECT_EQ(opened.count->load(), 4);
}

TEST(SessionPool, AFactoryFailingOnTheThirdSessionKeepsTheFirstTwo) {
    Opened opened;
    auto pool = Pool::create(1, opened.factory(3));
    ASSERT_TRUE(pool);
    auto grown = (*pool)->ensure(4);
    ASSERT_FALSE(grown);
    EXPECT_EQ(grown.error().text(), "cannot load tiny.onnx: no");
    EXPECT_EQ(opened.count->load(), 2);
    EXPECT_EQ((*pool)->active(), 1u);
    EXPECT_EQ((*pool)->pick(1).slot(), 0u);  // slot 1 holds a session but is not yet counted

    Opened failing;
    auto none = Pool::create(2, failing.factory(1));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "cannot load tiny.onnx: no");
}

}  // namespace
}  // namespace vexlo::analysis
