// Records of the duplicate flags and the finder's work lists. The store that
// uses them is DuplicateStore (duplicates/duplicate_store.hpp).
//
// Plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

#include "vexlo/index/storage/sqlite.hpp"

namespace vexlo::index {

// The first terms of the ranking of a hash group's rows (copies made in the
// sync folder last, then copies in folders that feed it first). Its values
// travel as named parameters, never in the text.
struct KeeperOrder {
    std::string sql;
    std::string sync_copy;  // the condition on a row that is a copy made in the sync folder
    sql::Params params;     // of both texts
};

// The terms every caller appends to KeeperOrder::sql: dated first, oldest,
// shortest path, then the path bytes.
inline constexpr const char* kKeeperTail = ", (taken_at IS NULL), taken_at, length(path), path";

// Hashes that two or more rows share, present or not: read from the hash
// index alone, so a large library is not visited row by row. A group of
// present copies always lies among them.
inline constexpr const char* kSharedHashes =
    "(SELECT hash FROM photos INDEXED BY idx_photos_hash WHERE hash IS NOT NULL GROUP BY hash HAVING count(*) > 1)";

// A file the duplicate finder still has to key.
struct KeyWork {
    std::int64_t id = 0;
    std::string path;
    bool operator==(const KeyWork&) const = default;
};

// The quick-key marker of a file that could not be read.
inline constexpr const char* kUnreadable = "!unreadable";

}  // namespace vexlo::index
