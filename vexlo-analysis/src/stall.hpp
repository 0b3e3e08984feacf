// The stall trail of one work cycle: what was last started reading and
// analysing, and when anything last moved, so the watchdog can say where a
// cycle hangs. Shared by the cycle's readers, workers and watchdog; each call
// is a short update under its mutex.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace vexlo::analysis {

class Trail {
public:
    using Clock = std::chrono::steady_clock;
    explicit Trail(Clock::time_point start) : last_progress_(start) {}

    void reading(const std::string& path);
    void analysing(const std::string& path);
    void finished();
    // The warning line when nothing moved for `limit`, at most once per `limit`.
    std::optional<std::string> stalled(Clock::time_point now, std::chrono::seconds limit);

private:
    std::mutex mutex_;
    std::string last_reading_;
    std::string last_analysing_;
    Clock::time_point last_progress_;
    std::optional<Clock::time_point> last_warned_;
};

}  // namespace vexlo::analysis
