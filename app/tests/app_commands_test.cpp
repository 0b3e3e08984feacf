/*
 * Checks that set_effort holds the asked level to its range, applies and stores the result, and
 * logs one line about it.
 */
#include <gtest/gtest.h>

#include "test_shell.hpp"
#include "vexlo/app/shell/app_commands.hpp"
#include "vexlo/core/effort.hpp"
#include "vexlo/index/storage/setting_store.hpp"

namespace vexlo::app {
namespace {

TEST(SetEffort, ClampsStoresAndLogs) {
    auto state = testing::test_state();
    // Levels end at 4, so 9 and 255 both give 4, while 0 and 3 are kept.
    const struct {
        std::uint8_t asked;
        std::uint8_t level;
        const char* name;
    } cases[] = {{9, 4, "Fastest"}, {255, 4, "Fastest"}, {0, 0, "Gentle"}, {3, 3, "Quick"}};
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(set_effort(*state, c.asked));
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(core::effort::level(), c.level);
        EXPECT_EQ(index::SettingStore(state->db).get_setting("work.effort").value(), std::to_string(c.level));
        // The worker count is worked out for the machine running the test, so the expected line
        // fits any number of cores.
        const std::string line =
            std::string("[perf] effort set to ") + c.name + " (" +
            std::to_string(core::effort::workers_for(c.level, core::effort::available_parallelism())) +
            " photos at once)\n";
        EXPECT_EQ(log, line);
    }
    // The level is shared by the whole process; without this, tests that run later would start at
    // the 3 of the last case.
    core::effort::set_level(2);
}

}  // namespace
}  // namespace vexlo::app
