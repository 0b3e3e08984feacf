// Trips away from home, computed from the library's dated and located items;
// only the names users give to trips are stored (Db::rename_trip). Pure
// functions over plain records; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexlo::index {

// One dated library item as the trips computation sees it.
struct DayItem {
    std::int64_t time = 0;                            // capture time, Unix seconds
    std::int64_t day = 0;                             // floor(time / 86400)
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

struct Route {
    std::vector<Stop> stops;          // in order of first visit
    std::vector<std::size_t> path;    // indexes into stops, no two equal neighbours
    bool operator==(const Route&) const = default;
};

// Great-circle distance on a sphere of 12,742 km diameter.
double distance_km(double lat1, double lon1, double lat2, double lon2);

// Day number (days since 1970-01-01) as "YYYY-MM-DD".
std::string day_text(std::int64_t day);

// Floor division of Unix seconds into day numbers.
inline std::int64_t day_of(std::int64_t t) { return t >= 0 ? t / 86400 : -((-t + 86399) / 86400); }

// Runs of days away from home, newest first, without names.
std::vector<Trip> compute_trips(const std::vector<DayItem>& items, const TripSettings& settings);

// Points in time order grouped into stops, with the visiting path.
Route compute_route(const std::vector<RoutePoint>& points, double stop_km);

}  // namespace vexlo::index
