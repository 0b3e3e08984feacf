// What the tests of the shell's loops share: a clock the test moves by hand,
// and the events a loop sends to the page, as they were sent.
#pragma once

#include <cstdint>
#include <string>

#include "vexlo/core/activity.hpp"

namespace vexlo::app::testing {

struct SteppedClock : core::Clock {
    std::int64_t now = 1'700'000'000'000;
    std::int64_t now_ms() const override { return now; }
};

struct Event {
    std::string name, payload;
    bool operator==(const Event&) const = default;
};

}  // namespace vexlo::app::testing
