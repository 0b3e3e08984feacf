// Memory use of this process, for the performance report, and how the
// allocator gives memory back. Plain functions; safe from any thread.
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

// Blocks of 1 MiB and more (files read whole, decoded pictures, model inputs)
// get a mapping of their own that goes back to the system when freed. By
// default the allocator keeps them in per-thread arenas once one such block
// was freed, and the analysis passes files between reader and worker threads
// that change with every work cycle: each arena then keeps its own peak
// resident, well above what is in use at any one time. Called once at start.
void map_large_blocks_directly();

}  // namespace vexlo::core::process
