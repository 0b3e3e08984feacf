// Running an outside program with an argument vector (never a shell): its
// standard output and error are collected, its input is closed, and it is
// killed when it outlives the limit. Safe from any thread.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "vexlo/core/error.hpp"

namespace vexlo::core::process {

struct Outcome {
    int exit_code = -1;  // -1 when ended by a signal
    bool timed_out = false;
    std::string out;
    std::string err;
};

// argv[0] is looked up on PATH. Fails only when the program cannot be started.
Result<Outcome> run(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

}  // namespace vexlo::core::process
