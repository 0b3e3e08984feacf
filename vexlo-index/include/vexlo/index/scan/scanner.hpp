// The library and source scanner: brings one folder row up to date with the
// files on disk.
//
// walk_folder_streaming (library folders) walks the folder sorted (listed, with
// the media files' sizes and times, on a thread ahead of it), keeps every
// media file it meets, finds out per chunk of 256 files (reading any size not
// read yet on up to 32 stat threads) which are new or changed since they were
// stored, and hands those to
// on_new in batches of 100 or more; the caller stores them and calls
// finish_walk. scan_folder_with (import sources) runs the same walk, then reads
// and stores every candidate itself on a pool of metadata workers, then calls
// finish_walk. Files not seen are marked missing only after a complete walk
// without errors, so an unreadable subfolder or a vanished drive never hides
// anything.
//
// A scan runs on its caller's thread; the callbacks run on that thread too.
// Stat threads and metadata workers never touch the database. The cancel flag
// is read between entries, by each worker before each item and by the
// receiver for each result; a cancelled scan returns normally with
// `cancelled` set and marks nothing missing.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/scan/path_table.hpp"

namespace vexlo::index {
class Db;
class ReadGuard;
}  // namespace vexlo::index

namespace vexlo::index::scanner {

namespace fs = std::filesystem;
using core::Result;
using core::Status;

inline constexpr std::size_t kChunkSize = 256;
inline constexpr std::size_t kBatchSize = 100;
inline constexpr std::size_t kMaxStatThreads = 32;

// A new or changed file that must be (re)read and stored.
struct Candidate {
    std::string path;  // absolute, valid UTF-8
    std::int64_t folder_id = 0;
    std::int64_t size = 0;
    std::int64_t mtime = 0;  // ms since 1970, 0 when unknown or before 1970
    bool known = false;      // a row with this path exists
    core::MediaKind kind = core::MediaKind::Photo;
    bool operator==(const Candidate&) const = default;
};

struct ScanCounts {
    std::uint64_t added = 0;    // import stage only
    std::uint64_t updated = 0;  // import stage only
    std::uint64_t unchanged = 0;
    std::uint64_t unreadable = 0;  // size and time unreadable, or (import) no picture width
    std::uint64_t missing = 0;     // marked by finish_walk
    std::uint64_t errors = 0;      // unreadable folders or entries, or the root gone at the end
    std::uint64_t bad_names = 0;   // media files left out because their names are not UTF-8
    bool cancelled = false;
    bool operator==(const ScanCounts&) const = default;
};

// The outcome of a walk, handed to finish_walk.
struct Walk {
    fs::path root;
    std::vector<Candidate> pending;  // not yet handed on
    ScanCounts counts;
    PathSet seen;  // every media file met
    std::int64_t folder_id = 0;
    // Of the folder's rows when the walk began: the present ones not met, how
    // many were present in all (none: not known) and the largest id.
    std::vector<std::int64_t> gone;
    std::optional<std::int64_t> known_present;
    std::int64_t known_max = 0;
};

// The latest stored item; also the payload of "analysis-latest".
struct LatestItem {
    std::int64_t id = 0;
    std::int64_t mtime = 0;
    std::int64_t size = 0;
    std::string name;    // file name, empty when the path has none
    std::string folder;  // the scanned folder's path
    core::MediaKind kind = core::MediaKind::Photo;
    bool operator==(const LatestItem&) const = default;
};
VEXLO_RECORD(LatestItem, "LatestItem", id, mtime, size, name, folder, kind)

// The progress record of scans; payload of "scan-progress".
struct ScanProgress {
    std::int64_t folder_id = 0;
    std::uint64_t seen = 0;      // distinct media files met so far
    std::uint64_t indexed = 0;   // stored by the import stage; 0 during a walk
    std::uint64_t to_index = 0;  // to be read by the import stage; 0 during a walk
    std::optional<LatestItem> latest;
    std::string place;  // where the walk is, relative to the folder; "" outside the walk
    bool operator==(const ScanProgress&) const = default;
};
VEXLO_RECORD(ScanProgress, "ScanProgress", folder_id, seen, indexed, to_index, latest, place)

using OnProgress = std::function<void(const ScanProgress&)>;
using OnNew = std::function<void(std::vector<Candidate>)>;

// One file of a chunk: its size and mtime once read.
struct ChunkEntry {
    std::string path;
    core::MediaKind kind = core::MediaKind::Photo;
    std::optional<std::pair<std::int64_t, std::int64_t>> stat;
};

// Walks a library folder; new and changed files go to on_new (when given) in
// batches, the rest stays in the outcome's `pending`.
Result<Walk> walk_folder_streaming(const Db& db, std::int64_t folder_id, bool force, const std::atomic<bool>& cancel,
                                   const OnProgress& on_progress, const OnNew& on_new = {});

// Walks an import source and reads and stores every new or changed file.
// With `reads`, files that stopped the program are stored without being read,
// and the others are recorded while they are read.
Result<ScanCounts> scan_folder_with(const Db& db, std::int64_t folder_id, bool force, const std::atomic<bool>& cancel,
                                    const OnProgress& on_progress, const ReadGuard* reads = nullptr);

// Decides which files of a chunk are candidates (reading sizes and times first).
Status settle_chunk(const Db& db, std::int64_t folder_id, bool force, std::vector<ChunkEntry>& chunk,
                    ScanCounts& counts, std::vector<Candidate>& pending);

// (size, mtime_ms) of each path without following links, on ceil(n / per_thread)
// threads; none where the metadata could not be read.
std::vector<std::optional<std::pair<std::int64_t, std::int64_t>>> stat_all(const std::vector<std::string>& paths,
                                                                           std::size_t per_thread);

// Marks the stored files not seen as missing, unless the walk met any error.
Status finish_walk(const Db& db, Walk& walk);

// Thread count of the import metadata stage: twice the processors, 4 to 32.
std::size_t metadata_workers();
// Makes every metadata worker stop before its next item.
void cancel_workers(std::atomic<std::size_t>& next, std::size_t total);

// Where the walk is, relative to the root; the root's own name in the root.
std::string place_of(const fs::path& root, const std::optional<fs::path>& current);

// Modification time in ms since 1970; 0 when before 1970.
std::int64_t mtime_ms(const struct stat& st);

}  // namespace vexlo::index::scanner
