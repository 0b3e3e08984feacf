/*
 * Stores photo rows in SQLite, reads them back and flags those whose files are gone. Full rows
 * pass through row_to_photo, which refuses a column that fails its strict read, while the
 * PhotoStat lookups by path fetch just a few fields. An upsert first clears what was derived from
 * the old content, then writes the row, then hands over the tags waiting for its path. A missing
 * file keeps its row with a flag set, so a later upsert of the same path revives the same id.
 */
#include <fmt/format.h>

#include "storage/db_connections.hpp"
#include "storage/shared_queries.hpp"
#include "people/people_sql.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/photo_rows.hpp"
#include "vexlo/index/scan/path_table.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::index {

namespace {

// NULL comes back as an empty optional inside a success, so absence is not an error. The range is
// checked before the cast because the cast would wrap: 4294967295 is accepted, while 4294967296
// would turn into 0 and -1 into 4294967295.
Result<std::optional<std::uint32_t>> opt_u32(const sql::Statement& st, int col) {
    auto v = st.strict_opt_int64(col);
    if (!v) return core::fail(v.error());
    if (!*v) return std::optional<std::uint32_t>{};
    if (**v < 0 || **v > static_cast<std::int64_t>(UINT32_MAX)) {
        return core::fail(sql::db_err(fmt::format("value {} of column {} is out of range for u32", **v, col)));
    }
    return std::optional<std::uint32_t>{static_cast<std::uint32_t>(**v)};
}

Result<std::optional<core::Photo>> query_photo(sql::Connection& conn, std::int64_t id) {
    // Built once, on the first call, as the text is the same for each id; the id itself is bound.
    static const std::string sql = fmt::format("SELECT {} FROM photos WHERE id = ?1", PHOTO_COLS);
    auto st = conn.cached(sql);
    if (!st) return core::fail(st.error());
    if (auto b = st->bind(1, id); !b) return core::fail(b.error());
    auto row = st->step();
    if (!row) return core::fail(row.error());
    // No row is a success holding an empty optional, which get_photo must be able to tell from a
    // failed read.
    if (!*row) return std::optional<core::Photo>{};
    auto p = row_to_photo(*st);
    if (!p) return core::fail(p.error());
    return std::optional<core::Photo>{std::move(*p)};
}

}  // namespace

// Columns are read by position, so the numbers 0 to 13 must follow the order of PHOTO_COLS, which
// query_photo selects. A column added in the middle of that list shifts the ones after it here.
Result<core::Photo> row_to_photo(const sql::Statement& st) {
    core::Photo p;
    auto id = st.strict_int64(0);
    auto folder = st.strict_int64(1);
    auto path = st.strict_text(2);
    auto size = st.strict_int64(3);
    auto mtime = st.strict_int64(4);
    auto width = opt_u32(st, 5);
    auto height = opt_u32(st, 6);
    auto taken = st.strict_opt_int64(7);
    auto camera = st.strict_opt_text(8);
    auto lat = st.strict_opt_real(9);
    auto lon = st.strict_opt_real(10);
    auto missing = st.strict_int64(11);
    auto kind = st.strict_int64(12);
    auto duration = st.strict_opt_int64(13);
    // The columns have all been read by now, and the first failure in column order is the one
    // reported. A good column contributes a null pointer, which the loop skips.
    for (const core::VexloError* e :
         {id ? nullptr : &id.error(), folder ? nullptr : &folder.error(), path ? nullptr : &path.error(),
          size ? nullptr : &size.error(), mtime ? nullptr : &mtime.error(), width ? nullptr : &width.error(),
          height ? nullptr : &height.error(), taken ? nullptr : &taken.error(), camera ? nullptr : &camera.error(),
          lat ? nullptr : &lat.error(), lon ? nullptr : &lon.error(), missing ? nullptr : &missing.error(),
          kind ? nullptr : &kind.error(), duration ? nullptr : &duration.error()}) {
        if (e) return core::fail(*e);
    }
    // From here on no result holds an error, so they can be dereferenced without further checks.
    p.id = *id;
    p.folder_id = *folder;
    p.path = std::move(*path);
    p.size = *size;
    p.mtime = *mtime;
    p.meta.width = *width;
    p.meta.height = *height;
    p.meta.taken_at = *taken;
    p.meta.camera = std::move(*camera);
    p.meta.gps_lat = *lat;
    p.meta.gps_lon = *lon;
    p.missing = *missing != 0;
    // 1 means video, and any other number is read as a photo. The upsert writes the same 1 or 0.
    p.meta.kind = *kind == 1 ? core::MediaKind::Video : core::MediaKind::Photo;
    p.meta.duration_ms = *duration;
    return p;
}

// The result tests true for a completed query even when the optional in it is empty, so an unknown
// id returns at once and is not looked up again through conn. The reader's handle goes out of
// scope before the second attempt.
Result<std::optional<core::Photo>> PhotoStore::get_photo(std::int64_t id) const {
    if (db().has_reader()) {
        auto r = read_conn();
        // A reader failure falls back to the writer; "no row" is an answer.
        if (auto p = query_photo(*r, id)) return p;
    }
    auto c = conn();
    return query_photo(*c, id);
}

Result<std::optional<PhotoStat>> PhotoStore::find_photo_stat(const std::string& path) const {
    auto c = conn();
    return first_row(query(*c, "SELECT id, size, mtime, missing, reread, folder_id FROM photos WHERE path = ?1", path),
                     [](sql::Statement& st) {
                         // The fields are filled by position and must keep the order of the
                         // SELECT. In photo_stats_under the path comes first, so the same fields
                         // sit one column further on.
                         return PhotoStat{st.int64(0),      st.int64(1),      st.int64(2),
                                          st.int64(3) != 0, st.int64(4) != 0, st.int64(5)};
                     });
}

Result<PathTable<PhotoStat>> PhotoStore::photo_stats_under(const std::string& root) const {
    // The paths under the root form one range of the path index: from "root/"
    // up to "root0" ('0' follows '/').
    std::string from = root;
    while (!from.empty() && from.back() == '/') from.pop_back();
    from += '/';
    std::string to = from;
    to.back() = '0';
    auto c = read_conn();
    auto st =
        query(*c, "SELECT path, id, size, mtime, missing, reread, folder_id FROM photos WHERE path >= ?1 AND path < ?2",
              from, to);
    if (!st) return core::fail(st.error());
    PathTable<PhotoStat> out;
    auto s = each_row(*st, [&] {
        out.emplace(st->text_view(0), PhotoStat{st->int64(1), st->int64(2), st->int64(3), st->int64(4) != 0,
                                                st->int64(5) != 0, st->int64(6)});
    });
    if (!s) return core::fail(s.error());
    return out;
}

// The order of steps matters. Until the upsert runs, the row still holds the old size and mtime,
// so the people lookup and the deletes must come first; afterwards the comparison would find no
// difference. For a row stored with size 100 and mtime 5, a call with 120 and 5 drops the derived
// rows, while a call with 100 and 5 keeps them. A new path matches nothing and loses nothing.
Result<std::int64_t> PhotoStore::upsert_photo_dated(std::int64_t folder_id, const std::string& path, std::int64_t size,
                                                    std::int64_t mtime, const core::PhotoMeta& meta,
                                                    std::optional<std::int64_t> exif_at) const {
    auto c = conn();
    sql::Connection& db = *c;
    // A file whose size or time changed loses what was derived from its content.
    auto touched =
        people::people_in(db, "p.path = ?1 AND (p.size != ?2 OR p.mtime != ?3)", {{"", path}, {"", size}, {"", mtime}});
    if (!touched) return core::fail(touched.error());
    bool faces_gone = false;
    for (const char* table : {"embeddings", "photo_tags", "face_scans", "faces"}) {
        const std::string sql = fmt::format(
            "DELETE FROM {} WHERE photo_id = (SELECT id FROM photos WHERE path = ?1 AND (size != ?2 OR mtime != ?3))",
            table);
        if (auto st = run(db, sql, path, size, mtime); !st) return core::fail(st.error());
        // The change count belongs to the latest statement, so it must be read right after the
        // delete from faces, before another statement replaces it.
        if (std::string_view(table) == "faces") faces_gone = db.changes() > 0;
    }
    // Runs once the faces are gone, with the people gathered while those faces were still stored.
    if (auto st = people::refresh_people(db, *touched); !st) return core::fail(st.error());
    // A regrouping planned with those faces must not be applied over their going.
    if (faces_gone) {
        if (auto st = people::bump_rev(db); !st) return core::fail(st.error());
    }

    // In the DO UPDATE part a bare column name means the stored value and excluded the new one.
    // SQLite evaluates the right-hand sides before it assigns, so the CASE tests still see the old
    // size although size is set earlier in the list. Changed content therefore clears quick_key,
    // hash, dup and keep_pick, while an unchanged file keeps them. The hidden flag is not in the
    // list and survives a rescan. RETURNING gives the id for an insert and for an update alike.
    auto up = db.cached(
        "INSERT INTO photos(folder_id, path, size, mtime, width, height, taken_at, camera, gps_lat, gps_lon, missing, "
        "kind, duration_ms, exif_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 0, ?11, ?12, ?13) "
        "ON CONFLICT(path) DO UPDATE SET folder_id = excluded.folder_id, size = excluded.size, mtime = excluded.mtime, "
        "width = excluded.width, height = excluded.height, taken_at = excluded.taken_at, camera = excluded.camera, "
        "gps_lat = excluded.gps_lat, gps_lon = excluded.gps_lon, kind = excluded.kind, "
        "duration_ms = excluded.duration_ms, exif_at = excluded.exif_at, "
        "quick_key = CASE WHEN size != excluded.size OR mtime != excluded.mtime THEN NULL ELSE quick_key END, "
        "hash = CASE WHEN size != excluded.size OR mtime != excluded.mtime THEN NULL ELSE hash END, "
        "dup = CASE WHEN size != excluded.size OR mtime != excluded.mtime THEN 0 ELSE dup END, "
        "keep_pick = CASE WHEN size != excluded.size OR mtime != excluded.mtime THEN 0 ELSE keep_pick END, "
        "reread = 0, missing = 0 RETURNING id");
    if (!up) return core::fail(up.error());
    // Binds an absent dimension as SQL NULL and widens a present one to the signed 64-bit type
    // that SQLite stores.
    auto opt64 = [](const std::optional<std::uint32_t>& v) {
        return v ? sql::Value{static_cast<std::int64_t>(*v)} : sql::Value{nullptr};
    };
    if (auto b = up->bind_many(folder_id, path, size, mtime, opt64(meta.width), opt64(meta.height), meta.taken_at,
                               meta.camera, meta.gps_lat, meta.gps_lon,
                               std::int64_t{meta.kind == core::MediaKind::Video ? 1 : 0}, meta.duration_ms, exif_at);
        !b)
        return core::fail(b.error());
    auto row = up->step();
    if (!row) return core::fail(row.error());
    if (!*row) return core::fail(sql::db_err("upsert returned no row"));
    // The id belongs to the current row, so it is copied out before the statement is run again.
    const std::int64_t id = up->int64(0);
    if (auto st = up->run(); !st) return core::fail(st.error());

    // A tag promised to this path lands now.
    if (auto st =
            run(db, "INSERT OR IGNORE INTO user_tags(photo_id, tag) SELECT ?1, tag FROM pending_tags WHERE path = ?2",
                id, path);
        !st)
        return core::fail(st.error());
    // With no promised tags the insert adds nothing and the delete is skipped.
    if (db.changes() > 0) {
        if (auto st = run(db, "DELETE FROM pending_tags WHERE path = ?1", path); !st) return core::fail(st.error());
    }
    return id;
}

Result<std::int64_t> PhotoStore::upsert_photo(std::int64_t folder_id, const std::string& path, std::int64_t size,
                                              std::int64_t mtime, const core::PhotoMeta& meta) const {
    // taken_at and exif_at get the same value here, so an undated photo has NULL in both.
    return upsert_photo_dated(folder_id, path, size, mtime, meta, meta.taken_at);
}

// Compares the folder's present rows with the seen paths and flags the rest. With rows a, b and c
// and only a and c seen, b is flagged and the result is 1. An empty set flags the whole folder.
Result<std::int64_t> PhotoStore::mark_missing_except(std::int64_t folder_id, const PathSet& seen) const {
    auto c = conn();
    sql::Connection& db = *c;
    auto tx = sql::Transaction::begin(db);
    if (!tx) return core::fail(tx.error());
    // Ids are collected first and updated after the SELECT has ended, because the update changes
    // the missing column that the SELECT filters on.
    std::vector<std::int64_t> gone;
    {
        auto st = db.cached("SELECT id, path FROM photos WHERE folder_id = ?1 AND missing = 0");
        if (!st) return core::fail(st.error());
        if (auto b = st->bind(1, folder_id); !b) return core::fail(b.error());
        for (;;) {
            auto row = st->step();
            if (!row) return core::fail(row.error());
            if (!*row) break;
            if (!seen.contains(st->text_view(1))) gone.push_back(st->int64(0));
        }
    }
    for (const auto id : gone) {
        if (auto st = run(db, "UPDATE photos SET missing = 1 WHERE id = ?1", id); !st) return core::fail(st.error());
    }
    if (auto st = tx->commit(); !st) return core::fail(st.error());
    return static_cast<std::int64_t>(gone.size());
}

// A shortcut for a caller that already knows which ids are gone. It holds only while the folder
// still has known_present present rows with ids up to known_max. With 10 rows known up to id 50, a
// new row 51 does not disturb the count, but if 9 are found the list is stale and the folder is
// compared in full.
Result<std::int64_t> PhotoStore::mark_missing_of(std::int64_t folder_id, const std::vector<std::int64_t>& gone,
                                                 std::int64_t known_present, std::int64_t known_max,
                                                 const PathSet& seen) const {
    {
        auto c = conn();
        sql::Connection& db = *c;
        auto tx = sql::Transaction::begin(db);
        if (!tx) return core::fail(tx.error());
        // Rows stored since have larger ids; the count reads the folder's browse index alone.
        auto present =
            first_row(query(db, "SELECT COUNT(*) FROM photos WHERE folder_id = ?1 AND missing = 0 AND id <= ?2",
                            folder_id, known_max),
                      col0);
        if (!present) return core::fail(present.error());
        if (present->value_or(0) == known_present) {
            std::int64_t marked = 0;
            for (const auto id : gone) {
                // The folder and the missing flag are tested again, so an id that moved to another
                // folder is left alone and a repeated id is counted once.
                auto st = db.cached("UPDATE photos SET missing = 1 WHERE id = ?1 AND folder_id = ?2 AND missing = 0");
                if (!st) return core::fail(st.error());
                if (auto b = st->bind_many(id, folder_id); !b) return core::fail(b.error());
                if (auto r = st->run(); !r) return core::fail(r.error());
                marked += db.changes();
            }
            if (auto st = tx->commit(); !st) return core::fail(st.error());
            return marked;
        }
    }
    // The block above has closed by now, so its transaction and connection handle are gone before
    // the full comparison takes its own.
    return mark_missing_except(folder_id, seen);
}

// The row stays, and an id without a row changes nothing yet still succeeds.
Status PhotoStore::mark_removed(std::int64_t id) const {
    auto c = conn();
    return run(*c, "UPDATE photos SET missing = 1 WHERE id = ?1", id);
}

// Missing and hidden photos are included, as no filter is applied.
Result<std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>> PhotoStore::thumbnail_keys() const {
    auto c = conn();
    return all_rows(query(*c, "SELECT id, mtime, size FROM photos"), [](sql::Statement& st) {
        return std::tuple{st.int64(0), st.int64(1), st.int64(2)};
    });
}

Result<std::int64_t> PhotoStore::max_photo_id() const {
    // The page asks it before every view it reads: it must not wait behind a long write.
    auto c = read_conn();
    // MAX over an empty table is NULL, which COALESCE turns into 0.
    auto v = first_row(query(*c, "SELECT COALESCE(MAX(id), 0) FROM photos"), col0);
    if (!v) return core::fail(v.error());
    return v->value_or(0);
}

// Returns photos first and videos second, so kinds 0, 0 and 1 give {2, 1}. Missing photos are left
// out, hidden ones are counted, and an id given twice counts once because IN tests membership.
Result<std::pair<std::int64_t, std::int64_t>> PhotoStore::kind_counts(const std::vector<std::int64_t>& ids) const {
    auto c = conn();
    auto st = c->cached(
        "SELECT COALESCE(SUM(kind = 0), 0), COALESCE(SUM(kind = 1), 0) FROM photos WHERE missing = 0 AND id IN "
        "(SELECT value FROM json_each(?1))");
    if (!st) return core::fail(st.error());
    // The ids travel as one JSON parameter, so the cached statement serves a list of any length.
    // With no match SUM is NULL, hence the COALESCE to 0.
    if (auto b = st->bind(1, sql::id_list(ids)); !b) return core::fail(b.error());
    auto row = st->step();
    if (!row) return core::fail(row.error());
    if (!*row) return std::pair<std::int64_t, std::int64_t>{0, 0};
    return std::pair{st->int64(0), st->int64(1)};
}

}  // namespace vexlo::index
