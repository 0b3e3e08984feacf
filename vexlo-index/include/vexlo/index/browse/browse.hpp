// Records of browsing the library through the view filter.
#pragma once

#include <cstdint>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/browse/view_filter.hpp"

namespace vexlo::index {

struct LocationCounts {
    std::int64_t without = 0;
    std::int64_t undated = 0;
    std::int64_t total = 0;
    bool operator==(const LocationCounts&) const = default;
};
VEXLO_RECORD(LocationCounts, "LocationCounts", without, undated, total)

}  // namespace vexlo::index
