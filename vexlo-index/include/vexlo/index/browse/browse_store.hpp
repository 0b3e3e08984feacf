// BrowseStore: the photos of a view of the library (a folder, a kind, the
// dates, the filter switches, the order): its pages, count, positions, day
// groups, map points and map pins, and whether views show the hidden photos
// (browse/browse.cpp, day groups in storage/library_dates.cpp, map pins in
// browse/map_points.cpp; records in browse/browse.hpp, browse/view_filter.hpp,
// browse/map_pins.hpp).
//
// Thread safety: safe from any thread. A view reads on a reader connection
// beside the writer, never waiting for it, unless the text search is on: its
// hits are temporary tables of the writer, so such a view reads on the writer
// under its mutex. A view's count, day groups and page boundaries are kept in
// memory until the library changes, under a lock of their own. The map's
// pins take the located items from the facet counts' copy when it holds them
// and no count is using it, else read them side by side on read-only
// connections of their own kept between reads; the located items of the last
// two views are kept until the library changes. Whether views show hidden
// photos lasts as long as the process.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/index/storage/store.hpp"

namespace vexlo::core {
struct Photo;
struct GeoPoint;
struct DayGroup;
}  // namespace vexlo::core

namespace vexlo::index {

class ViewMemory;
struct ViewFilter;
struct Filter;
struct LocationCounts;
struct MapAsk;
struct MapPins;

using core::Result;
using core::Status;

class BrowseStore : public Store {
public:
    using Store::Store;

    Result<std::vector<core::Photo>> list_photos_in(const ViewFilter& view, std::int64_t offset,
                                                    std::int64_t limit) const;
    Result<std::vector<core::Photo>> list_photos(std::int64_t offset, std::int64_t limit) const;
    Result<std::int64_t> count_photos_in(const ViewFilter& view) const;
    Result<std::vector<std::int64_t>> photo_ids_in(const ViewFilter& view) const;
    Result<std::optional<std::int64_t>> position_of(const ViewFilter& view, std::int64_t id) const;
    // At most 200 positions.
    Result<std::vector<core::Photo>> photos_at(const ViewFilter& view,
                                               const std::vector<std::int64_t>& positions) const;
    Result<std::vector<core::Photo>> photos_among(const std::vector<std::int64_t>& ids, bool photos_only,
                                                  std::int64_t limit) const;
    Result<std::vector<core::GeoPoint>> list_geo_points_in(const ViewFilter& view) const;
    // The map's pins of those items for what the map shows (browse/map_pins.hpp).
    Result<MapPins> map_pins(const ViewFilter& view, const MapAsk& ask) const;
    Result<LocationCounts> location_counts() const;
    Result<std::vector<core::DayGroup>> day_groups(const ViewFilter& view) const;
    // Whether views show the photos the user hid; off after every open.
    void set_show_hidden(bool on) const;
    bool show_hidden() const;

private:
    Filter filter_of(const ViewFilter& view) const;
    // The search hits are temporary tables of the writer: only it can read a view that uses them.
    ConnectionLoan browse_conn(const Filter& f) const;
    // Counts, day groups and page boundaries of recent views.
    ViewMemory& view_memory() const;
};

}  // namespace vexlo::index
