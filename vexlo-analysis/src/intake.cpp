/*
 * Keeps a queue of files, one record per path and counts per folder in step under one mutex. An
 * entry moves from add through take to indexed, or back to the queue through put_back; its record
 * and its count last until indexed, clear or forget_folder ends them. The ticket in the record
 * decides whether an entry that was taken earlier still counts.
 */
#include "intake.hpp"

#include <algorithm>

namespace vexlo::analysis {

using index::scanner::Candidate;

void sort_newest_first(std::vector<Candidate>& candidates) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.mtime > b.mtime; });
}

// The caller must already hold the mutex, which cannot be locked twice by one thread. The first
// candidate of a folder creates its pair of counts.
void Intake::count(const Candidate& c, std::int64_t delta) {
    auto& [photos, videos] = per_folder_[c.folder_id];
    auto& n = c.kind == core::MediaKind::Video ? videos : photos;
    n = std::max<std::int64_t>(0, n + delta);
}

void Intake::add(const std::vector<Candidate>& candidates, bool front) {
    std::lock_guard lock(mutex_);
    // Tests the records, not the queue: entries that were taken but not yet stored still belong to
    // the current run.
    if (paths_.empty()) run_stored_ = 0;  // a new run begins
    std::vector<IntakeEntry> fresh;
    for (const auto& c : candidates) {
        // This also drops a path repeated within the same batch. A path already queued keeps its
        // place, even when the new call asks for the front.
        if (paths_.contains(c.path)) continue;
        // Tickets start at 1 and are not reset by clear, so an old entry cannot match a later
        // record.
        const std::uint64_t ticket = ++next_ticket_;
        paths_.emplace(c.path, Record{ticket, c.folder_id});
        count(c, 1);
        fresh.push_back(IntakeEntry{c, ticket});
    }
    if (front) {
        queue_.insert(queue_.begin(), fresh.begin(), fresh.end());
    } else {
        queue_.insert(queue_.end(), fresh.begin(), fresh.end());
    }
}

std::vector<IntakeEntry> Intake::take(std::size_t n) {
    std::lock_guard lock(mutex_);
    const std::size_t k = std::min(n, queue_.size());
    std::vector<IntakeEntry> out(queue_.begin(), queue_.begin() + std::ptrdiff_t(k));
    queue_.erase(queue_.begin(), queue_.begin() + std::ptrdiff_t(k));
    return out;
}

void Intake::indexed(const IntakeEntry& entry) {
    std::lock_guard lock(mutex_);
    auto it = paths_.find(entry.candidate.path);
    // Say a path is taken with ticket 3, the intake is cleared and the path is added again with
    // ticket 9: finishing the old entry must leave record 9 and its count alone.
    if (it == paths_.end() || it->second.ticket != entry.ticket) return;
    paths_.erase(it);
    count(entry.candidate, -1);
    ++run_stored_;
}

// The counts stay untouched, because taking the entries did not lower them.
void Intake::put_back(const std::vector<IntakeEntry>& entries) {
    std::lock_guard lock(mutex_);
    std::vector<IntakeEntry> live;
    for (const auto& e : entries) {
        auto it = paths_.find(e.candidate.path);
        if (it != paths_.end() && it->second.ticket == e.ticket) live.push_back(e);
    }
    queue_.insert(queue_.begin(), live.begin(), live.end());
}

void Intake::clear() {
    std::lock_guard lock(mutex_);
    queue_.clear();
    paths_.clear();
    per_folder_.clear();
    run_stored_ = 0;
}

void Intake::forget_folder(std::int64_t folder_id) {
    std::lock_guard lock(mutex_);
    std::erase_if(queue_, [&](const IntakeEntry& e) { return e.candidate.folder_id == folder_id; });
    // Entries of the folder already taken by a cycle lose their record too.
    std::erase_if(paths_, [&](const auto& kv) { return kv.second.folder_id == folder_id; });
    // Entries of this folder still being worked on find no record in indexed, so they cannot lower
    // a count started afresh.
    per_folder_.erase(folder_id);
}

bool Intake::empty() const {
    std::lock_guard lock(mutex_);
    return queue_.empty();
}

std::vector<std::string> Intake::queued_paths() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : queue_) out.push_back(e.candidate.path);
    return out;
}

// An unknown folder adds nothing; a folder listed twice is added twice.
std::pair<std::int64_t, std::int64_t> Intake::pending_in(const std::vector<std::int64_t>& folder_ids) const {
    std::lock_guard lock(mutex_);
    std::pair<std::int64_t, std::int64_t> sum{0, 0};
    for (const auto id : folder_ids) {
        if (auto it = per_folder_.find(id); it != per_folder_.end()) {
            sum.first += it->second.first;
            sum.second += it->second.second;
        }
    }
    return sum;
}

std::int64_t Intake::pending_photos() const {
    std::lock_guard lock(mutex_);
    std::int64_t n = 0;
    for (const auto& [id, counts] : per_folder_) n += counts.first;
    return n;
}

std::pair<std::int64_t, std::int64_t> Intake::run() const {
    std::lock_guard lock(mutex_);
    // Ten files added and four stored give {4, 10}. Forgetting a folder lowers the second number
    // by its unfinished files.
    return {run_stored_, run_stored_ + std::int64_t(paths_.size())};
}

}  // namespace vexlo::analysis
