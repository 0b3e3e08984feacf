/*
 * Runs tables of command lines through saver_arg and start_path and compares the screen saver
 * number and the start path that come back. A row is a whole argument list with the program path
 * in front, apart from the one that puts the flag there.
 */
#include <gtest/gtest.h>

#include "vexlo/app/shell/startup.hpp"

namespace vexlo::app {
namespace {

TEST(Startup, FirstArgumentInScreenSaverStyle) {
    // The letter counts in either case after a run of slashes and dashes, and must end the text or
    // be followed by a colon: "//--s:" gives 1, while "s1234" and "/sx" give 0.
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{"vexlo"}, 0},
        {{"vexlo", "/s"}, 1},
        {{"vexlo", "-S"}, 1},
        {{"vexlo", "s"}, 1},
        {{"vexlo", "/s:123"}, 1},
        {{"vexlo", "//--s:"}, 1},
        {{"vexlo", "/P"}, 2},
        {{"vexlo", "-p"}, 2},
        {{"vexlo", "p:123"}, 2},
        {{"vexlo", "/c"}, 3},
        {{"vexlo", "C:9"}, 3},
        {{"vexlo", "s1234"}, 0},
        {{"vexlo", "/"}, 0},
        {{"vexlo", ""}, 0},
        {{"vexlo", "x"}, 0},
        {{"vexlo", "--daily-photo"}, 0},
        {{"vexlo", "/s", "/p"}, 1},
        {{"vexlo", "--S:77"}, 1},
        {{"vexlo", "/sx"}, 0},
        {{"vexlo", "\xff"}, 0},
    };
    for (const auto& [args, mode] : cases) EXPECT_EQ(saver_arg(args), mode) << (args.size() > 1 ? args[1] : "");
}

TEST(Startup, PreviewEndsDailyPhotoRunsHeadlessElseTheApplication) {
    using P = StartPath;
    // Preview wins over --daily-photo, but /s does not. The flag must match whole and in exact
    // case.
    const std::pair<std::vector<std::string>, P> cases[] = {
        {{"vexlo"}, P::Application},
        {{"vexlo", "/P", "--daily-photo"}, P::Preview},
        {{"vexlo", "-p"}, P::Preview},
        {{"vexlo", "/s", "--daily-photo"}, P::DailyPhoto},
        {{"vexlo", "--daily-photo"}, P::DailyPhoto},
        {{"--daily-photo"}, P::DailyPhoto},  // the program path counts too
        {{"vexlo", "--Daily-Photo"}, P::Application},
        {{"vexlo", "--daily-photo=1"}, P::Application},
        {{"vexlo", "/c"}, P::Application},
        {{"vexlo", "/s"}, P::Application},
    };
    for (const auto& [args, path] : cases) EXPECT_EQ(start_path(args), path) << args.back();
}

}  // namespace
}  // namespace vexlo::app
