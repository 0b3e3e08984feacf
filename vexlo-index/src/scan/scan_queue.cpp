/*
 * Collects folder ids while a job runs, with all state behind one mutex. start_job opens the
 * queue, push adds ids, and next_batch hands them over until an empty batch closes it.
 */
#include "vexlo/index/scan/scan_queue.hpp"

#include <algorithm>

namespace vexlo::index::queue {

ScanQueue::ScanQueue() : state_(std::make_shared<State>()) {}

void ScanQueue::start_job() {
    std::lock_guard lock(state_->mutex);
    state_->running = true;
    state_->pending.clear();
}

bool ScanQueue::push(std::int64_t folder_id) {
    std::lock_guard lock(state_->mutex);
    if (!state_->running) return false;
    auto& pending = state_->pending;
    if (std::find(pending.begin(), pending.end(), folder_id) == pending.end()) pending.push_back(folder_id);
    return true;
}

std::vector<std::int64_t> ScanQueue::next_batch() {
    std::lock_guard lock(state_->mutex);
    std::vector<std::int64_t> taken;
    taken.swap(state_->pending);
    // The empty check and the close share one lock, so a push is either in this batch or gets
    // false.
    if (taken.empty()) state_->running = false;
    return taken;
}

void ScanQueue::finish() {
    std::lock_guard lock(state_->mutex);
    state_->running = false;
    state_->pending.clear();
}

}  // namespace vexlo::index::queue
