#include "browse/map_points.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "facets/facet_columns.hpp"
#include "storage/db_access.hpp"
#include "storage/shared_queries.hpp"
#include "vexlo/core/cpus.hpp"
#include "vexlo/core/threads.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/browse/map_pins.hpp"

namespace vexlo::index {

PlacedList MapPoints::find(const std::string& key, std::int64_t revision) {
    std::lock_guard lock(mutex_);
    for (const auto& k : kept_)
        if (k.key == key && k.revision == revision) return k.points;
    return nullptr;
}

PlacedList MapPoints::latest(const std::string& key) {
    std::lock_guard lock(mutex_);
    for (const auto& k : kept_)
        if (k.key == key) return k.points;
    return nullptr;
}

void MapPoints::keep(const std::string& key, std::int64_t revision, PlacedList points) {
    std::lock_guard lock(mutex_);
    std::erase_if(kept_, [&](const Kept& k) { return k.key == key; });
    kept_.push_front({key, revision, std::move(points)});
    if (kept_.size() > kViews) kept_.pop_back();
}

Result<sql::Connection> MapReaders::take(const std::string& file) {
    {
        std::lock_guard lock(mutex_);
        if (!kept_.empty()) {
            sql::Connection c = std::move(kept_.back());
            kept_.pop_back();
            return c;
        }
    }
    return sql::Connection::open(file, sql::OpenMode::ReadOnly);
}

void MapReaders::give_back(sql::Connection conn) {
    std::lock_guard lock(mutex_);
    if (kept_.size() < kKept) kept_.push_back(std::move(conn));
}

Result<std::vector<core::GeoPoint>> read_geo_points(sql::Connection& conn, const Filter& f,
                                                    std::optional<std::pair<std::int64_t, std::int64_t>> ids) {
    // The located rows' own index holds every column read here, in id order:
    // a walk of it beats both the table and a browse index with a sort of
    // every point.
    auto st = conn.prepare(
        "SELECT id, gps_lat, gps_lon FROM photos INDEXED BY idx_photos_located WHERE missing = 0 AND gps_lat IS NOT "
        "NULL AND gps_lon IS NOT NULL" +
        std::string(ids ? " AND id > :above AND id <= :upto" : "") + f.sql() + " ORDER BY id");
    if (!st) return core::fail(st.error());
    auto params = f.params();
    if (ids) {
        params.emplace_back(":above", ids->first);
        params.emplace_back(":upto", ids->second);
    }
    if (auto b = st->bind_all(params); !b) return core::fail(b.error());
    std::vector<core::GeoPoint> out;
    auto s = each_row(*st, [&] { out.push_back({st->int64(0), st->real(1), st->real(2)}); });
    if (!s) return core::fail(s.error());
    return out;
}

namespace {

// From this many ids between the first and the last located item, a view's
// located items are read in id ranges side by side, at most this many.
constexpr std::int64_t kIdsPerRange = 65'536;
constexpr std::size_t kMostRanges = 4;

// The facet revision and the id range of the located items, as `conn` sees them now.
struct LocatedSpan {
    std::int64_t revision = 0, above = 0, upto = 0;
};

Result<LocatedSpan> located_span(sql::Connection& conn) {
    auto st = conn.cached(
        "SELECT (SELECT COALESCE(MAX(seq), 0) FROM facet_log), (SELECT MIN(id) FROM photos INDEXED BY "
        "idx_photos_located WHERE gps_lat IS NOT NULL AND gps_lon IS NOT NULL), (SELECT MAX(id) FROM photos "
        "INDEXED BY idx_photos_located WHERE gps_lat IS NOT NULL AND gps_lon IS NOT NULL)");
    if (!st) return core::fail(st.error());
    auto row = st->step();
    if (!row) return core::fail(row.error());
    LocatedSpan out;
    out.revision = st->int64(0);
    if (!st->is_null(1)) {
        out.above = st->int64(1) - 1;
        out.upto = st->int64(2);
    }
    st->reset();
    return out;
}

// The view's located items in id ranges side by side, each on a reader of its
// own in a transaction of its own: they read one state of the library when
// every reader saw the facet revision `span` was read at (every change of
// what a view reads extends the facet log). None when one did not, or failed.
std::optional<std::vector<core::GeoPoint>> located_side_by_side(MapReaders& readers, const std::string& file,
                                                                const Filter& f, const LocatedSpan& span) {
    const std::size_t ranges = std::clamp<std::size_t>(
        std::min<std::size_t>(std::size_t((span.upto - span.above) / kIdsPerRange), core::usable_cpus().value_or(1)), 1,
        kMostRanges);
    if (ranges < 2 || file.empty()) return std::nullopt;
    std::vector<std::optional<std::vector<core::GeoPoint>>> parts(ranges);
    core::side_by_side(ranges, "vexlo-map-read", [&](std::size_t k) {
        auto conn = readers.take(file);
        if (!conn) return;
        const std::int64_t step = (span.upto - span.above) / std::int64_t(ranges);
        const std::int64_t above = span.above + step * std::int64_t(k);
        const std::int64_t upto = k + 1 == ranges ? span.upto : above + step;
        auto read = sql::in_transaction(*conn, [&]() -> Result<std::vector<core::GeoPoint>> {
            auto seen = conn->query_int64("SELECT COALESCE(MAX(seq), 0) FROM facet_log");
            if (!seen) return core::fail(seen.error());
            if (seen->value_or(0) != span.revision) return core::fail(sql::db_err("the library changed"));
            return read_geo_points(*conn, f, std::pair{above, upto});
        });
        if (read) parts[k] = std::move(*read);
        readers.give_back(std::move(*conn));
    });
    std::vector<core::GeoPoint> out;
    for (auto& part : parts) {
        if (!part) return std::nullopt;
        out.insert(out.end(), part->begin(), part->end());
    }
    return out;
}

}  // namespace

std::string map_view_key(const Filter& f) {
    const auto opt = [](const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : std::string("-"); };
    std::string box = "-";
    if (f.box == Filter::Box::Unusable) box = "x";
    if (f.box == Filter::Box::Usable)
        box = fmt::format("{}:{}:{}:{}", f.bounds.south, f.bounds.west, f.bounds.north, f.bounds.east);
    return fmt::format("{} {} {} {} {} {} {} {}", opt(f.folder), opt(f.kind), opt(f.max_id), opt(f.since), opt(f.until),
                       f.undated, f.show_hidden, box);
}

Result<MapPins> BrowseStore::map_pins(const ViewFilter& view, const MapAsk& ask) const {
    // The map never shows hidden photos, whatever the show-hidden switch says.
    const Filter f = Filter::from_view(view, false);
    FacetRows& facet_rows = DbAccess::facet_rows(db());
    MapPoints& map_points = DbAccess::map_points(db());
    PlacedList points;
    if (f.in_search) {
        auto c = browse_conn(f);
        auto read = read_geo_points(*c, f);
        if (!read) return core::fail(read.error());
        return map_pins_of(PlacedPoints::of(std::move(*read)), ask);
    }
    const std::string key = map_view_key(f);
    {
        // The copy of the facet counts, when it holds the rows and no count
        // is using it: a pass over memory instead of a walk of the index.
        std::unique_lock lock(facet_rows.mutex, std::try_to_lock);
        if (lock.owns_lock() && facet_rows.columns.loaded()) {
            std::optional<ConnectionLoan> loan;
            sql::Connection& c = facet_rows.conn ? *facet_rows.conn : *loan.emplace(read_conn());
            const std::string file = facet_rows.file;
            auto revision =
                facet_rows.columns.refresh(c, [file] { return sql::Connection::open(file, sql::OpenMode::ReadOnly); });
            if (revision) {
                points = map_points.find(key, *revision);
                if (!points) {
                    const auto earlier = map_points.latest(key);
                    points = std::make_shared<const PlacedPoints>(
                        PlacedPoints::of(facet_rows.columns.located(f), earlier.get()));
                    map_points.keep(key, *revision, points);
                }
                return map_pins_of(*points, ask);
            }
        }
    }
    // The index: the revision first, and a view not kept at it read in id
    // ranges side by side, or else on one reader.
    LocatedSpan span;
    {
        auto c = read_conn();
        auto seen = located_span(*c);
        if (!seen) return core::fail(seen.error());
        span = *seen;
    }
    if ((points = map_points.find(key, span.revision))) return map_pins_of(*points, ask);
    auto rows = located_side_by_side(map_points.readers, facet_rows.file, f, span);
    if (!rows) {
        auto c = read_conn();
        auto read = sql::in_transaction(*c, [&]() -> Result<std::vector<core::GeoPoint>> {
            auto seen = located_span(*c);
            if (!seen) return core::fail(seen.error());
            span = *seen;
            return read_geo_points(*c, f);
        });
        if (!read) return core::fail(read.error());
        rows = std::move(*read);
    }
    const auto earlier = map_points.latest(key);
    points = std::make_shared<const PlacedPoints>(PlacedPoints::of(std::move(*rows), earlier.get()));
    map_points.keep(key, span.revision, points);
    return map_pins_of(*points, ask);
}

}  // namespace vexlo::index
