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
        std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return core::fail(make("cannot open " + file.string() + ": " + text));
    }
    return db;
}

}  // namespace

core::Result<std::shared_ptr<LibraryDb>> LibraryDb::open(const std::filesystem::path& file) {
    auto db = open_sqlite(file, &core::VexloError::db);
    if (!db) return core::fail(db.error());
    std::shared_ptr<LibraryDb> handle(new LibraryDb());
    handle->db_ = *db;
    sqlite3_exec(handle->db_, "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
                 nullptr, nullptr, nullptr);
    return handle;
}

LibraryDb::~LibraryDb() { sqlite3_close(db_); }

std::optional<std::string> LibraryDb::get_setting(const std::string& key) const {
    std::lock_guard lock(mu_);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT value FROM settings WHERE key = ?1", -1, &st, nullptr) != SQLITE_OK)
        return std::nullopt;
    sqlite3_bind_text(st, 1, key.c_str(), int(key.size()), SQLITE_TRANSIENT);
    std::optional<std::string> out;
    if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
}

core::Status LibraryDb::set_setting(const std::string& key, const std::string& value) {
    std::lock_guard lock(mu_);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "INSERT INTO settings(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2",
                           -1, &st, nullptr) != SQLITE_OK)
        return core::fail(core::VexloError::db(sqlite3_errmsg(db_)));
    sqlite3_bind_text(st, 1, key.c_str(), int(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, value.c_str(), int(value.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return core::fail(core::VexloError::db(sqlite3_errmsg(db_)));
    return {};
}

core::Result<std::shared_ptr<PlaceCache>> PlaceCache::open(const std::filesystem::path& file) {
    auto db = open_sqlite(file, &core::VexloError::io);
    if (!db) return core::fail(db.error());
    std::shared_ptr<PlaceCache> cache(new PlaceCache());
    cache->db_ = *db;
    return cache;
}

PlaceCache::~PlaceCache() { sqlite3_close(db_); }

}  // namespace vexlo::app
