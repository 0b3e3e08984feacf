/*
 * Keeps a mutex-guarded list of running jobs and reports, for one kind, the job that started
 * earliest. begin() adds an entry and returns its id; set_step(), set_progress() and end() look
 * the entry up by that id and do nothing once it is gone. busy() starts a job in the one shared
 * meter and hands its id to a Busy.
 */
#include "vexlo/index/scan/work_meter.hpp"

#include <algorithm>

#include "vexlo/core/utf8.hpp"

namespace vexlo::index::working {

std::uint64_t WorkMeter::begin(std::uint8_t kind, const std::filesystem::path& path, std::uint64_t size) {
    // Converting the name before taking the lock keeps the locked part short.
    std::string name = core::lossy_utf8(path.filename().native());
    std::lock_guard lock(mutex_);
    const std::uint64_t id = ++next_id_;
    entries_.push_back(
        Entry{std::nullopt, std::nullopt, std::move(name), std::chrono::steady_clock::now(), id, size, kind});
    return id;
}

void WorkMeter::set_step(std::uint64_t id, std::string_view step) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
    if (it != entries_.end()) it->step = step;
}

void WorkMeter::set_progress(std::uint64_t id, std::uint64_t step, std::uint64_t steps) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
    if (it != entries_.end()) it->progress = std::pair{step, steps};
}

void WorkMeter::end(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.id == id; });
}

std::optional<Slowest> WorkMeter::slowest(std::uint8_t kind) const {
    std::lock_guard lock(mutex_);
    const Entry* best = nullptr;
    for (const Entry& e : entries_) {
        // The earliest start means the longest running; on a tie the entry added first stays.
        if (e.kind == kind && (best == nullptr || e.started < best->started)) best = &e;
    }
    if (best == nullptr) return std::nullopt;
    const auto elapsed = std::chrono::steady_clock::now() - best->started;
    return Slowest{best->step, best->progress, best->name, best->size,
                   static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())};
}

WorkMeter& meter() {
    // Built on the first call; C++ makes that safe when several threads arrive at once.
    static WorkMeter instance;
    return instance;
}

Busy busy(std::uint8_t kind, const std::filesystem::path& path, std::uint64_t size) {
    WorkMeter& m = meter();
    return Busy(m, m.begin(kind, path, size));
}

}  // namespace vexlo::index::working
