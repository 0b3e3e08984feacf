// StatPool: reads file sizes and times for the chunks of one walk on a set of
// threads kept for the whole walk, so that a chunk of 256 files does not pay
// for starting 32 threads. The calling thread works on the chunk too; run()
// returns when every path of the chunk has been read. One caller at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vexlo::index::scanner::detail {

using StatResult = std::optional<std::pair<std::int64_t, std::int64_t>>;

// Reads paths[begin, end) into out[begin, end).
void stat_range(const std::vector<std::string>& paths, std::size_t begin, std::size_t end,
                std::vector<StatResult>& out);

class StatPool {
public:
    // helpers: threads besides the caller.
    explicit StatPool(std::size_t helpers);
    ~StatPool();
    StatPool(const StatPool&) = delete;
    StatPool& operator=(const StatPool&) = delete;

    // Groups of per_thread consecutive paths, each read by one thread.
    std::vector<StatResult> run(const std::vector<std::string>& paths, std::size_t per_thread);

private:
    bool work_one(std::unique_lock<std::mutex>& lock);
    void helper();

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
};

}  // namespace vexlo::index::scanner::detail
