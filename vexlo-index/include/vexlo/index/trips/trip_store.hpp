// TripStore: the trips found among the dated, placed photos away from home,
// their routes, and the names the user gave them (trips/trip_storage.cpp;
// records and the finding itself in trips/trips.hpp).
//
// Thread safety: safe from any thread. Every method holds the writer's mutex
// while it reads or writes rows, and lets it go to find the trips in the
// rows read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/index/storage/store.hpp"

namespace vexlo::index {

struct DayItem;
struct Trip;
struct TripSettings;
struct Route;

using core::Result;
using core::Status;

class TripStore : public Store {
public:
    using Store::Store;

    Result<std::vector<DayItem>> trip_items(std::int64_t now) const;
    Result<std::vector<Trip>> trips(const TripSettings& settings, std::int64_t now) const;
    Result<Route> trip_route(std::int64_t since, std::int64_t until, double home_lat, double home_lon, double radius_km,
                             double stop_km) const;
    Status rename_trip(std::int64_t since, std::int64_t until, const std::string& name) const;
};

}  // namespace vexlo::index
