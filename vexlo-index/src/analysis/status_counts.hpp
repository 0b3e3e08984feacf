// The connection behind the analysis status counts, with their last answers.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/sqlite.hpp"

namespace vexlo::index {

// The items with work of a version done: counted by `done_sql` (then the
// visibility condition, ?1 the version), or read off the to-do table that the
// work triggers keep for the version named under `what` in work_basis.
struct StatusQuery {
    const char* what;
    const char* todo;
    const char* done_sql;
};

// The analysis status counts, on a connection of their own so that they never
// hold a page read, are read again only once another connection has committed
// (`data_version` moved).
struct Db::StatusCounts {
    struct Kept {
        std::int64_t data_version = 0;
        std::pair<std::int64_t, std::int64_t> counts;
    };
    std::mutex mutex;
    sql::Connection conn;
    std::map<std::string, Kept> kept;  // by counting statement and version
    explicit StatusCounts(sql::Connection c) : conn(std::move(c)) {}
};

}  // namespace vexlo::index
