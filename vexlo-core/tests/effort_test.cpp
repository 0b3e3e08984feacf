/*
 * Checks how an effort level from 0 to 4 turns into a number of workers and a scheduling class for
 * threads. The functions ending in _for work from the values they are given, while the live ones
 * use the level last set and the core count of the machine. That level outlives a test, so the
 * fixture puts the default back after each one. Scheduling is tested on threads made for the
 * purpose, because applying a class changes the calling thread.
 */
#include "vexlo/core/effort.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

namespace effort = vexlo::core::effort;

class Effort : public ::testing::Test {
protected:
    // Without this, a level left behind by one test would break the one that expects to start at
    // the default.
    void TearDown() override { effort::set_level(effort::kDefaultLevel); }
};

TEST_F(Effort, WorkerCountsPerCoreCount) {
    struct Case {
        std::optional<unsigned> cores;
        unsigned max;
        unsigned by_level[5];
    };
    // An unknown core count gets the same row as 4 cores, which is not the row for a reported
    // count of 0. From 16 cores on the numbers stop growing: 16, 24 and 256 all give at most 12
    // workers.
    const Case cases[] = {
        {std::nullopt, 2, {1, 1, 2, 2, 2}},
        {0, 1, {1, 1, 1, 1, 1}},
        {1, 1, {1, 1, 1, 1, 1}},
        {2, 1, {1, 1, 1, 1, 1}},
        {3, 1, {1, 1, 1, 1, 1}},
        {4, 2, {1, 1, 2, 2, 2}},
        {6, 4, {1, 1, 3, 4, 4}},
        {8, 6, {1, 2, 4, 5, 6}},
        {16, 12, {1, 2, 4, 8, 12}},
        {24, 12, {1, 2, 4, 8, 12}},
        {256, 12, {1, 2, 4, 8, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cores ? std::to_string(*c.cores) : "unknown");
        EXPECT_EQ(effort::max_workers_for(c.cores), c.max);
        for (std::uint8_t level = 0; level < 5; ++level) {
            EXPECT_EQ(effort::workers_for(level, c.cores), c.by_level[level]) << "level " << int(level);
        }
        // A level past the end counts as the highest one, so 9 gives the same number as 4.
        EXPECT_EQ(effort::workers_for(9, c.cores), c.by_level[4]);
    }
}

TEST_F(Effort, LevelIsClampedAndNamed) {
    // Relies on no level having been set yet in this test: 2 is the default.
    EXPECT_EQ(effort::level(), 2);
    EXPECT_EQ(effort::level_name(effort::level()), "Balanced");
    const std::pair<std::uint8_t, std::uint8_t> cases[] = {{7, 4}, {4, 4}, {0, 0}, {3, 3}, {255, 4}, {1, 1}};
    for (const auto& [given, stored] : cases) {
        effort::set_level(given);
        EXPECT_EQ(effort::level(), stored) << int(given);
    }
    const char* names[] = {"Gentle", "Light", "Balanced", "Quick", "Fastest", "Fastest"};
    for (std::uint8_t i = 0; i < 6; ++i) EXPECT_EQ(effort::level_name(i), names[i]);
}

TEST_F(Effort, StoredSettingText) {
    // Parsing does not clamp to the known levels: "9" and "255" come back as they are. It refuses
    // what does not fit eight bits, such as "300", and permits one leading plus sign but no
    // spaces.
    const std::pair<const char*, std::optional<std::uint8_t>> cases[] = {
        {"9", 9}, {"+3", 3}, {"007", 7},  {"255", 255}, {"0", 0},   {"-1", {}},  {"abc", {}}, {"300", {}},
        {"", {}}, {"+", {}}, {"++1", {}}, {" 1", {}},   {"1 ", {}}, {"1.0", {}}, {"+-1", {}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(effort::parse_level(text), want) << text;
}

TEST_F(Effort, LiveCountsFollowTheLevel) {
    const auto cores = effort::available_parallelism();
    for (std::uint8_t level = 0; level < 5; ++level) {
        effort::set_level(level);
        EXPECT_EQ(effort::workers(), effort::workers_for(level, cores));
        EXPECT_GE(effort::workers(), 1u);
    }
    EXPECT_EQ(effort::max_workers(), effort::max_workers_for(cores));
    // An unknown core count is taken as 4, in line with the first row of the worker table.
    EXPECT_EQ(effort::cores(), cores.value_or(4));
}

TEST_F(Effort, ThreadClassIsAppliedOncePerChange) {
    EXPECT_EQ(effort::thread_class_for(0), effort::ThreadClass::Background);
    EXPECT_EQ(effort::thread_class_for(1), effort::ThreadClass::Utility);
    EXPECT_EQ(effort::thread_class_for(2), effort::ThreadClass::Utility);
    EXPECT_EQ(effort::thread_class_for(3), effort::ThreadClass::UserInitiated);
    EXPECT_EQ(effort::thread_class_for(4), effort::ThreadClass::UserInitiated);

    // A fresh thread each time, so the class of this test thread stays as it was.
    std::thread([] {
        // The steps run from quick to slow. On Linux a thread may raise its nice value freely,
        // while lowering it again usually needs a privilege.
        effort::set_level(3);
        EXPECT_TRUE(effort::apply_to_this_thread());
        EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
        EXPECT_FALSE(effort::apply_to_this_thread());
        effort::set_level(2);
        EXPECT_TRUE(effort::apply_to_this_thread());
        EXPECT_EQ(sched_getscheduler(0), SCHED_BATCH);
        // Linux keeps a nice value per thread, so the thread's own id is asked about rather than
        // the process id.
        EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), 10);
        // Levels 1 and 2 share the Utility class, so this change of level leaves nothing to apply
        // and the answer is false.
        effort::set_level(1);
        EXPECT_FALSE(effort::apply_to_this_thread());
        effort::set_level(0);
        EXPECT_TRUE(effort::apply_to_this_thread());
        EXPECT_EQ(sched_getscheduler(0), SCHED_IDLE);
        EXPECT_FALSE(effort::apply_to_this_thread());
    }).join();

    // The thread before ended in this same class, yet a new thread still has to apply it: what was
    // applied is remembered for each thread, not for the process.
    std::thread([] {
        effort::set_level(0);
        EXPECT_TRUE(effort::apply_to_this_thread()) << "the first call on a thread always applies";
    }).join();
}
