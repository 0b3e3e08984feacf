// Photo rows as the scan and the listings read them: what a scan needs to
// know of a stored path, and the one column list every Photo query selects.
#pragma once

#include <cstdint>

#include "vexlo/core/error.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/storage/sqlite.hpp"

namespace vexlo::index {

// What a scan needs to know of a stored path.
struct PhotoStat {
    std::int64_t id = 0;
    std::int64_t size = 0;
    std::int64_t mtime = 0;  // ms
    bool missing = false;
    bool reread = false;
    std::int64_t folder_id = 0;
    bool operator==(const PhotoStat&) const = default;
};

// The column list of every query that yields Photo records.
inline constexpr const char* PHOTO_COLS =
    "id, folder_id, path, size, mtime, width, height, taken_at, camera, gps_lat, gps_lon, missing, kind, duration_ms";

// One row of PHOTO_COLS as a Photo; a value that does not convert fails.
core::Result<core::Photo> row_to_photo(const sql::Statement& st);

}  // namespace vexlo::index
