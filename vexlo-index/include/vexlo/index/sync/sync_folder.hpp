// Records of the sync folder: the photos still to copy into it, the copy
// counts, the rule that tells a copy made in its subfolder, and the check of
// a subfolder name. The store that uses them is SyncStore
// (sync/sync_store.hpp).
//
// Plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vexlo/core/error.hpp"
#include "vexlo/index/storage/sqlite.hpp"

namespace vexlo::index {

// A photo of a feeding folder still to copy.
struct PendingItem {
    std::int64_t id = 0;
    std::string path;
    std::optional<std::int64_t> taken_at;
    std::int64_t size = 0;
    std::int64_t folder_id = 0;  // the library folder it is read beneath
    bool operator==(const PendingItem&) const = default;
};

struct CopyCounts {
    std::int64_t pending = 0;
    std::int64_t copied = 0;  // every row with share code 4
    bool operator==(const CopyCounts&) const = default;
};

// The rows of photos still to copy: share code 0 in a feeding folder, while a
// sync folder is set. One text, shared with the sharing switch "new".
inline constexpr const char* kPendingCond =
    "share = 0 AND folder_id IN (SELECT id FROM folders WHERE feeds_master = 1) AND EXISTS (SELECT 1 FROM settings "
    "WHERE key = 'master_folder')";

// The sync subfolder as a path prefix: `folder_id` is the sync folder's row,
// `prefix` its normalised path with the subfolder, always ending in "/".
struct SyncCopies {
    std::int64_t folder_id = 0;
    std::string prefix;

    // Backslashes to "/", ASCII letters lowered (as SQLite's lower() does).
    static std::string normal(std::string_view path);

    // The condition on a photos row that lies in the subfolder. The folder,
    // the prefix and its length are named parameters (`params`), never text,
    // so any path the user picks is matched as it is.
    static constexpr const char* kSql =
        "(folder_id = :sync_folder AND lower(replace(substr(path, 1, :sync_len), '\\', '/')) = :sync_prefix)";
    std::string sql() const { return kSql; }
    sql::Params params() const;

    // The same test on a path already read.
    bool holds(std::string_view path) const;

    bool operator==(const SyncCopies&) const = default;
};

// Whole Unix seconds now, 0 before 1970: the time of copy log rows, notes and reports.
std::int64_t unix_seconds_now();

// The cleaned subfolder name ("a / b" gives "a/b"), none for a blank one, or
// a refusal naming the first piece that cannot be a folder name.
core::Result<std::optional<std::string>> clean_subfolder(std::string_view name);

}  // namespace vexlo::index
