#include "vexlo/index/storage/db.hpp"

#include <algorithm>
#include <utility>

#include <sqlite3.h>

#include "browse/map_points.hpp"
#include "people/unsorted_suggestions.hpp"
#include "storage/db_connections.hpp"
#include "facets/facet_columns.hpp"
#include "facets/facet_memory.hpp"
#include "storage/shared_queries.hpp"
#include "people/people_sql.hpp"
#include "analysis/status_counts.hpp"
#include "browse/view_facts.hpp"
#include "vexlo/core/dates.hpp"
#include "vexlo/core/disk_room.hpp"
#include "vexlo/index/duplicates/duplicate_store.hpp"
#include "vexlo/index/storage/migrations.hpp"
#include "vexlo/index/storage/setting_store.hpp"
#include "vexlo/index/undo/undo.hpp"

namespace vexlo::index {

namespace {

// Per-connection tables of the writer; empty after every open, so browse
// switches never survive a restart.
constexpr const char* kTempTables =
    "CREATE TEMP TABLE IF NOT EXISTS search_hits (photo_id INTEGER PRIMARY KEY);"
    "CREATE TEMP TABLE IF NOT EXISTS text_hits (photo_id INTEGER PRIMARY KEY);"
    "CREATE TEMP TABLE IF NOT EXISTS tag_hits (photo_id INTEGER PRIMARY KEY);"
    "CREATE TEMP TABLE IF NOT EXISTS person_hits (photo_id INTEGER PRIMARY KEY);"
    "CREATE TEMP TABLE IF NOT EXISTS camera_hits (photo_id INTEGER PRIMARY KEY);"
    "CREATE TEMP TABLE IF NOT EXISTS missing_hits (photo_id INTEGER PRIMARY KEY);"
    "CREATE TEMP TABLE IF NOT EXISTS share_hits (photo_id INTEGER PRIMARY KEY);"
    "CREATE TEMP TABLE IF NOT EXISTS utag_hits (photo_id INTEGER PRIMARY KEY);"
    "CREATE TEMP TABLE IF NOT EXISTS camera_norm (raw TEXT PRIMARY KEY, name TEXT NOT NULL, vendor TEXT NOT NULL);"
    "CREATE TEMP TABLE IF NOT EXISTS filter_state (name TEXT PRIMARY KEY, value TEXT);";

// Two page reads at once (a grid page beside its count or the viewer's
// neighbours); each keeps 32 MiB of pages.
constexpr int kReaders = 2;

}  // namespace

Db::Loan Db::conn() const { return Loan(std::unique_lock(writer_->mutex), &writer_->conn); }

bool Db::has_reader() const { return readers_ && !readers_->conns.empty(); }

Db::Loan Db::read_conn() const {
    if (!has_reader()) return conn();
    auto& rs = readers_->conns;
    const std::size_t start = readers_->next.fetch_add(1, std::memory_order_relaxed) % rs.size();
    for (std::size_t i = 0; i < rs.size(); ++i) {
        Guarded& g = *rs[(start + i) % rs.size()];
        std::unique_lock lock(g.mutex, std::try_to_lock);
        if (lock.owns_lock()) return Loan(std::move(lock), &g.conn);
    }
    Guarded& g = *rs[start];
    return Loan(std::unique_lock(g.mutex), &g.conn);
}

Result<Db> Db::open(const std::filesystem::path& path) {
    std::error_code ec;
    const auto abs = std::filesystem::absolute(path, ec);
    if (ec) return core::fail(sql::db_err("unable to open database file: " + ec.message()));
    const std::string name = abs.string();

    auto writer = sql::Connection::open(name, sql::OpenMode::ReadWriteCreate);
    if (!writer) return core::fail(writer.error());
    auto db = init(std::move(*writer));
    if (!db && core::room::is_library_full(db.error())) {
        // The library is still shown, read-only, until room is made.
        auto again = sql::Connection::open(name, sql::OpenMode::ReadWriteCreate);
        if (!again) return core::fail(again.error());
        db = init_while_full(std::move(*again));
        if (!db) return db;
        db->storage_->folder = abs.parent_path();
        return db;
    }
    if (!db) return db;
    db->storage_->folder = abs.parent_path();
    // Opened after init, so a new file already has its schema and log. A
    // reader that cannot be opened is left out: the writer serves instead.
    db->readers_ = std::make_shared<Readers>();
    for (int i = 0; i < kReaders; ++i) {
        auto reader = sql::Connection::open(name, sql::OpenMode::ReadOnly);
        if (!reader) break;
        if (!reader->exec("PRAGMA cache_size = -32768; PRAGMA temp_store = MEMORY")) break;
        db->readers_->conns.push_back(std::make_unique<Guarded>(std::move(*reader)));
    }
    if (auto own = sql::Connection::open(name, sql::OpenMode::ReadOnly); own && own->exec("PRAGMA cache_size = -2048"))
        db->status_ = std::make_shared<StatusCounts>(std::move(*own));
    db->facet_rows_->file = name;
    // The facet counts' copy reads every row once, then a few: a small cache is enough.
    if (auto own = sql::Connection::open(name, sql::OpenMode::ReadOnly); own && own->exec("PRAGMA cache_size = -2048"))
        db->facet_rows_->conn.emplace(std::move(*own));
    return db;
}

namespace {

// The settings of each open: they live in the connection, not in the file.
Status connection_settings(sql::Connection& conn) {
    // Under WAL a commit without its own sync cannot corrupt the file; a power
    // cut may only lose the last commits. The analysis stores one file at a
    // time, and a full sync per statement would cost it milliseconds each.
    if (auto st = conn.exec("PRAGMA synchronous = NORMAL"); !st) return st;
    if (auto st = conn.exec("PRAGMA foreign_keys = ON"); !st) return st;
    // Browsing walks the browse indexes; keep them in memory (up to 64 MiB, taken as used).
    if (auto st = conn.exec("PRAGMA cache_size = -65536"); !st) return st;
    // Hit tables, the undo journal and sorts live in memory: nothing of them survives a close anyway.
    return conn.exec("PRAGMA temp_store = MEMORY");
}

}  // namespace

Db Db::handle(sql::Connection conn, std::shared_ptr<undo::UndoShared> undo) {
    Db db;
    db.storage_ = std::make_shared<Storage>();
    conn.watch_full(db.storage_->full);
    db.writer_ = std::make_shared<Guarded>(std::move(conn));
    db.show_hidden_ = std::make_shared<std::atomic<bool>>(false);
    db.undo_ = std::move(undo);
    db.views_ = std::make_shared<ViewMemory>();
    db.facets_ = std::make_shared<FacetMemory>();
    db.facet_rows_ = std::make_shared<FacetRows>();
    db.anchors_ = std::make_shared<people::AnchorMemory>();
    db.suggestions_ = std::make_shared<people::UnsortedSuggestions>();
    db.map_points_ = std::make_shared<MapPoints>();
    return db;
}

Result<Db> Db::init(sql::Connection conn) {
    if (auto st = conn.exec("PRAGMA journal_mode = WAL"); !st) return core::fail(st.error());
    if (auto st = connection_settings(conn); !st) return core::fail(st.error());
    // The schema first: undo journals the tables' columns as they then are.
    if (auto st = migrate(conn); !st) return core::fail(st.error());
    if (auto st = conn.exec(kTempTables); !st) return core::fail(st.error());
    auto undo_state = undo::install(conn);
    if (!undo_state) return core::fail(undo_state.error());
    Db db = handle(std::move(conn), std::move(*undo_state));
    if (auto st = db.start_writes(); !st) return core::fail(st.error());
    return db;
}

Result<Db> Db::init_while_full(sql::Connection conn) {
    // The log's shared index lives in this process's memory, so no file need
    // grow to read; the one connection serves every read, and the mode lasts
    // until the next start.
    if (auto st = conn.exec("PRAGMA locking_mode = EXCLUSIVE"); !st) return core::fail(st.error());
    if (auto st = connection_settings(conn); !st) return core::fail(st.error());
    // An older schema needs its migrations, which write: that waits for room.
    auto version = conn.query_int64("PRAGMA user_version");
    if (!version) return core::fail(version.error());
    if (version->value_or(0) < SCHEMA_VERSION) {
        const char* file = sqlite3_db_filename(conn.raw(), "main");
        return core::fail(core::room::library_full_at(file && *file ? std::filesystem::path(file).parent_path() : "."));
    }
    if (auto st = conn.exec(kTempTables); !st) return core::fail(st.error());
    auto undo_state = undo::install(conn);
    if (!undo_state) return core::fail(undo_state.error());
    Db db = handle(std::move(conn), std::move(*undo_state));
    db.storage_->full->store(true, std::memory_order_release);
    db.storage_->start_writes_pending = true;
    return db;
}

// What an opening changes in the rows; an opening on a full disk runs it
// once room is made.
Status Db::start_writes() const {
    if (auto st = conn()->exec("INSERT OR IGNORE INTO face_meta(id, rev) VALUES (1, 0)"); !st) return st;
    const SettingStore settings(*this);
    if (auto changed = settings.apply_date_rules(settings.date_rules()); !changed) return core::fail(changed.error());
    if (auto carried = DuplicateStore(*this).carry_to_keepers(); !carried) return core::fail(carried.error());
    return {};
}

bool Db::disk_full() const { return storage_->full->load(std::memory_order_acquire); }

void Db::mark_full() const { storage_->full->store(true, std::memory_order_release); }

const std::filesystem::path& Db::folder() const { return storage_->folder; }

void Db::note_unstored(std::int64_t folder_id) const {
    std::lock_guard lock(storage_->unstored_mu);
    auto& ids = storage_->unstored;
    if (std::find(ids.begin(), ids.end(), folder_id) == ids.end()) ids.push_back(folder_id);
    ++storage_->unstored_files;
}

std::uint64_t Db::unstored_files() const {
    std::lock_guard lock(storage_->unstored_mu);
    return storage_->unstored_files;
}

std::vector<std::int64_t> Db::take_unstored() const {
    std::lock_guard lock(storage_->unstored_mu);
    return std::exchange(storage_->unstored, {});
}

Status Db::resume_writes() const {
    std::lock_guard lock(storage_->resuming);
    if (storage_->start_writes_pending) {
        // The schema is current (init_while_full): only the query structures' refresh runs.
        if (auto st = migrate(*conn()); !st) return st;
        if (auto st = start_writes(); !st) return st;
        storage_->start_writes_pending = false;
    }
    {
        std::lock_guard unstored(storage_->unstored_mu);
        storage_->unstored_files = 0;
    }
    storage_->full->store(false, std::memory_order_release);
    return {};
}

}  // namespace vexlo::index
