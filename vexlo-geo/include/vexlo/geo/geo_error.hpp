// GeoError: the failures of the place library, which are VexloErrors. The
// fetcher, the place cache, the place service and the tile service report
// Network (the service could not be reached or answered an error, a body could
// not be read, a tile came back empty or waited too long) and Io (the place
// cache failed or the tile service has stopped); a tile outside the map and a
// lookup overtaken by a newer one are Invalid, with their text alone. The
// commands show the log form. Plain value type: safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

#include "vexlo/core/error.hpp"

namespace vexlo::geo {

using GeoError = core::VexloError;

template <class T>
using GeoResult = core::Result<T>;

using GeoStatus = core::Status;

inline std::unexpected<GeoError> geo_fail(GeoError e) { return core::fail(std::move(e)); }

// "bad tile {z}/{x}/{y}".
inline GeoError bad_tile(std::uint8_t z, std::uint32_t x, std::uint32_t y) {
    return GeoError::invalid("bad tile " + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y));
}

// A reverse lookup overtaken by a newer one before it reached the network.
inline GeoError superseded() { return GeoError::invalid("superseded by a newer lookup"); }

}  // namespace vexlo::geo
