// Test helper: waiting for what other threads or processes make true.
//
// A test waits for the condition, never for the clock: the limit only ends a
// test that hangs, so a loaded machine or a sanitizer's slowdown has all the
// room it needs, and a passing test takes only as long as the work.
#pragma once

#include <chrono>
#include <thread>

namespace vexlo::testing {

// Polls `done` every `every` until it holds; false if it still does not hold
// after `limit`.
template <class Done>
bool eventually(Done&& done, std::chrono::milliseconds limit = std::chrono::seconds(120),
                std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(every);
    }
    return done();
}

}  // namespace vexlo::testing
