// PlaceCache: every answer of the reverse geocoder and of the place search,
// kept for good in a SQLite file of its own ("places.db"), so that a position
// or a query is sent to the outside services once per library. Entries never
// expire and are never deleted.
//
// Thread-safety: none of its own. One connection; the place service holds it
// behind its cache mutex and uses it from one thread at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vexlo/geo/fetch.hpp"
#include "vexlo/geo/geo_error.hpp"
#include "vexlo/geo/place.hpp"
#include "vexlo/index/storage/sqlite.hpp"

namespace vexlo::geo {

class PlaceCache {
public:
    // What a stored lookup holds: a place, or none when the services knew nothing there.
    using Hit = std::optional<Place>;

    // Opens the file, creating it and its tables when missing. A file that is
    // not a database or is damaged is moved aside ("places.db.damaged", then
    // numbered) and a new one is made; only a failure of that fails the open.
    static GeoResult<PlaceCache> open(const std::filesystem::path& file);
    // A cache that lives in memory for this run, for a start on a full disk.
    static GeoResult<PlaceCache> in_memory();

    // No value when the key was never stored. Damage found by a read or a
    // write is handled as at open: the file is made anew, a read answers
    // "not stored" and a write is done again on the new file.
    GeoResult<std::optional<Hit>> get(const std::string& key);
    GeoStatus put(const std::string& key, const Hit& hit);
    GeoResult<std::optional<Bytes>> get_search(const std::string& key);
    GeoStatus put_search(const std::string& key, std::string_view body);

private:
    PlaceCache(std::filesystem::path file, index::sql::Connection conn)
        : file_(std::move(file)), conn_(std::move(conn)) {}

    GeoResult<std::optional<Hit>> read_place(const std::string& key);
    GeoStatus write_place(const std::string& key, const Hit& hit);
    GeoResult<std::optional<Bytes>> read_search(const std::string& key);
    GeoStatus write_search(const std::string& key, std::string_view body);
    // The SQLite failure as Io, noting whether it says the file is damaged.
    GeoError fail(const core::VexloError& e);
    // After damage was noted: the file moved aside and a new one opened. False
    // (the old connection kept) when that cannot be done.
    bool renewed();

    std::filesystem::path file_;
    index::sql::Connection conn_;
    std::optional<std::string> damage_;  // what the last failure said, when it was damage
};

}  // namespace vexlo::geo
