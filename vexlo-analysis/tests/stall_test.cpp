// The watchdog's stall line: after 30 s without progress, then at most every 30 s.
#include "stall.hpp"

#include <gtest/gtest.h>

namespace vexlo::analysis {
namespace {

using namespace std::chrono_literals;

// The times are passed in rather than waited for, so the loop runs through 95 seconds at once; a
// line comes at 30, 60 and 90, which makes three.
TEST(Trail, StallLineComesEvery30SecondsWhileNothingMoves) {
    const auto start = Trail::Clock::now();
    Trail trail(start);
    std::vector<std::string> lines;
    for (int s = 1; s <= 95; ++s) {
        if (auto line = trail.stalled(start + std::chrono::seconds(s), 30s)) lines.push_back(*line);
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "[analysis] no file has started or finished for 30 s. Last started reading: none. Last started "
              "analysing: none.");
    EXPECT_NE(lines[1].find("for 60 s."), std::string::npos);
    EXPECT_NE(lines[2].find("for 90 s."), std::string::npos);

    Trail moving(start);
    moving.reading("/p/a.jpg");
    moving.analysing("/p/b.jpg");
    // Read after the two calls that count as progress. 29 s leaves a second for the time between
    // them and this reading, and 31 s is past the limit for certain.
    const auto now = Trail::Clock::now();
    EXPECT_EQ(moving.stalled(now + 29s, 30s), std::nullopt) << "progress resets the idle time";
    auto line = moving.stalled(now + 31s, 30s);
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("Last started reading: /p/a.jpg. Last started analysing: /p/b.jpg."), std::string::npos);
}

}  // namespace
}  // namespace vexlo::analysis
