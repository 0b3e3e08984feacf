// The debouncer on a clock the test moves by hand: every wait is for a state
// of the timer, never for time to pass.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "fake_photos.hpp"
#include "vexlo/app/scan/debounce.hpp"

namespace vexlo::app::testing {
namespace {

using namespace std::chrono_literals;

class QuietTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<DebounceClock::Time> ran_;  // the clock's time at each action
    // Declared last, so its thread is joined before the action's record goes.
    Debounce quiet_{clock_};

    void poke() {
        ASSERT_TRUE(quiet_.poke(5s, [this] {
            std::lock_guard lock(mu_);
            ran_.push_back(clock_->now());
            cv_.notify_all();
        }));
    }
    std::vector<DebounceClock::Time> wait_actions(std::size_t n) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, 20s, [&] { return ran_.size() >= n; });
        return ran_;
    }
    std::size_t actions() {
        std::lock_guard lock(mu_);
        return ran_.size();
    }
};

TEST_F(QuietTest, TenPokesOneSecondApartRunTheActionOnceFiveSecondsAfterTheLast) {
    const auto t0 = clock_->start();
    for (int i = 0; i < 10; ++i) {
        if (i > 0) clock_->advance(1s);
        poke();
    }
    // 4 s after the last poke, whatever it slept towards before, the timer
    // now sleeps towards 5 s after the last poke.
    clock_->advance(4s);
    ASSERT_TRUE(clock_->wait_sleeper(t0 + 14s));
    EXPECT_EQ(actions(), 0u);
    EXPECT_TRUE(quiet_.waiting());

    clock_->advance(1s);
    auto ran = wait_actions(1);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0], t0 + 14s);
    quiet_.stop();  // joins the timer: nothing more can come
    EXPECT_EQ(actions(), 1u);
    EXPECT_FALSE(quiet_.waiting());
}

TEST_F(QuietTest, TwoPokesSixSecondsApartRunTheActionTwice) {
    const auto t0 = clock_->start();
    poke();
    clock_->advance(5s);
    ASSERT_EQ(wait_actions(1).size(), 1u);
    clock_->advance(1s);
    poke();
    clock_->advance(5s);
    auto ran = wait_actions(2);
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[0], t0 + 5s);
    EXPECT_EQ(ran[1], t0 + 11s);
}

TEST_F(QuietTest, StoppedWhileWaitingTheActionNeverRunsAndLaterPokesDoNothing) {
    const auto t0 = clock_->start();
    poke();
    ASSERT_TRUE(clock_->wait_sleeper(t0 + 5s));
    quiet_.stop();
    EXPECT_FALSE(quiet_.waiting());
    poke();
    EXPECT_FALSE(quiet_.waiting());
    clock_->advance(10s);
    EXPECT_EQ(actions(), 0u);
}

}  // namespace
}  // namespace vexlo::app::testing
