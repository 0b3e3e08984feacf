// The records of the jobs that write part files into the user's folders or
// the Inbox (a core::JobJournal in the data folder's "jobs" folder), and the
// tidying of what a killed run of each left behind.
//
// A copying job (export, keeping imports, the sync-folder copy) records its
// process id and the folder it writes below; its part files are named
// ".vexlo-copy-{pid}-{kind}-{n}.part", and a zip export's part is the zip's
// path with ".part". At the next start, and again when a job of that kind
// starts, the part files of a dead run's record are swept: only regular
// files of that exact name form and process id, no link followed, so nothing
// the program did not make is touched. A record whose folder cannot be
// reached (a drive not plugged in) stays for the next time.
//
// Plain functions over the journal, which locks nothing itself: one job of a
// kind runs at a time, and the start-up tidying runs before any job.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vexlo/core/job_journal.hpp"

namespace vexlo::app::job_records {

struct PartsRecord {
    std::string kind;  // "export", "keep", "sync": the part files' kind word
    std::int64_t pid = 0;
    std::filesystem::path folder;              // swept below, for the part files' name form
    std::optional<std::filesystem::path> zip;  // a zip export: its "{zip}.part" goes too
};
std::string to_text(const PartsRecord& r);
std::optional<PartsRecord> parts_record(std::string_view text);

// Removes the dead run's part files; false when its folder cannot be reached.
bool sweep(const PartsRecord& r);

// A job of `kind` starts: the earlier run's record of this kind (when one is
// left) is swept, then this run's record is written. A journal that cannot
// be written is logged; the job still runs.
void begin(const core::JobJournal* journal, const std::string& kind, std::filesystem::path folder,
           std::optional<std::filesystem::path> zip = std::nullopt);
void end(const core::JobJournal* journal, const std::string& kind);

// At start: sweeps after every copying job a killed run left behind. The
// records of other jobs (zip extraction) are left to their owners.
void tidy_at_start(const core::JobJournal& journal);

}  // namespace vexlo::app::job_records
