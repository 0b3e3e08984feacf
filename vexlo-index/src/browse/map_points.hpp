// The located items of the last few map views, kept with the facet revision
// they were read at (the facet log's last entry, which the facet triggers
// extend on every change of the rows, folders and settings a view reads): the
// map asks for its pins on every move, and a move reads them from here while
// nothing changed. A view with search reads the hits of the moment each time.
//
// Thread safety: safe for concurrent use (one mutex).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexlo/core/records.hpp"
#include "vexlo/index/browse/view_filter.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/sqlite.hpp"

namespace vexlo::index {

struct PlacedPoints;
using PlacedList = std::shared_ptr<const PlacedPoints>;

// Readers of the library file for the reads side by side: one kept from an
// earlier read (its pages still in its cache), else a new one.
class MapReaders {
public:
    core::Result<sql::Connection> take(const std::string& file);
    void give_back(sql::Connection conn);

private:
    static constexpr std::size_t kKept = 4;
    std::mutex mutex_;
    std::vector<sql::Connection> kept_;
};

struct MapPoints {
    // The points of the view `key` as of `revision`, when kept.
    PlacedList find(const std::string& key, std::int64_t revision);
    // Those kept of the view at any revision, the newest.
    PlacedList latest(const std::string& key);
    void keep(const std::string& key, std::int64_t revision, PlacedList points);

    MapReaders readers;

private:
    struct Kept {
        std::string key;
        std::int64_t revision = 0;
        PlacedList points;
    };
    static constexpr std::size_t kViews = 2;
    std::mutex mutex_;
    std::deque<Kept> kept_;  // the newest first
};

// The view's located items by ascending id, as BrowseStore::list_geo_points_in reads
// them; with `ids` (above, upto], those of the ids in that range only.
core::Result<std::vector<core::GeoPoint>> read_geo_points(
    sql::Connection& conn, const Filter& f, std::optional<std::pair<std::int64_t, std::int64_t>> ids = std::nullopt);

// One text for everything of `f` that a view's located items depend on.
std::string map_view_key(const Filter& f);

}  // namespace vexlo::index
