// The monotonic clock of the place library: the spacing of geocoder requests
// and the age of queued tile jobs are measured on it. Tests use a fake whose
// sleep only moves its time forward.
//
// Thread-safety: implementations are called from many threads at once.
#pragma once

#include <chrono>
#include <memory>

namespace vexlo::geo {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    virtual void sleep_for(Duration d) const = 0;
};

class SteadyClock final : public Clock {
public:
    Instant now() const override;
    void sleep_for(Duration d) const override;
};

std::shared_ptr<const Clock> steady_clock();

}  // namespace vexlo::geo
