// Records of the privacy area (share codes: 0 normal, 3 private, 4 copied to
// the sync folder).
#pragma once

#include <cstdint>

namespace vexlo::index {

struct ShareCounts {
    std::int64_t unsynced = 0;  // not yet copied, in folders that feed the sync folder; 0 without one
    std::int64_t private_ = 0;  // JSON key "private"
    bool operator==(const ShareCounts&) const = default;
};

}  // namespace vexlo::index
