#include <algorithm>
#include <unordered_map>

#include "storage/shared_queries.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/trips/trip_store.hpp"
#include "vexlo/index/trips/trips.hpp"

namespace vexlo::index {

namespace {

// Nothing captured before 1990 reaches the trips: such dates are clocks that were never set.
constexpr std::int64_t kEarliest = 631152000;

// The days a trip's name may be keyed on: [first, end). A trip always covers
// at least its first day, also when since and until fall on one UTC day.
std::pair<std::int64_t, std::int64_t> name_days(std::int64_t since, std::int64_t until) {
    const std::int64_t first = day_of(since);
    return {first, std::max(first + 1, day_of(until))};
}

std::string trimmed(const std::string& s) {
    const auto is_space = [](unsigned char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && is_space(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && is_space(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

}  // namespace

Result<std::vector<DayItem>> TripStore::trip_items(std::int64_t now) const {
    auto c = conn();
    auto st = c->cached(
        "SELECT taken_at, gps_lat, gps_lon, kind, camera FROM photos WHERE missing = 0 AND dup = 0 AND hidden = 0 AND "
        "taken_at >= ?1 AND taken_at < ?2 ORDER BY taken_at, id");
    if (!st) return core::fail(st.error());
    if (auto b = st->bind_many(kEarliest, now + 86400); !b) return core::fail(b.error());
    std::vector<DayItem> out;
    std::unordered_map<std::string, std::uint32_t> cameras;
    auto s = each_row(*st, [&] {
        DayItem it;
        it.time = st->int64(0);
        it.day = day_of(it.time);
        if (!st->is_null(1) && !st->is_null(2)) it.position = std::pair{st->real(1), st->real(2)};
        it.video = st->int64(3) == 1;
        if (auto cam = st->opt_text(4); cam && !cam->empty()) {
            const auto next = static_cast<std::uint32_t>(cameras.size());
            it.camera = cameras.try_emplace(*cam, next).first->second;
        }
        out.push_back(std::move(it));
    });
    if (!s) return core::fail(s.error());
    return out;
}

Result<std::vector<Trip>> TripStore::trips(const TripSettings& settings, std::int64_t now) const {
    auto items = trip_items(now);
    if (!items) return core::fail(items.error());
    auto trips = compute_trips(*items, settings);
    std::vector<std::pair<std::int64_t, std::string>> names;
    {
        auto c = conn();
        auto st = c->cached("SELECT start_day, name FROM trip_names ORDER BY start_day");
        if (!st) return core::fail(st.error());
        auto s = each_row(*st, [&] { names.emplace_back(st->int64(0), st->text(1)); });
        if (!s) return core::fail(s.error());
    }
    for (auto& t : trips) {
        const auto [from, end] = name_days(t.since, t.until);
        auto it = std::find_if(names.begin(), names.end(),
                               [&, lo = from, hi = end](const auto& n) { return n.first >= lo && n.first < hi; });
        if (it != names.end()) t.name = it->second;
    }
    return trips;
}

Result<std::optional<std::pair<double, double>>> suggest_home(const Db& db, std::int64_t now) {
    auto items = TripStore(db).trip_items(now);
    if (!items) return core::fail(items.error());
    return infer_home(*items);
}

Result<Route> TripStore::trip_route(std::int64_t since, std::int64_t until, double home_lat, double home_lon,
                                    double radius_km, double stop_km) const {
    std::vector<RoutePoint> points;
    {
        auto c = conn();
        auto st = c->cached(
            "SELECT taken_at, gps_lat, gps_lon FROM photos\n"
            "                      WHERE missing = 0 AND dup = 0 AND hidden = 0 AND taken_at >= ?1 AND taken_at < ?2 "
            "AND gps_lat IS NOT NULL AND gps_lon IS NOT NULL\n"
            "                      ORDER BY taken_at, id");
        if (!st) return core::fail(st.error());
        if (auto b = st->bind_many(std::max(since, kEarliest), until); !b) return core::fail(b.error());
        auto s = each_row(*st, [&] {
            const RoutePoint p{st->int64(0), st->real(1), st->real(2)};
            if (distance_km(p.lat, p.lon, home_lat, home_lon) > radius_km) points.push_back(p);
        });
        if (!s) return core::fail(s.error());
    }
    return compute_route(points, stop_km);
}

Status TripStore::rename_trip(std::int64_t since, std::int64_t until, const std::string& name) const {
    const auto [from, end] = name_days(since, until);
    const std::string clean = trimmed(name);
    auto c = conn();
    sql::Connection& db = *c;
    // One transaction, so a failed insert never leaves the trip without its old name.
    auto tx = sql::Transaction::begin(db);
    if (!tx) return core::fail(tx.error());
    if (auto s = run(db, "DELETE FROM trip_names WHERE start_day BETWEEN ?1 AND ?2", from, end - 1); !s) return s;
    if (!clean.empty()) {
        if (auto s = run(db, "INSERT INTO trip_names (start_day, name) VALUES (?1, ?2)", from, clean); !s) return s;
    }
    return tx->commit();
}

}  // namespace vexlo::index
