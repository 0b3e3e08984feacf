// Background: the shell's own long-lived threads. Each is started named, gets
// a Sleeper for its waits, and is asked to stop and joined when the
// Background goes (at the end of the application handle), so no thread
// outlives what it uses.
//
// Thread-safe: start may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "vexlo/core/error.hpp"

namespace vexlo::app {

// Waits the given time; false when the thread must end instead.
using Sleeper = std::function<bool(std::chrono::milliseconds)>;

class Background {
public:
    Background();
    ~Background();  // asks every thread to stop, then joins them
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Fails with "failed to spawn thread" when the system refuses a thread.
    core::Status start(std::string name, std::function<void(const Sleeper&)> body);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Turns of `turn`, each after a wait of `every`, until the sleeper says stop.
void run_every(const Sleeper& sleep, std::chrono::milliseconds every, const std::function<void()>& turn);

}  // namespace vexlo::app
