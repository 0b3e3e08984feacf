/*
 * Opens an SQLite file, creating it if needed, and hands the connection to a shared PlaceCache,
 * whose destructor closes it.
 */
#include "vexlo/app/standins.hpp"

#include <sqlite3.h>

namespace vexlo::app {

namespace {

core::Result<sqlite3*> open_sqlite(const std::filesystem::path& file, core::VexloError (*make)(std::string)) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still leave a connection that holds the message and must be closed.
        // The text is copied first, as closing frees it; closing null does nothing.
        std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return core::fail(make("cannot open " + file.string() + ": " + text));
    }
    return db;
}

}  // namespace

core::Result<std::shared_ptr<PlaceCache>> PlaceCache::open(const std::filesystem::path& file) {
    auto db = open_sqlite(file, &core::VexloError::io);
    if (!db) return core::fail(db.error());
    std::shared_ptr<PlaceCache> cache(new PlaceCache());
    cache->db_ = *db;
    return cache;
}

PlaceCache::~PlaceCache() { sqlite3_close(db_); }

}  // namespace vexlo::app
