// StatPool: reads file sizes and times for the chunks of one walk.
//
// Where metadata is at hand (a local, cached tree) a stat costs a few
// microseconds and threads would only add wake-ups, so the calling thread
// reads the chunk itself, one group of paths after another. As soon as a group
// proves slow (a network drive, a cold disk), the rest of the chunk is shared
// with helper threads, started on first need and kept for the whole walk; at
// most kMaxStatThreads threads, the caller included, work on one chunk.
// run() returns when every path has been read. One caller at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "vexlo/core/unique_fd.hpp"

namespace vexlo::index::scanner::pool {

using StatResult = std::optional<std::pair<std::int64_t, std::int64_t>>;

// The folder of the previous path, kept open so that paths of one folder are
// read relative to it: the kernel then looks up one component, not all.
class FolderHandle {
public:
    // An fd for the folder, or -1 when it cannot be opened.
    int at(std::string_view folder) noexcept;

private:
    core::UniqueFd fd_;
    std::string folder_;
};

// Reads paths[begin, end) into out[begin, end), without following links.
void stat_range(const std::vector<std::string>& paths, std::size_t begin, std::size_t end, std::vector<StatResult>& out,
                FolderHandle& folder) noexcept;

class StatPool {
public:
    // A group slower than this per path makes the chunk go parallel.
    static constexpr std::chrono::nanoseconds kSlowPerPath = std::chrono::microseconds(25);

    // helpers: threads besides the caller.
    explicit StatPool(std::size_t helpers, std::chrono::nanoseconds slow_per_path = kSlowPerPath)
        : max_helpers_(helpers), slow_per_path_(slow_per_path) {}
    ~StatPool();
    StatPool(const StatPool&) = delete;
    StatPool& operator=(const StatPool&) = delete;

    // Groups of per_thread consecutive paths, each read by one thread.
    std::vector<StatResult> run(const std::vector<std::string>& paths, std::size_t per_thread);

    // Whether helpers have been started (for tests).
    bool went_parallel() const { return !threads_.empty(); }

private:
    bool work_one(std::unique_lock<std::mutex>& lock, FolderHandle& folder);
    void helper();

    std::size_t max_helpers_;
    std::chrono::nanoseconds slow_per_path_;
    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable done_;
    const std::vector<std::string>* paths_ = nullptr;
    std::vector<StatResult>* out_ = nullptr;
    std::size_t per_thread_ = 1;
    std::size_t groups_ = 0;
    std::size_t next_group_ = 0;
    std::size_t finished_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
    FolderHandle caller_folder_;
};

}  // namespace vexlo::index::scanner::pool
