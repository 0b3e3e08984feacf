// The intake: files handed over by scans, waiting for analysis.
//
// A path is queued at most once. A file taken by a work cycle stays recorded
// (its path and its folder's count) until its row is stored, so a scan that
// finds it again meanwhile does not queue it twice and the progress counts
// include it. Every entry carries a ticket; clearing the intake or forgetting
// a folder drops the record, and then neither the stored row of an entry
// taken before nor a cycle putting back its unfinished entries can bring it
// back or disturb a later entry of the same path.
//
// Thread safety: every member takes the intake mutex for its short body.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexlo/index/scan/scanner.hpp"

namespace vexlo::analysis {

struct IntakeEntry {
    index::scanner::Candidate candidate;
    std::uint64_t ticket = 0;
};

// Newest modification time first; equal times keep their order.
void sort_newest_first(std::vector<index::scanner::Candidate>& candidates);

class Intake {
public:
    // At the back in the given order, or at the front keeping the given order.
    void add(const std::vector<index::scanner::Candidate>& candidates, bool front);
    // Up to `n` entries from the front; they stay recorded.
    std::vector<IntakeEntry> take(std::size_t n);
    // The entry's row was stored (or could not be): its record ends.
    void indexed(const IntakeEntry& entry);
    // Entries taken and not finished go back to the front in the given order,
    // unless their record ended meanwhile.
    void put_back(const std::vector<IntakeEntry>& entries);
    void clear();
    void forget_folder(std::int64_t folder_id);

    bool empty() const;
    std::vector<std::string> queued_paths() const;  // in queue order
    std::pair<std::int64_t, std::int64_t> pending_in(const std::vector<std::int64_t>& folder_ids) const;
    std::int64_t pending_photos() const;
    // (stored, handed over) since the intake last ran empty: the files of the
    // current run, those not yet stored included.
    std::pair<std::int64_t, std::int64_t> run() const;

private:
    void count(const index::scanner::Candidate& c, std::int64_t delta);

    mutable std::mutex mutex_;
    std::deque<IntakeEntry> queue_;
    struct Record {
        std::uint64_t ticket = 0;
        std::int64_t folder_id = 0;
    };
    std::unordered_map<std::string, Record> paths_;                             // path -> its live entry
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> per_folder_;  // (photos, videos)
    std::uint64_t next_ticket_ = 0;
    std::int64_t run_stored_ = 0;  // files of the current run whose row was stored
};

}  // namespace vexlo::analysis
