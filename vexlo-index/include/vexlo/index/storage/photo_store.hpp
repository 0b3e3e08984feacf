// PhotoStore: the library's photo rows: a file's row as the scan stores it
// (its facts, capture date and kind), what a scan knows of a stored path, the
// marks of files gone missing or removed, the keys of the thumbnails, and the
// photos the user hid (storage/photos.cpp; hiding in storage/settings.cpp).
//
// Thread safety: safe from any thread. get_photo, photo_stats_under and
// max_photo_id read on a reader connection beside the writer (get_photo falls
// back to the writer when the reader fails); every other method holds the
// writer's mutex for its whole body, so it is atomic against every other
// store's method.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/index/storage/store.hpp"

namespace vexlo::core {
struct Photo;
struct PhotoMeta;
}  // namespace vexlo::core

namespace vexlo::index {

struct PhotoStat;
template <class Value>
class PathTable;
class PathSet;

using core::Result;
using core::Status;

class PhotoStore : public Store {
public:
    using Store::Store;

    Result<std::optional<core::Photo>> get_photo(std::int64_t id) const;
    Result<std::optional<PhotoStat>> find_photo_stat(const std::string& path) const;
    // The stored state of every file whose path lies under the folder `root`
    // (whichever library folder holds it), read beside the writer.
    Result<PathTable<PhotoStat>> photo_stats_under(const std::string& root) const;
    // `meta.taken_at` is already the capture time after the date rules;
    // `exif_at` is the capture time as read from the file.
    Result<std::int64_t> upsert_photo_dated(std::int64_t folder_id, const std::string& path, std::int64_t size,
                                            std::int64_t mtime, const core::PhotoMeta& meta,
                                            std::optional<std::int64_t> exif_at) const;
    Result<std::int64_t> upsert_photo(std::int64_t folder_id, const std::string& path, std::int64_t size,
                                      std::int64_t mtime, const core::PhotoMeta& meta) const;
    // Marks every present photo of the folder whose path is not in `seen`.
    Result<std::int64_t> mark_missing_except(std::int64_t folder_id, const PathSet& seen) const;
    // The same when the caller read the folder's rows up to id `known_max`,
    // `known_present` of them present, and knows those not seen (`gone`):
    // while the folder still holds as many present rows up to that id, no row
    // is read again; else as above.
    Result<std::int64_t> mark_missing_of(std::int64_t folder_id, const std::vector<std::int64_t>& gone,
                                         std::int64_t known_present, std::int64_t known_max, const PathSet& seen) const;
    Status mark_removed(std::int64_t id) const;
    // (id, mtime, size) of every photo row, present or missing.
    Result<std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>> thumbnail_keys() const;
    Result<std::int64_t> max_photo_id() const;
    // (photos, videos) among the ids, missing files left out.
    Result<std::pair<std::int64_t, std::int64_t>> kind_counts(const std::vector<std::int64_t>& ids) const;

    // The user's hiding: the number of rows changed; a photo hidden is no pick.
    Result<std::int64_t> hide(const std::vector<std::int64_t>& ids) const;
    Result<std::int64_t> unhide(const std::vector<std::int64_t>& ids) const;
    Result<std::vector<std::int64_t>> hidden_among(const std::vector<std::int64_t>& ids) const;
    Result<std::int64_t> hidden_count() const;
};

}  // namespace vexlo::index
