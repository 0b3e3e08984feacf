// The connections behind a Db handle: each with the mutex its users hold.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/sqlite.hpp"

namespace vexlo::index {

struct Db::Guarded {
    std::mutex mutex;
    sql::Connection conn;
    explicit Guarded(sql::Connection c) : conn(std::move(c)) {}
};

// The library's disk: whether a write found it full, and the start-up writes
// that an opening on a full disk left for later (resume_writes).
struct Db::Storage {
    std::shared_ptr<std::atomic<bool>> full = std::make_shared<std::atomic<bool>>(false);
    std::filesystem::path folder;
    std::mutex resuming;
    bool start_writes_pending = false;  // under `resuming`
    std::mutex unstored_mu;
    std::vector<std::int64_t> unstored;  // under `unstored_mu`
    std::uint64_t unstored_files = 0;    // under `unstored_mu`, since the disk filled
};

struct Db::Readers {
    std::vector<std::unique_ptr<Guarded>> conns;
    std::atomic<std::size_t> next{0};
};

}  // namespace vexlo::index
