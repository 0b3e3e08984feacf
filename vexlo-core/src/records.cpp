/*
 * Checks a latitude and longitude box and brings it into range, refusing non-finite values and a
 * south above north.
 */
#include "vexlo/core/records.hpp"

#include <algorithm>
#include <cmath>

#include "vexlo/core/json.hpp"

namespace vexlo::core {

std::optional<Bounds> Bounds::normalized() const {
    if (!std::isfinite(south) || !std::isfinite(west) || !std::isfinite(north) || !std::isfinite(east)) {
        return std::nullopt;
    }
    if (south > north) return std::nullopt;
    Bounds b = *this;
    b.south = std::clamp(south, -90.0, 90.0);
    b.north = std::clamp(north, -90.0, 90.0);
    // West above east means the box crosses the 180° meridian: west 170 and east -170 span -170 +
    // 360 - 170 = 20 degrees.
    const double span = west <= east ? east - west : east + 360.0 - west;
    if (span >= 360.0) {
        b.west = -180.0;
        b.east = 180.0;
    } else {
        b.west = std::clamp(west, -180.0, 180.0);
        b.east = std::clamp(east, -180.0, 180.0);
    }
    return b;
}

}  // namespace vexlo::core
