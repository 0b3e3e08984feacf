// Records of the privacy area (share codes: 0 normal, 3 private, 4 copied to
// the sync folder).
#pragma once

#include <cstdint>

#include "vexlo/core/describe.hpp"

namespace vexlo::index {

struct ShareCounts {
    std::int64_t unsynced = 0;  // not yet copied, in folders that feed the sync folder; 0 without one
    std::int64_t private_ = 0;
    bool operator==(const ShareCounts&) const = default;
};
VEXLO_RECORD(ShareCounts, "ShareCounts", unsynced, (key, private_, "private"))

}  // namespace vexlo::index
