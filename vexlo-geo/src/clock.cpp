/*
 * Supplies the real clock: monotonic time, a sleep that blocks the calling thread, and one shared
 * instance made on first use.
 */
#include "vexlo/geo/clock.hpp"

#include <thread>

namespace vexlo::geo {

Instant SteadyClock::now() const { return std::chrono::steady_clock::now(); }

void SteadyClock::sleep_for(Duration d) const { std::this_thread::sleep_for(d); }

std::shared_ptr<const Clock> steady_clock() {
    static const auto clock = std::make_shared<const SteadyClock>();
    return clock;
}

}  // namespace vexlo::geo
