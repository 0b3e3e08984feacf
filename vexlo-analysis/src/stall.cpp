/*
 * Notes when a file starts or finishes, under one mutex, and words a warning when stalled is asked
 * and the time since the last note has reached the limit.
 */
#include "stall.hpp"

namespace vexlo::analysis {

void Trail::reading(const std::string& path) {
    std::lock_guard lock(mutex_);
    last_reading_ = path;
    last_progress_ = Clock::now();
}

void Trail::analysing(const std::string& path) {
    std::lock_guard lock(mutex_);
    last_analysing_ = path;
    last_progress_ = Clock::now();
}

void Trail::finished() {
    std::lock_guard lock(mutex_);
    last_progress_ = Clock::now();
}

std::optional<std::string> Trail::stalled(Clock::time_point now, std::chrono::seconds limit) {
    std::lock_guard lock(mutex_);
    const auto idle = now - last_progress_;
    if (idle < limit) return std::nullopt;
    // The last warning has its own time: with a limit of 60 s a hang warns at 60 s and not again
    // before 120 s.
    if (last_warned_ && now - *last_warned_ < limit) return std::nullopt;
    last_warned_ = now;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(idle).count();
    return "[analysis] no file has started or finished for " + std::to_string(secs) +
           " s. Last started reading: " + (last_reading_.empty() ? "none" : last_reading_) +
           ". Last started analysing: " + (last_analysing_.empty() ? "none" : last_analysing_) + ".";
}

}  // namespace vexlo::analysis
