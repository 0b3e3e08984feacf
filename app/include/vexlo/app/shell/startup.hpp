// Start-up decisions taken from the command line before any window exists.
// Pure functions of the argument list: safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vexlo::app {

// Screen-saver mode from the first argument after the program path:
// 0 none, 1 screen-saver run ("s"), 2 preview request ("p"), 3 configure ("c").
// Leading "/" and "-" are dropped and ASCII capitals lowered; the letter must
// stand alone or be followed by ":" and anything.
std::uint8_t saver_arg(std::span<const std::string> args);

enum class StartPath : std::uint8_t {
    Preview,     // end at once, status 0
    DailyPhoto,  // run the daily-picture job without a window, status 0
    Application  // build the shell and run the event loop
};

// args: every program argument, the program path first.
StartPath start_path(std::span<const std::string> args);

// The daily-picture run without a window (slideshow_os.cpp); does nothing
// when there is no library yet.
void run_daily_headless();

inline constexpr int kFailedStartStatus = 101;

}  // namespace vexlo::app
