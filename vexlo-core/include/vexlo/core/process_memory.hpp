// Memory use of this process, for the performance report.
// Plain functions; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

namespace vexlo::core::process {

struct MemoryUse {
    double memory_mb = 0;
    double private_mb = 0;
    bool operator==(const MemoryUse&) const = default;
};

// Resident size from /proc/self/status; none when it cannot be read.
std::optional<MemoryUse> memory();
// The same from the text of a status file.
std::optional<MemoryUse> memory_from_status(std::string_view status);

}  // namespace vexlo::core::process
