// Trips away from home, computed from the library's dated and located items;
// only the names users give to trips are stored (TripStore::rename_trip). Pure
// functions over plain records; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/core/json_write.hpp"

namespace vexlo::index {

class Db;

// One dated library item as the trips computation sees it.
struct DayItem {
    std::int64_t time = 0;                              // capture time, Unix seconds
    std::int64_t day = 0;                               // floor(time / 86400)
    std::optional<std::pair<double, double>> position;  // latitude, longitude
    bool video = false;
    std::optional<std::uint32_t> camera;  // equal numbers mean equal camera texts
    bool operator==(const DayItem&) const = default;
};

struct TripSettings {
    double home_lat = 0;
    double home_lon = 0;
    double radius_km = 50;
    std::uint32_t min_nights = 1;
};

struct Trip {
    std::string start;  // "YYYY-MM-DD"
    std::string end;
    std::int64_t since = 0;  // first day * 86400
    std::int64_t until = 0;  // (last day + 1) * 86400
    std::uint32_t nights = 0;
    std::uint32_t days = 0;
    std::int64_t photos = 0;
    std::int64_t videos = 0;
    std::optional<std::string> name;
    bool operator==(const Trip&) const = default;
};
VEXLO_RECORD(Trip, "Trip", start, end, since, until, nights, days, photos, videos, name)

struct RoutePoint {
    std::int64_t time = 0;
    double lat = 0;
    double lon = 0;
};

struct Stop {
    double lat = 0;
    double lon = 0;
    std::string first;
    std::string last;
    std::uint32_t days = 0;
    std::uint64_t items = 0;
    bool operator==(const Stop&) const = default;
};
VEXLO_RECORD(Stop, "Stop", lat, lon, first, last, days, items)

struct Route {
    std::vector<Stop> stops;        // in order of first visit
    std::vector<std::size_t> path;  // indexes into stops, no two equal neighbours
    bool operator==(const Route&) const = default;
};
VEXLO_RECORD(Route, "Route", stops, path)

// Great-circle distance on a sphere of 12,742 km diameter.
double distance_km(double lat1, double lon1, double lat2, double lon2);

// Day number (days since 1970-01-01) as "YYYY-MM-DD".
std::string day_text(std::int64_t day);

// Floor division of Unix seconds into day numbers.
inline std::int64_t day_of(std::int64_t t) { return t >= 0 ? t / 86400 : -((-t + 86399) / 86400); }

// Runs of days away from home, newest first, without names. Items of one day
// are taken in the order given (the first away item gives the day's position).
std::vector<Trip> compute_trips(const std::vector<DayItem>& items, const TripSettings& settings);

// The mean position of the 0.1-degree cell with the most distinct days (then
// the most items, then the smaller indices); none without located items.
std::optional<std::pair<double, double>> infer_home(const std::vector<DayItem>& items);

// infer_home over the library's trip items for `now` (TripStore::trip_items).
core::Result<std::optional<std::pair<double, double>>> suggest_home(const Db& db, std::int64_t now);

// Points in time order grouped into stops, with the visiting path.
Route compute_route(const std::vector<RoutePoint>& points, double stop_km);

}  // namespace vexlo::index
