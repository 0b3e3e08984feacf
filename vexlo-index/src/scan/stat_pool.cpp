/*
 * Reads file sizes and times for lists of paths, relative to an open folder where possible.
 * StatPool::run reads groups on the calling thread until one is slow, then publishes the rest
 * under the mutex, where helpers and caller take groups through work_one. The results go to
 * separate slots, so only the group counters need the lock.
 */
#include "scan/stat_pool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "vexlo/core/threads.hpp"
#include "vexlo/index/scan/scanner.hpp"

namespace vexlo::index::scanner::pool {

int FolderHandle::at(std::string_view folder) noexcept {
    // Consecutive paths of one folder reuse the descriptor, so the gain depends on the paths being
    // grouped by folder.
    if (fd_ && folder == folder_) return fd_.get();
    // Dropped before the name changes, so an open descriptor is never paired with another folder's
    // name.
    fd_.reset();
    try {
        folder_.assign(folder);
    } catch (...) {
        return -1;  // the caller then reads the whole path
    }
    fd_.reset(::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return fd_.get();
}

void stat_range(const std::vector<std::string>& paths, std::size_t begin, std::size_t end, std::vector<StatResult>& out,
                FolderHandle& folder) noexcept {
    for (std::size_t i = begin; i < end; ++i) {
        const std::string& path = paths[i];
        const auto slash = path.rfind('/');
        int at = AT_FDCWD;
        const char* name = path.c_str();
        // Bare names and files directly under "/" are read by their whole path, as is any file
        // whose folder cannot be opened.
        if (slash != std::string::npos && slash > 0) {
            if (const int fd = folder.at(std::string_view(path.data(), slash)); fd >= 0) {
                at = fd;
                name = path.c_str() + slash + 1;
            }
        }
        struct stat st {};
        if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            out[i] = std::pair<std::int64_t, std::int64_t>(st.st_size, mtime_ms(st));
        } else {
            out[i].reset();
        }
    }
}

StatPool::~StatPool() {
    {
        // Set under the lock, so a helper cannot check the flag, miss the change and then sleep
        // through the wake-up.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    start_.notify_all();
    for (auto& t : threads_) t.join();
}

// Takes one group of the current chunk and reads it with the lock released.
// The chunk cannot end while a group is out, so its buffers stay valid.
bool StatPool::work_one(std::unique_lock<std::mutex>& lock, FolderHandle& folder) {
    // The lock is held on entry and on return. The group's range and the buffer pointers are read
    // before it is released.
    if (next_group_ >= groups_) return false;
    const std::size_t g = next_group_++;
    const auto* paths = paths_;
    auto* out = out_;
    const std::size_t begin = g * per_thread_;
    const std::size_t end = std::min(begin + per_thread_, paths->size());
    lock.unlock();
    stat_range(*paths, begin, end, *out, folder);
    lock.lock();
    if (++finished_ == groups_) done_.notify_all();
    return true;
}

void StatPool::helper() {
    ::pthread_setname_np(::pthread_self(), "vexlo-stat");
    // Kept across chunks, so a folder left open by one may serve the next.
    FolderHandle folder;
    std::unique_lock lock(mutex_);
    for (;;) {
        start_.wait(lock, [&] { return stop_ || next_group_ < groups_; });
        if (stop_) return;
        while (work_one(lock, folder)) {
        }
    }
}

std::vector<StatResult> StatPool::run(const std::vector<std::string>& paths, std::size_t per_thread) {
    std::vector<StatResult> out(paths.size());
    per_thread = std::max<std::size_t>(per_thread, 1);
    const std::size_t groups = (paths.size() + per_thread - 1) / per_thread;

    // Alone while the groups are quick.
    std::size_t g = 0;
    for (; g < groups; ++g) {
        const std::size_t begin = g * per_thread;
        const std::size_t end = std::min(begin + per_thread, paths.size());
        const auto started = std::chrono::steady_clock::now();
        stat_range(paths, begin, end, out, caller_folder_);
        // The limit grows with the group: at 25 microseconds per path, a group of 8 may take 200
        // before the rest is shared.
        if (std::chrono::steady_clock::now() - started > slow_per_path_ * static_cast<std::int64_t>(end - begin)) {
            // The slow group has been read already, so sharing starts with the one after it.
            ++g;
            break;
        }
    }
    if (g >= groups || max_helpers_ == 0) {
        if (g < groups) stat_range(paths, g * per_thread, paths.size(), out, caller_folder_);
        return out;
    }

    // The rest of the chunk is shared.
    std::unique_lock lock(mutex_);
    try {
        // Helpers from earlier chunks count, so threads are only added up to the need: with 3
        // groups left and 7 helpers allowed, no more than 3.
        while (threads_.size() < std::min(max_helpers_, groups - g))
            threads_.emplace_back([this] {
                core::name_this_thread("vexlo-stat");
                helper();
            });
    } catch (const std::system_error&) {
        // No more threads to be had: the ones there are (or the caller alone) do the work.
    }
    paths_ = &paths;
    out_ = &out;
    per_thread_ = per_thread;
    groups_ = groups;
    next_group_ = g;
    // Groups read alone count as finished: with 8 groups and g at 3, the wait below ends after 5
    // more.
    finished_ = g;
    start_.notify_all();
    while (work_one(lock, caller_folder_)) {
    }
    done_.wait(lock, [&] { return finished_ == groups_; });
    // Cleared before the buffers go out of use, so a helper that wakes late finds no group to
    // take.
    groups_ = 0;
    next_group_ = 0;
    paths_ = nullptr;
    out_ = nullptr;
    return out;
}

}  // namespace vexlo::index::scanner::pool
