#include "vexlo/index/trips/trips.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

namespace vexlo::index {

double distance_km(double lat1, double lon1, double lat2, double lon2) {
    constexpr double rad = std::numbers::pi / 180.0;
    const double p1 = lat1 * rad;
    const double p2 = lat2 * rad;
    const double dp = (lat2 - lat1) * rad;
    const double dl = (lon2 - lon1) * rad;
    const double a =
        std::sin(dp / 2) * std::sin(dp / 2) + std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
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

namespace {

using Position = std::pair<double, double>;

double distance(const Position& a, const Position& b) { return distance_km(a.first, a.second, b.first, b.second); }

// One day away from home within a run.
struct Away {
    std::vector<std::uint32_t> cameras;
    std::int64_t day = 0;
    Position at;
};

// What one day of the library shows.
struct DayAgg {
    std::optional<Position> position;    // the first item away from home
    std::vector<std::uint32_t> cameras;  // of the away items, each once
    std::int64_t photos = 0;
    std::int64_t videos = 0;
    bool located = false;
    bool away = false;
    bool evidence = false;
};

void add_once(std::vector<std::uint32_t>& list, std::uint32_t camera) {
    if (std::find(list.begin(), list.end(), camera) == list.end()) list.push_back(camera);
}

// Pictures from a camera with a wrong clock or a wrong position: of two
// pictures of one day too far apart for the time between them, the one from
// the camera used on fewer days loses its position. Reads the original
// positions, changes only the copy.
std::vector<DayItem> without_impossible(const std::vector<DayItem>& items) {
    std::unordered_map<std::uint32_t, std::set<std::int64_t>> camera_days;
    std::map<std::int64_t, std::vector<std::size_t>> located;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].camera) camera_days[*items[i].camera].insert(items[i].day);
        if (items[i].position) located[items[i].day].push_back(i);
    }
    const auto day_count = [&](const std::optional<std::uint32_t>& camera) -> std::size_t {
        if (!camera) return 0;
        auto it = camera_days.find(*camera);
        return it == camera_days.end() ? 0 : it->second.size();
    };
    std::vector<DayItem> copy = items;
    for (const auto& [day, ids] : located) {
        std::size_t most = 0;
        for (const std::size_t i : ids) most = std::max(most, day_count(items[i].camera));
        for (const std::size_t u : ids) {
            const DayItem& a = items[u];
            // Only a camera used on more days can take the position away, so
            // the pairs with the others need no distance.
            const std::size_t mine = day_count(a.camera);
            if (mine >= most) continue;
            for (const std::size_t o : ids) {
                const DayItem& b = items[o];
                if (!b.camera || b.camera == a.camera || day_count(b.camera) <= mine) continue;
                const double hours =
                    static_cast<double>(a.time - b.time) / 3600.0 + (a.position->second - b.position->second) / -15.0;
                if (distance(*b.position, *a.position) <= std::abs(hours) * 700.0 + 150.0) continue;
                copy[u].position.reset();
                break;
            }
        }
    }
    return copy;
}

// The points of one run of away days, with the tests that drop the days that
// cannot have been part of the trip.
class RunCheck {
public:
    explicit RunCheck(const std::vector<Away>& run) : run_(run), kept_(run.size(), true) {
        for (const auto& p : run)
            for (const auto c : p.cameras) {
                ++uses_[c];
                ++uses_total_;
            }
    }

    // The indices of the points that stay.
    std::vector<std::size_t> kept_points() {
        drop_spikes();
        drop_small_groups();
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < run_.size(); ++i)
            if (kept_[i]) out.push_back(i);
        return out;
    }
    bool dropped(std::size_t i) const { return !kept_[i]; }

private:
    double dist(std::size_t i, std::size_t j) const { return distance(run_[i].at, run_[j].at); }

    // The cameras of points first..last and those of all other points are
    // both known and have none in common.
    bool foreign(std::size_t first, std::size_t last) const {
        std::unordered_map<std::uint32_t, std::size_t> in;
        std::size_t inside = 0;
        for (std::size_t i = first; i <= last; ++i)
            for (const auto c : run_[i].cameras) {
                ++in[c];
                ++inside;
            }
        if (in.empty() || inside == uses_total_) return false;  // no cameras on one side
        for (const auto& [c, n] : in)
            if (uses_.at(c) > n) return false;  // also used outside
        return true;
    }

    // Far away and straight back: one day, or two days in a row.
    void drop_spikes() {
        const std::size_t n = run_.size();
        for (std::size_t i = 1; n >= 3 && i + 1 < n; ++i) {
            if (!kept_[i]) continue;
            const double limit = foreign(i, i) ? 750.0 : 1500.0;
            const double d1 = dist(i - 1, i);
            const double d2 = dist(i, i + 1);
            if (d1 >= limit && d2 >= limit && dist(i - 1, i + 1) <= 0.25 * std::min(d1, d2)) kept_[i] = false;
        }
        for (std::size_t i = 1; n >= 4 && i + 2 < n; ++i) {
            if (run_[i + 1].day - run_[i].day > 1 || !kept_[i] || !kept_[i + 1]) continue;
            const double limit = foreign(i, i + 1) ? 750.0 : 1500.0;
            const double d1 = dist(i - 1, i);
            const double d2 = dist(i + 1, i + 2);
            if (d1 >= limit && d2 >= limit && dist(i - 1, i + 2) <= 0.25 * std::min(d1, d2)) {
                kept_[i] = false;
                kept_[i + 1] = false;
            }
        }
    }

    // Groups of one or two days that someone else took, or that lie too far
    // from their bigger neighbours to have been reached.
    void drop_small_groups() {
        std::vector<std::vector<std::size_t>> groups;
        for (std::size_t i = 0; i < run_.size(); ++i) {
            if (!kept_[i]) continue;
            if (groups.empty() || run_[i].day - run_[groups.back().back()].day >= 3) groups.emplace_back();
            groups.back().push_back(i);
        }
        std::size_t largest = 0;
        for (const auto& g : groups) largest = std::max(largest, g.size());
        for (std::size_t k = 0; k < groups.size(); ++k) {
            const auto& g = groups[k];
            if (g.size() > 2) continue;
            const bool is_foreign = foreign(g.front(), g.back());
            const double speed = is_foreign ? 400.0 : 800.0;
            const auto too_fast = [&](std::size_t from, std::size_t to) {
                const auto days = std::max<std::int64_t>(run_[to].day - run_[from].day, 1);
                return dist(from, to) / static_cast<double>(days) > speed;
            };
            bool has_neighbour = false;
            bool smaller = false;
            bool fast_to_all = true;
            if (k > 0) {
                has_neighbour = true;
                smaller = smaller || groups[k - 1].size() > g.size();
                fast_to_all = fast_to_all && too_fast(groups[k - 1].back(), g.front());
            }
            if (k + 1 < groups.size()) {
                has_neighbour = true;
                smaller = smaller || groups[k + 1].size() > g.size();
                fast_to_all = fast_to_all && too_fast(g.back(), groups[k + 1].front());
            }
            if ((is_foreign && largest > g.size()) || (has_neighbour && smaller && fast_to_all))
                for (const auto i : g) kept_[i] = false;
        }
    }

    const std::vector<Away>& run_;
    std::vector<bool> kept_;
    std::unordered_map<std::uint32_t, std::size_t> uses_;  // points of the run that carry each camera
    std::size_t uses_total_ = 0;
};

}  // namespace

std::vector<Trip> compute_trips(const std::vector<DayItem>& items, const TripSettings& settings) {
    const std::vector<DayItem> copy = without_impossible(items);
    const auto away_from_home = [&](const Position& p) {
        return distance_km(p.first, p.second, settings.home_lat, settings.home_lon) > settings.radius_km;
    };
    std::map<std::int64_t, DayAgg> days;
    std::unordered_map<std::uint32_t, std::set<std::int64_t>> home_days;
    for (const auto& it : copy) {
        DayAgg& a = days[it.day];
        if (it.camera || it.position) a.evidence = true;
        (it.video ? a.videos : a.photos) += 1;
        if (!it.position) continue;
        a.located = true;
        if (away_from_home(*it.position)) {
            a.away = true;
            if (!a.position) a.position = it.position;
            if (it.camera) add_once(a.cameras, *it.camera);
        } else if (it.camera) {
            home_days[*it.camera].insert(it.day);
        }
    }
    std::set<std::uint32_t> home_cameras;
    for (const auto& [camera, on] : home_days)
        if (on.size() > 2) home_cameras.insert(camera);

    std::vector<Trip> trips;
    std::vector<Away> run;
    auto close = [&] {
        if (run.empty()) return;
        RunCheck check(run);
        const auto kept = check.kept_points();
        const auto done = [&] { run.clear(); };
        if (kept.empty()) return done();
        if (!home_cameras.empty()) {
            bool any_camera = false;
            bool home_camera = false;
            for (const auto i : kept)
                for (const auto c : run[i].cameras) {
                    any_camera = true;
                    home_camera = home_camera || home_cameras.contains(c);
                }
            if (any_camera && !home_camera) return done();
        }
        const std::int64_t first = run[kept.front()].day;
        const std::int64_t last = run[kept.back()].day;
        const auto nights = static_cast<std::uint32_t>(last - first);
        if (nights < settings.min_nights) return done();
        std::set<std::int64_t> left_out;
        for (std::size_t i = 0; i < run.size(); ++i)
            if (check.dropped(i)) left_out.insert(run[i].day);
        Trip t;
        t.start = day_text(first);
        t.end = day_text(last);
        t.since = first * 86400;
        t.until = (last + 1) * 86400;
        t.nights = nights;
        t.days = static_cast<std::uint32_t>(kept.size());
        for (auto it = days.lower_bound(first); it != days.end() && it->first <= last; ++it) {
            if (left_out.contains(it->first)) continue;
            t.photos += it->second.photos;
            t.videos += it->second.videos;
        }
        trips.push_back(std::move(t));
        done();
    };
    std::optional<std::int64_t> last_evidence;
    for (const auto& [day, a] : days) {
        if (last_evidence && day > *last_evidence + 7) close();
        if (a.evidence) last_evidence = day;
        if (a.away) {
            run.push_back({a.cameras, day, *a.position});
        } else if (a.located) {
            close();
        }
    }
    close();
    return {trips.rbegin(), trips.rend()};
}

std::optional<std::pair<double, double>> infer_home(const std::vector<DayItem>& items) {
    struct Cell {
        std::set<std::int64_t> days;
        std::uint64_t items = 0;
        double lat = 0;
        double lon = 0;
    };
    std::map<std::pair<std::int64_t, std::int64_t>, Cell> cells;
    for (const auto& it : items) {
        if (!it.position) continue;
        const auto [lat, lon] = *it.position;
        Cell& c =
            cells[{static_cast<std::int64_t>(std::floor(lat * 10)), static_cast<std::int64_t>(std::floor(lon * 10))}];
        c.days.insert(it.day);
        ++c.items;
        c.lat += lat;
        c.lon += lon;
    }
    // The map runs by latitude index, then longitude index: on a tie the first one seen stays.
    const Cell* best = nullptr;
    for (const auto& [key, c] : cells) {
        if (!best || c.days.size() > best->days.size() || (c.days.size() == best->days.size() && c.items > best->items))
            best = &c;
    }
    if (!best) return std::nullopt;
    const auto n = static_cast<double>(best->items);
    return std::pair{best->lat / n, best->lon / n};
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
            const double d =
                distance_km(p.lat, p.lon, s.lat / static_cast<double>(s.n), s.lon / static_cast<double>(s.n));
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
