/*
 * Stats a chunk of paths in parallel, group by group. run() publishes the chunk in members guarded
 * by mutex_, wakes the helpers and takes groups itself through the same work_one() they loop in.
 * The lock covers the handing out and counting of groups, while the file calls run without it.
 * run() waits until finished_ reaches groups_ and then withdraws the chunk, so no helper reads the
 * caller's vectors after it returns.
 */
#include "stat_pool.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "vexlo/index/scanner.hpp"

namespace vexlo::index::scanner::detail {

void stat_range(const std::vector<std::string>& paths, std::size_t begin, std::size_t end,
                std::vector<StatResult>& out) {
    for (std::size_t i = begin; i < end; ++i) {
        struct stat st {};
        // A symbolic link is not followed, so its own size and time are read. A path that fails
        // leaves its slot empty and the rest go on.
        if (::fstatat(AT_FDCWD, paths[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            out[i] = std::pair<std::int64_t, std::int64_t>(st.st_size, mtime_ms(st));
        } else {
            out[i].reset();
        }
    }
}

StatPool::StatPool(std::size_t helpers) {
    threads_.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i) threads_.emplace_back([this] { helper(); });
}

StatPool::~StatPool() {
    {
        // Set under the mutex: a helper between testing stop_ and falling asleep could otherwise
        // miss the notify, and join() would hang.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    start_.notify_all();
    for (auto& t : threads_) t.join();
}

// Takes one group of the current chunk and reads it with the lock released.
// The chunk cannot end while a group is out, so its buffers stay valid.
bool StatPool::work_one(std::unique_lock<std::mutex>& lock) {
    if (next_group_ >= groups_) return false;
    const std::size_t g = next_group_++;
    const auto* paths = paths_;
    auto* out = out_;
    const std::size_t begin = g * per_thread_;
    const std::size_t end = std::min(begin + per_thread_, paths->size());
    lock.unlock();
    stat_range(*paths, begin, end, *out);
    lock.lock();
    if (++finished_ == groups_) done_.notify_all();
    return true;
}

void StatPool::helper() {
    std::unique_lock lock(mutex_);
    for (;;) {
        start_.wait(lock, [&] { return stop_ || next_group_ < groups_; });
        if (stop_) return;
        while (work_one(lock)) {
        }
    }
}

std::vector<StatResult> StatPool::run(const std::vector<std::string>& paths, std::size_t per_thread) {
    std::vector<StatResult> out(paths.size());
    if (paths.empty()) return out;
    per_thread = std::max<std::size_t>(per_thread, 1);
    std::unique_lock lock(mutex_);
    paths_ = &paths;
    out_ = &out;
    per_thread_ = per_thread;
    // Rounds up: 10 paths by 4 make 3 groups, and work_one() cuts the last one to [8, 10).
    groups_ = (paths.size() + per_thread - 1) / per_thread;
    next_group_ = 0;
    finished_ = 0;
    if (groups_ > 1) start_.notify_all();
    while (work_one(lock)) {
    }
    done_.wait(lock, [&] { return finished_ == groups_; });
    groups_ = 0;
    next_group_ = 0;
    paths_ = nullptr;
    out_ = nullptr;
    return out;
}

}  // namespace vexlo::index::scanner::detail
