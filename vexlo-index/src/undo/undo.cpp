/*
 * Records row changes on one SQLite connection so that they can be played back later. install
 * registers undo_actor, creates a temp journal and builds triggers from the table list; while a
 * thread has an actor set, the triggers journal its old and new row images as JSON under that id.
 * json_of builds both those images and the text that current reads back, so a row is compared with
 * its image as a plain string. insert_row, update_row and delete_row then write an image back by
 * primary key.
 */
#include "vexlo/index/undo/undo.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "storage/shared_queries.hpp"
#include "people/people_sql.hpp"

namespace vexlo::index::undo {

namespace {

// SQLite calls undo_actor on the thread that runs the statement, so a thread-local value marks
// just the writes of the thread that holds the guard.
thread_local std::optional<std::int64_t> t_actor;

void undo_actor_fn(sqlite3_context* ctx, int /*argc*/, sqlite3_value** /*argv*/) {
    if (t_actor) {
        sqlite3_result_int64(ctx, *t_actor);
    } else {
        // NULL fails the WHEN test of the triggers, so a write made outside an action is not
        // journaled.
        sqlite3_result_null(ctx);
    }
}

// ---- after-hooks ----

core::Status utag_after(sql::Connection& conn, const std::vector<Change>&) { return refresh_utag(conn); }

core::Status photos_after(sql::Connection& conn, const std::vector<Change>&) {
    if (auto st = rebuild_share_hits(conn); !st) return st;
    return refresh_utag(conn);
}

core::Status folders_after(sql::Connection& conn, const std::vector<Change>&) { return rebuild_share_hits(conn); }

// ---- the tracked tables ----

struct Track {
    const char* table;
    std::vector<std::string> recorded;  // empty: every column
    // SQL expressions pasted as they stand into the INSERT of insert_row, for columns that are not
    // recorded.
    std::vector<std::pair<std::string, std::string>> fill;
    // Recomputes derived data after a replay; null when the table needs nothing of the kind.
    AfterHook after;
};

// A column left out of a non-empty list is not restored by undo, and an update that changes only
// such columns is not journaled.
const std::vector<Track>& track() {
    static const std::vector<Track> kTrack = {
        {"user_tags", {}, {}, utag_after},
        {"picks", {}, {}, utag_after},
        {"contacts", {}, {}, nullptr},
        {"people", {"id", "name", "hidden", "confirmed", "cover_face"}, {{"centroid", "x''"}}, people::people_after},
        {"faces", {"id", "person_id", "pinned", "confirmed", "ignored"}, {}, people::people_after},
        {"face_rejections", {}, {}, people::people_after},
        {"photos", {"id", "keep_pick", "dup", "share", "hidden"}, {}, photos_after},
        {"folders", {"id", "feeds_master"}, {}, folders_after},
        {"trip_names", {}, {}, nullptr},
        {"filter_sets", {"id", "name", "filter"}, {{"created", "0"}}, nullptr},
        {"slideshows",
         {"id", "name", "kind", "filter", "cap", "seconds", "play_order", "transition", "caption", "fit"},
         {},
         nullptr},
        {"slideshow_photos", {}, {}, nullptr},
    };
    return kTrack;
}

struct ColumnInfo {
    std::string name;
    std::string type;
    bool not_null = false;
    bool has_default = false;
    // Place in the primary key counted from 1, or 0 for a column outside it.
    int pk = 0;
};

core::Result<std::vector<ColumnInfo>> table_info(sql::Connection& conn, const std::string& table) {
    auto st = conn.prepare(fmt::format("PRAGMA table_info(\"{}\")", table));
    if (!st) return core::fail(st.error());
    std::vector<ColumnInfo> out;
    if (auto s = each_row(*st,
                          [&] {
                              out.push_back({st->text(1), st->text(2), st->int64(3) != 0, !st->is_null(4),
                                             static_cast<int>(st->int64(5))});
                          });
        !s)
        return core::fail(s.error());
    return out;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

std::string upper(std::string s) {
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

core::Result<TableMeta> install_table(sql::Connection& conn, const Track& t) {
    const std::string name = t.table;
    auto info = table_info(conn, name);
    if (!info) return core::fail(info.error());
    if (info->empty()) return core::fail(sql::db_err(fmt::format("undo: there is no table {}", name)));
    auto exists = [&](const std::string& col) {
        return std::any_of(info->begin(), info->end(), [&](const ColumnInfo& c) { return c.name == col; });
    };
    // Checking the names here makes a wrong column fail the install instead of a later write that
    // fires the trigger.
    for (const auto& col : t.recorded) {
        if (!exists(col)) return core::fail(sql::db_err(fmt::format("undo: {} has no column {}", name, col)));
    }
    for (const auto& [col, expr] : t.fill) {
        if (!exists(col)) return core::fail(sql::db_err(fmt::format("undo: {} has no column {}", name, col)));
    }

    TableMeta meta;
    meta.table = name;
    meta.fill = t.fill;
    meta.after = t.after;
    std::vector<std::pair<int, std::string>> keyed;
    for (const auto& c : *info) {
        // Key columns are recorded even when the list omits them, because insert_row writes only
        // these columns and the filled ones, and a row must come back under its old key.
        if (t.recorded.empty() || contains(t.recorded, c.name) || c.pk > 0) meta.columns.push_back(c.name);
        if (c.pk > 0) keyed.emplace_back(c.pk, c.name);
    }
    for (const auto& c : *info) {
        // json_object raises an error on a blob value, which would make the write that fired the
        // trigger fail. The test goes by the declared type, in any letter case.
        if (contains(meta.columns, c.name) && upper(c.type).find("BLOB") != std::string::npos) {
            return core::fail(sql::db_err(fmt::format(
                "undo: {}.{} is a blob, which undo cannot record (leave it out of `track`)", name, c.name)));
        }
    }
    // Pairs sort by key position first, so a composite key keeps the order of its PRIMARY KEY
    // clause rather than that of the table's columns.
    std::sort(keyed.begin(), keyed.end());
    for (auto& [pos, col] : keyed) meta.keys.push_back(col);
    if (meta.keys.empty()) return core::fail(sql::db_err(fmt::format("undo: {} has no primary key", name)));

    // Rows can be put back only when every column left out can be filled.
    bool recreatable = t.recorded.empty();
    if (!recreatable) {
        // One column that is left out, NOT NULL, without a default and without a fill is enough to
        // make an INSERT impossible. In filter_sets, `created` is left out but filled with 0, so
        // it does not stand in the way.
        recreatable = std::none_of(info->begin(), info->end(), [&](const ColumnInfo& c) {
            const bool filled =
                std::any_of(t.fill.begin(), t.fill.end(), [&](const auto& f) { return f.first == c.name; });
            return !contains(meta.columns, c.name) && c.not_null && !c.has_default && !filled;
        });
    }

    std::vector<std::string> tests;
    // IS NOT treats NULL as an ordinary value: NULL to 5 counts as a change and NULL to NULL does
    // not, where <> would give NULL both times.
    for (const auto& col : meta.columns) tests.push_back(fmt::format("OLD.\"{0}\" IS NOT NEW.\"{0}\"", col));
    const std::string after = json_of(meta.columns, "NEW.");
    const std::string before = json_of(meta.columns, "OLD.");
    const std::string nkey = json_of(meta.keys, "NEW.");
    const std::string okey = json_of(meta.keys, "OLD.");

    // Without these two triggers a table has only its updates journaled, so undo neither removes
    // its new rows nor brings back deleted ones.
    if (recreatable) {
        const auto batch = fmt::format(
            "CREATE TEMP TRIGGER IF NOT EXISTS undo_{0}_ins AFTER INSERT ON main.\"{0}\" WHEN undo_actor() IS NOT NULL "
            "BEGIN INSERT INTO undo_journal(action, tbl, okey, nkey, before, after) "
            "VALUES (undo_actor(), '{0}', NULL, {1}, NULL, {2}); END; "
            "CREATE TEMP TRIGGER IF NOT EXISTS undo_{0}_del AFTER DELETE ON main.\"{0}\" WHEN undo_actor() IS NOT NULL "
            "BEGIN INSERT INTO undo_journal(action, tbl, okey, nkey, before, after) "
            "VALUES (undo_actor(), '{0}', {3}, NULL, {4}, NULL); END;",
            name, nkey, after, okey, before);
        if (auto st = conn.exec(batch); !st) return core::fail(st.error());
    }
    // The joined tests keep out updates that leave each recorded column as it was. Both keys are
    // stored because an update may change the key itself.
    const auto upd = fmt::format(
        "CREATE TEMP TRIGGER IF NOT EXISTS undo_{0}_upd AFTER UPDATE ON main.\"{0}\" "
        "WHEN undo_actor() IS NOT NULL AND ({1}) "
        "BEGIN INSERT INTO undo_journal(action, tbl, okey, nkey, before, after) "
        "VALUES (undo_actor(), '{0}', {2}, {3}, {4}, {5}); END;",
        name, join(tests, " OR "), okey, nkey, before, after);
    if (auto st = conn.exec(upd); !st) return core::fail(st.error());
    return meta;
}

}  // namespace

// Points into `tables`, so the result holds only as long as that vector does not grow. Null means
// the table is not tracked.
const TableMeta* UndoShared::table(std::string_view name) const {
    for (const auto& t : tables) {
        if (t.table == name) return &t;
    }
    return nullptr;
}

// Takes no lock, so it can be called with stack_mutex already held; the member function of the
// same name locks first.
UndoState state_of(const Stack& stack) {
    UndoState s;
    if (!stack.undo.empty()) s.undo = stack.undo.back().label;
    if (!stack.redo.empty()) s.redo = stack.redo.back().label;
    return s;
}

UndoState UndoShared::state_of() {
    std::lock_guard lock(stack_mutex);
    return undo::state_of(stack);
}

std::optional<std::int64_t> current_actor() { return t_actor; }

// The destructor clears the actor instead of restoring an earlier one, so guards must not be
// nested on a thread. run_undoable keeps to this by testing current_actor first.
ActorGuard ActorGuard::set(std::int64_t id) {
    t_actor = id;
    ActorGuard g;
    g.active_ = true;
    return g;
}

ActorGuard::~ActorGuard() {
    if (active_) t_actor.reset();
}

// Columns id and name with prefix OLD. give json_object('id', OLD."id", 'name', OLD."name"). An
// empty prefix reads the columns of the table being selected from.
std::string json_of(const std::vector<std::string>& columns, std::string_view prefix) {
    std::vector<std::string> pairs;
    pairs.reserve(columns.size());
    for (const auto& c : columns) pairs.push_back(fmt::format("'{0}', {1}\"{0}\"", c, prefix));
    return "json_object(" + join(pairs, ", ") + ")";
}

std::string where_key(const std::vector<std::string>& keys) {
    std::vector<std::string> parts;
    parts.reserve(keys.size());
    for (const auto& k : keys) parts.push_back(fmt::format("\"{0}\" = json_extract(?1, '$.{0}')", k));
    return join(parts, " AND ");
}

// Uses the same columns in the same order as the triggers, which is what makes a string comparison
// with a journaled image valid. Holds nothing when no row has the key.
core::Result<std::optional<std::string>> current(sql::Connection& conn, const TableMeta& meta, const std::string& key) {
    const auto text =
        fmt::format("SELECT {} FROM \"{}\" WHERE {}", json_of(meta.columns, ""), meta.table, where_key(meta.keys));
    return first_row(query(conn, text, key), [](sql::Statement& st) { return st.text(0); });
}

core::Status insert_row(sql::Connection& conn, const TableMeta& meta, const std::string& image) {
    std::vector<std::string> cols;
    std::vector<std::string> values;
    for (const auto& c : meta.columns) {
        cols.push_back(fmt::format("\"{}\"", c));
        values.push_back(fmt::format("json_extract(?1, '$.{}')", c));
    }
    // Fill expressions go in unbound after the recorded values. Columns neither recorded nor
    // filled take their default, or NULL.
    for (const auto& [c, expr] : meta.fill) {
        cols.push_back(fmt::format("\"{}\"", c));
        values.push_back(expr);
    }
    return run(conn,
               fmt::format("INSERT INTO \"{}\" ({}) VALUES ({})", meta.table, join(cols, ", "), join(values, ", ")),
               image);
}

// The image is ?1 and the key is ?2. Columns that are not recorded keep their present values.
core::Status update_row(sql::Connection& conn, const TableMeta& meta, const std::string& image,
                        const std::string& key) {
    std::vector<std::string> sets;
    for (const auto& c : meta.columns) sets.push_back(fmt::format("\"{0}\" = json_extract(?1, '$.{0}')", c));
    std::vector<std::string> where;
    for (const auto& k : meta.keys) where.push_back(fmt::format("\"{0}\" = json_extract(?2, '$.{0}')", k));
    return run(conn, fmt::format("UPDATE \"{}\" SET {} WHERE {}", meta.table, join(sets, ", "), join(where, " AND ")),
               image, key);
}

core::Status delete_row(sql::Connection& conn, const TableMeta& meta, const std::string& key) {
    return run(conn, fmt::format("DELETE FROM \"{}\" WHERE {}", meta.table, where_key(meta.keys)), key);
}

core::VexloError changed(bool undo) {
    return core::VexloError::invalid(fmt::format("Can't {}: that has changed since.", undo ? "undo" : "redo"));
}

// The function, the temp table and the temp triggers belong to this connection alone, so writes
// made through another connection are not journaled.
core::Result<std::shared_ptr<UndoShared>> install(sql::Connection& writer) {
    // Not deterministic: the value depends on the calling thread.
    if (sqlite3_create_function_v2(writer.raw(), "undo_actor", 0, SQLITE_UTF8, nullptr, undo_actor_fn, nullptr, nullptr,
                                   nullptr) != SQLITE_OK) {
        return core::fail(sql::db_err(writer.raw()));
    }
    // A REPLACE then journals the row it deletes, so its undo puts the old row back.
    if (auto st = writer.exec("PRAGMA recursive_triggers = ON"); !st) return core::fail(st.error());
    // seq gives the order in which an action's rows are replayed, and the index serves the
    // lookups, which all go by action.
    if (auto st = writer.exec(
            "CREATE TEMP TABLE IF NOT EXISTS undo_journal (seq INTEGER PRIMARY KEY AUTOINCREMENT, action INTEGER NOT "
            "NULL, tbl TEXT NOT NULL, okey TEXT, nkey TEXT, before TEXT, after TEXT); CREATE INDEX IF NOT EXISTS "
            "temp.undo_journal_action ON undo_journal(action);");
        !st) {
        return core::fail(st.error());
    }
    auto shared = std::make_shared<UndoShared>();
    // One table that cannot be tracked fails the whole install, and no shared state is returned.
    for (const auto& t : track()) {
        auto meta = install_table(writer, t);
        if (!meta) return core::fail(meta.error());
        shared->tables.push_back(std::move(*meta));
    }
    return shared;
}

}  // namespace vexlo::index::undo
