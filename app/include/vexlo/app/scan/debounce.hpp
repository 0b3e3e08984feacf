// Debounce: runs an action once a quiet time has passed since the last poke. A
// stream of pokes keeps postponing the action; one action runs per quiet
// period however many pokes came.
//
// Thread-safety: poke and stop may be called from any thread. The timer runs
// on a thread the Debounce owns and joins; it holds no lock while it sleeps or
// while the action runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

#include "vexlo/core/error.hpp"
#include "vexlo/core/threads.hpp"

namespace vexlo::app {

// The time a Debounce measures and sleeps on; tests drive one by hand.
class DebounceClock {
public:
    using Time = std::chrono::steady_clock::time_point;
    virtual ~DebounceClock() = default;
    virtual Time now() const = 0;
    // Waits until the time; false when a stop was asked first.
    virtual bool sleep_until(std::stop_token stop, Time until) const = 0;
};

std::shared_ptr<const DebounceClock> steady_debounce_clock();

class Debounce {
public:
    explicit Debounce(std::shared_ptr<const DebounceClock> clock = steady_debounce_clock());
    ~Debounce();  // stop()
    Debounce(const Debounce&) = delete;
    Debounce& operator=(const Debounce&) = delete;

    // Records now as the last poke and makes sure a timer runs; while one
    // runs, the action of this poke is dropped. Fails only when the timer
    // thread cannot be started; after stop() it does nothing.
    core::Status poke(std::chrono::milliseconds quiet, std::function<void()> action);
    // No timer starts afterwards; a waiting timer ends without its action.
    // Joins the timer.
    void stop();
    // Whether a timer is waiting towards its action.
    bool waiting() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    core::ThreadGroup timers_{"photos"};
};

}  // namespace vexlo::app
