// The sync-folder copy job: copies every photo still to copy (see
// sync_folder.hpp) into the sync subfolder by capture date, through
// copier::copy_into, records each result in the library, lists the copies
// in the subfolder's ".vexlo-sync" notes and stores the run's report.
//
// Thread safety: `run` runs on the caller's thread (the job's own); the stop
// flag may be set from any other. The records are plain values.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/index/import/copier.hpp"

namespace vexlo::index {
class Db;
}

namespace vexlo::index::copier {

struct CopyProgress {
    std::optional<std::int64_t> current;  // none in the last report of a run
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    Phase phase = Phase::Copying;
    bool operator==(const CopyProgress&) const = default;
};
using OnProgress = std::function<void(const CopyProgress&)>;

struct Report {
    std::int64_t at = 0;
    std::uint64_t copied = 0;
    std::uint64_t already = 0;
    std::uint64_t failed = 0;
    std::optional<std::string> paused;  // why the run ended early
    std::vector<std::string> problems;  // at most 5
    std::uint64_t seconds = 0;
    std::uint64_t bytes = 0;
    bool operator==(const Report&) const = default;
};
// Stored as an object; an older store wrote the array of the eight values.
VEXLO_RECORD_WITH(Report, "SyncReport", (core::record::Options{.array_form = true}), at, copied, already, failed,
                  paused, problems, seconds, bytes)
// A stored report (an object, or an array of the eight values); none when it is not one.
std::optional<Report> read_report(std::string_view text);

struct CopyStatus {
    std::int64_t pending = 0;
    std::int64_t copied = 0;
    bool running = false;
    std::optional<Report> last;
};
VEXLO_RECORD(CopyStatus, "CopierStatus", pending, copied, running, last)

// One run; a database failure ends it with that error (the notes of the
// copies made before are still written).
core::Result<Report> run(const Db& db, const std::atomic<bool>& stop, const OnProgress& on_progress);

// One ".vexlo-sync" line: the copy's path relative to the copy root.
std::string note_line(const std::filesystem::path& root, const std::string& source, const std::filesystem::path& dest);
// Appends the lines in one write; a failure is only logged.
void write_notes(const std::filesystem::path& root, const std::vector<std::string>& lines);
// COMPUTERNAME, else HOSTNAME, else "unknown".
std::string computer_name();

// Stamps and stores the report as the last run's.
core::Result<Report> finish(const Db& db, Report report);
core::Result<CopyStatus> status(const Db& db, const std::atomic<bool>& running);

}  // namespace vexlo::index::copier
