// The connections behind a Db handle: each with the mutex its users hold.
#pragma once

#include <atomic>
#include <cstddef>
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

struct Db::Readers {
    std::vector<std::unique_ptr<Guarded>> conns;
    std::atomic<std::size_t> next{0};
};

}  // namespace vexlo::index
