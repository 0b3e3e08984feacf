#include "vexlo/index/trips.hpp"

#include <cmath>
#include <map>
#include <numbers>
#include <set>

#include <fmt/format.h>

namespace vexlo::index {

double distance_km(double lat1, double lon1, double lat2, double lon2) {
    constexpr double rad = std::numbers::pi / 180.0;
    const double p1 = lat1 * rad;
    const double p2 = lat2 * rad;
    const double dp = (lat2 - lat1) * rad;
    const double dl = (lon2 - lon1) * rad;
    const double a = std::sin(dp / 2) * std::sin(dp / 2) + std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
    return 12742.0 * std::asin(std::sqrt(std::min(1.0, a)));
}

std::string day_text(std::int64_t day) {
    // Days to civil date (Howard Hinnant's civil_from_days).
    const std::int64_t z = day + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return fmt::format("{:04}-{:02}-{:02}", y + (m <= 2), m, d);
}

// The plain grouping of away days into runs; the plausibility checks on
// cameras and positions (wrong clocks, spikes, someone else's camera) belong
// to the trips feature and come with it.
std::vector<Trip> compute_trips(const std::vector<DayItem>& items, const TripSettings& settings) {
    struct Agg {
        std::int64_t photos = 0;
        std::int64_t videos = 0;
        bool located = false;
        bool away = false;
        bool evidence = false;
    };
    std::map<std::int64_t, Agg> days;
    for (const auto& it : items) {
        Agg& a = days[it.day];
        if (it.camera || it.position) a.evidence = true;
        (it.video ? a.videos : a.photos) += 1;
        if (it.position) {
            a.located = true;
            if (distance_km(it.position->first, it.position->second, settings.home_lat, settings.home_lon) >
                settings.radius_km) {
                a.away = true;
            }
        }
    }
    std::vector<Trip> trips;
    std::vector<std::int64_t> run;
    auto close = [&] {
        if (run.empty()) return;
        const std::int64_t first = run.front();
        const std::int64_t last = run.back();
        const auto nights = static_cast<std::uint32_t>(last - first);
        if (nights >= settings.min_nights) {
            Trip t;
            t.start = day_text(first);
            t.end = day_text(last);
            t.since = first * 86400;
            t.until = (last + 1) * 86400;
            t.nights = nights;
            t.days = static_cast<std::uint32_t>(run.size());
            for (auto it = days.lower_bound(first); it != days.end() && it->first <= last; ++it) {
                t.photos += it->second.photos;
                t.videos += it->second.videos;
            }
            trips.push_back(std::move(t));
        }
        run.clear();
    };
    std::optional<std::int64_t> last_evidence;
    for (const auto& [day, a] : days) {
        if (last_evidence && day > *last_evidence + 7) close();
        if (a.evidence) last_evidence = day;
        if (a.away) {
            run.push_back(day);
        } else if (a.located) {
            close();
        }
    }
    close();
    return {trips.rbegin(), trips.rend()};
}

Route compute_route(const std::vector<RoutePoint>& points, double stop_km) {
    struct Acc {
        std::set<std::int64_t> days;
        std::uint64_t n = 0;
        double lat = 0;
        double lon = 0;
        std::int64_t first = 0;
        std::int64_t last = 0;
    };
    std::vector<Acc> stops;
    Route route;
    for (const auto& p : points) {
        const std::int64_t day = day_of(p.time);
        std::optional<std::size_t> best;
        double best_d = 0;
        for (std::size_t i = 0; i < stops.size(); ++i) {
            const auto& s = stops[i];
            const double d = distance_km(p.lat, p.lon, s.lat / static_cast<double>(s.n), s.lon / static_cast<double>(s.n));
            if (d <= stop_km && (!best || d < best_d)) {
                best = i;
                best_d = d;
            }
        }
        if (!best) {
            stops.push_back({{}, 0, 0, 0, day, day});
            best = stops.size() - 1;
        }
        Acc& s = stops[*best];
        s.lat += p.lat;
        s.lon += p.lon;
        ++s.n;
        s.days.insert(day);
        s.first = std::min(s.first, day);
        s.last = std::max(s.last, day);
        if (route.path.empty() || route.path.back() != *best) route.path.push_back(*best);
    }
    for (const auto& s : stops) {
        route.stops.push_back({s.lat / static_cast<double>(s.n), s.lon / static_cast<double>(s.n), day_text(s.first),
                               day_text(s.last), static_cast<std::uint32_t>(s.days.size()), s.n});
    }
    return route;
}

}  // namespace vexlo::index
