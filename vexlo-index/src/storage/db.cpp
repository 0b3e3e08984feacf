#include "vexlo/index/storage/db.hpp"

#include "storage/db_connections.hpp"
#include "facets/facet_columns.hpp"
#include "facets/facet_memory.hpp"
#include "storage/shared_queries.hpp"
#include "people/people_sql.hpp"
#include "analysis/status_counts.hpp"
#include "browse/view_facts.hpp"
#include "vexlo/core/dates.hpp"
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
    if (!db) return db;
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

Result<Db> Db::init(sql::Connection conn) {
    if (auto st = conn.exec("PRAGMA journal_mode = WAL"); !st) return core::fail(st.error());
    // Under WAL a commit without its own sync cannot corrupt the file; a power
    // cut may only lose the last commits. The analysis stores one file at a
    // time, and a full sync per statement would cost it milliseconds each.
    if (auto st = conn.exec("PRAGMA synchronous = NORMAL"); !st) return core::fail(st.error());
    if (auto st = conn.exec("PRAGMA foreign_keys = ON"); !st) return core::fail(st.error());
    // Browsing walks the browse indexes; keep them in memory (up to 64 MiB, taken as used).
    if (auto st = conn.exec("PRAGMA cache_size = -65536"); !st) return core::fail(st.error());
    // Hit tables, the undo journal and sorts live in memory: nothing of them survives a close anyway.
    if (auto st = conn.exec("PRAGMA temp_store = MEMORY"); !st) return core::fail(st.error());
    if (auto st = migrate(conn); !st) return core::fail(st.error());
    if (auto st = conn.exec("INSERT OR IGNORE INTO face_meta(id, rev) VALUES (1, 0)"); !st) return core::fail(st.error());
    if (auto st = conn.exec(kTempTables); !st) return core::fail(st.error());
    auto undo_state = undo::install(conn);
    if (!undo_state) return core::fail(undo_state.error());

    Db db;
    db.writer_ = std::make_shared<Guarded>(std::move(conn));
    db.show_hidden_ = std::make_shared<std::atomic<bool>>(false);
    db.undo_ = std::move(*undo_state);
    db.views_ = std::make_shared<ViewMemory>();
    db.facets_ = std::make_shared<FacetMemory>();
    db.facet_rows_ = std::make_shared<FacetRows>();
    db.anchors_ = std::make_shared<people::AnchorMemory>();

    const SettingStore settings(db);
    if (auto changed = settings.apply_date_rules(settings.date_rules()); !changed) return core::fail(changed.error());
    if (auto st = DuplicateStore(db).carry_to_keepers(); !st) return core::fail(st.error());
    return db;
}

}  // namespace vexlo::index
