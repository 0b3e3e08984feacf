// Copying one file into a folder the user owns, as the jobs that copy photos
// out (keeping imports, the sync folder, the export) do it: through a hidden
// part file of this job alone, hashing while writing, optionally reading the
// copy back, and never replacing a file that is there, also one that appears
// while the copy is written. Also the one-at-a-time gate of those jobs, the
// progress throttle and the date folders.
//
// Thread safety: the functions run on the caller's thread; a CopyJob is
// shared between the job's thread and the commands that stop it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vexlo/core/error.hpp"
#include "vexlo/core/open_beneath.hpp"

namespace vexlo::index::copier {

namespace fs = std::filesystem;

// One job of a kind at a time; `stop` asks the running one to end.
struct CopyJob {
    std::atomic<bool> running{false};
    std::atomic<bool> stop_requested{false};

    // True when this call started a job (and cleared an old stop request).
    bool try_start() {
        if (running.exchange(true)) return false;
        stop_requested.store(false);
        return true;
    }
    void finish() { running.store(false); }
    void stop() { stop_requested.store(true); }
};

// At most one report per interval; the first is always due.
struct Throttle {
    std::optional<std::chrono::steady_clock::time_point> last;
    std::chrono::milliseconds interval{250};
    bool due(std::chrono::steady_clock::time_point now) {
        if (last && now - *last < interval) return false;
        last = now;
        return true;
    }
};

enum class Phase : std::uint8_t { Copying = 0, Checking = 1 };

// The outcome of one file copy. `Read`, `Write`, `Mismatch` and `Stopped`
// are failures; `error` holds what the system answered, when it did (its
// number is os_error()).
struct CopyResult {
    enum class Kind : std::uint8_t { Copied, AlreadyThere, Read, Write, Mismatch, Stopped };
    Kind kind = Kind::Copied;
    fs::path dest;            // the copy, the identical file, or the path that could not be written
    std::string hash;         // Copied: SHA-256 of the bytes written
    std::uint64_t bytes = 0;  // Copied: the source's size
    std::optional<core::VexloError> error;

    bool ok() const { return kind == Kind::Copied || kind == Kind::AlreadyThere; }
    int os_error() const { return error ? error->os_error() : 0; }
};

// Answers false to stop the copy.
using OnCopy = std::function<bool(Phase, std::uint64_t)>;

// A part-file path in `folder` for one job kind ("copy" jobs name theirs
// ".vexlo-copy-{pid}-{kind}-{n}.part"): unique within the process.
fs::path part_path(const fs::path& folder, std::string_view kind);

// Copies `source` into `folder` as `name` (a numbered name when another file
// holds it) through the part file `part` (a name in `folder`): the copy is
// named only once all its bytes are synced to the disk, and the folder is
// synced after. The source is opened once, a library file beneath its folder
// (a path that now crosses a link is Read). The part file is gone after every
// outcome.
CopyResult copy_into(const core::LibraryPath& source, const fs::path& folder, const std::string& name,
                     const fs::path& part, bool check, const OnCopy& on_progress);

// Makes every copy a job put under `folder` durable at once: one sync of the
// disk that holds it (its data and the names given), where a sync per copy
// would wait on the disk for every file. 0, or the errno of the failure.
int sync_disk(const fs::path& folder);

// Where a copy of `source` goes in `folder`: the first of `name`, name-1,
// name-2, ... from number `first` on that is free, unless one before it
// already holds the same content (`identical`).
struct Place {
    fs::path path;
    std::uint32_t n = 0;
    bool identical = false;
};
// Failures are a CopyResult of kind Read (hashing the source) or Write (a
// candidate that cannot be examined or read). The source is hashed only when
// a candidate of its size is met; `source_hash`, when given, is that hash if
// already known (not empty) and receives it once computed.
std::expected<Place, CopyResult> find_place(const fs::path& source, std::uint64_t size, const fs::path& folder,
                                            const std::string& name, std::uint32_t first,
                                            std::string* source_hash = nullptr);

// The SHA-256 of a whole file read back in 1 MiB blocks, reporting each block
// in phase Checking. Failures: Write (the file cannot be read) or Stopped.
std::expected<std::string, CopyResult> checked_hash(const fs::path& file, const OnCopy& on_progress);

// "{stem}-{n}.{ext}" (n > 0) or the name itself (n == 0).
std::string numbered(const std::string& name, std::uint32_t n);

// The last component of a library path, or "unnamed" when it has none: the
// name a copy of it is given.
std::string copy_name(const std::string& path);

// root/YYYY/YYYY-MM-DD by the UTC date of `taken` (Unix seconds), root/Undated without one.
fs::path dest_dir(const fs::path& root, std::optional<std::int64_t> taken);

// Writes every byte, again after a short write; false (errno set) on a failure.
bool write_all(int fd, const char* data, std::size_t n);

// The failure as a sentence for a report line.
std::string describe(const CopyResult& r);

}  // namespace vexlo::index::copier
