// Choosing analysis work without a walk over the library. Each kind of work
// has a place that holds exactly the items lacking it, kept by the schema:
// still photos without a hash and undecided faces in partial indexes, items
// without an embedding or a face scan of the current model version in the
// tables embed_todo and face_todo, which triggers keep equal to that set for
// the version named in work_basis (refilled by one walk when the version
// changes). The answer is then computed from the top items of each place, so
// a library with nothing to do answers from four empty index lookups.
#include <algorithm>
#include <functional>

#include "storage/shared_queries.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/photo_rows.hpp"
#include "vexlo/index/analysis/work_item.hpp"

namespace vexlo::index {

namespace {

struct Todo {
    const char* what;     // work_basis key
    const char* table;    // the items lacking it
    const char* lacking;  // on alias p, ?1 the version
};

constexpr Todo kEmbed{"embed", "embed_todo",
                      "NOT EXISTS (SELECT 1 FROM embeddings e WHERE e.photo_id = p.id AND e.model_version = ?1)"};
constexpr Todo kFaces{"faces", "face_todo",
                      "NOT EXISTS (SELECT 1 FROM face_scans s WHERE s.photo_id = p.id AND s.version = ?1)"};

// Makes `todo` hold the items lacking work of `version`, unless it does already.
Status ensure_basis(sql::Connection& db, const Todo& todo, const std::string& version) {
    auto basis = first_row(query(db, "SELECT version FROM work_basis WHERE what = ?1", std::string(todo.what)),
                           [](sql::Statement& s) { return s.text(0); });
    if (!basis) return core::fail(basis.error());
    if (*basis && **basis == version) return {};
    auto tx = sql::Transaction::begin(db);
    if (!tx) return core::fail(tx.error());
    if (auto st = db.exec(std::string("DELETE FROM ") + todo.table); !st) return st;
    if (auto st = run(db,
                      std::string("INSERT INTO ") + todo.table + "(photo_id) SELECT p.id FROM photos p WHERE " +
                          kVisible + " AND " + todo.lacking,
                      version);
        !st)
        return st;
    if (auto st = run(db, "INSERT OR REPLACE INTO work_basis(what, version) VALUES (?1, ?2)", std::string(todo.what),
                      version);
        !st)
        return st;
    return tx->commit();
}

// Appends the ids of one statement's rows.
Status collect(sql::Connection& db, const std::string& text, std::int64_t limit, std::vector<std::int64_t>& out) {
    auto ids = all_rows(query(db, text, limit), col0);
    if (!ids) return core::fail(ids.error());
    out.insert(out.end(), ids->begin(), ids->end());
    return {};
}

}  // namespace

Result<std::vector<WorkItem>> AnalysisStore::photos_needing_work_with(const std::optional<std::string>& embed_version,
                                                                      const std::optional<std::string>& face_version,
                                                                      bool art_possible, bool hashing,
                                                                      std::int64_t limit) const {
    auto c = conn();
    sql::Connection& db = *c;
    if (embed_version) {
        if (auto st = ensure_basis(db, kEmbed, *embed_version); !st) return core::fail(st.error());
    }
    if (face_version) {
        if (auto st = ensure_basis(db, kFaces, *face_version); !st) return core::fail(st.error());
    }
    // The newest `limit` items of each kind of work: the newest `limit` items
    // lacking anything are among them.
    std::vector<std::int64_t> ids;
    const std::string visible = kVisible;
    if (hashing) {
        if (auto st = collect(db,
                              "SELECT p.id FROM photos p INDEXED BY idx_photos_unhashed WHERE p.hash IS NULL AND "
                              "p.kind = 0 AND coalesce(substr(p.quick_key, 1, 1), '') != '!' AND " +
                                  visible + " ORDER BY p.id DESC LIMIT ?1",
                              limit, ids);
            !st)
            return core::fail(st.error());
    }
    for (const auto& [version, todo] : {std::pair{&embed_version, &kEmbed}, std::pair{&face_version, &kFaces}}) {
        if (!*version) continue;
        if (auto st = collect(db,
                              std::string("SELECT t.photo_id FROM ") + todo->table +
                                  " t JOIN photos p ON p.id = t.photo_id WHERE " + visible +
                                  " ORDER BY t.photo_id DESC LIMIT ?1",
                              limit, ids);
            !st)
            return core::fail(st.error());
    }
    if (art_possible) {
        if (auto st = collect(db,
                              "SELECT DISTINCT f.photo_id FROM faces f INDEXED BY idx_faces_undecided JOIN photos p ON "
                              "p.id = f.photo_id WHERE f.art IS NULL AND p.kind = 0 AND " +
                                  visible + " ORDER BY f.photo_id DESC LIMIT ?1",
                              limit, ids);
            !st)
            return core::fail(st.error());
    }
    std::sort(ids.begin(), ids.end(), std::greater<>());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (limit >= 0 && ids.size() > std::size_t(limit)) ids.resize(std::size_t(limit));
    std::vector<WorkItem> out;
    if (ids.empty()) return out;
    // The rows by their ids: left to itself, the planner walks the kind index
    // over the whole library instead (a third of a second at a million rows,
    // with the writer held).

    auto st = query(
        db,
        "SELECT id, folder_id, path, size, mtime, width, height, taken_at, camera, gps_lat, gps_lon, missing, kind, "
        "duration_ms, need_hash, need_embed, need_faces, need_art FROM (SELECT p.*, "
        "(?5 AND p.kind = 0 AND p.hash IS NULL AND coalesce(substr(p.quick_key, 1, 1), '') != '!') AS need_hash, "
        "(?1 IS NOT NULL AND NOT EXISTS (SELECT 1 FROM embeddings e WHERE e.photo_id = p.id "
        "  AND e.model_version = ?1)) AS need_embed, "
        "(?2 IS NOT NULL AND NOT EXISTS (SELECT 1 FROM face_scans s WHERE s.photo_id = p.id "
        "  AND s.version = ?2)) AS need_faces, "
        "(?3 AND p.kind = 0 AND EXISTS (SELECT 1 FROM faces f WHERE f.photo_id = p.id AND f.art IS NULL)) AS need_art "
        "FROM photos p NOT INDEXED WHERE p.id IN (SELECT value FROM json_each(?4)) AND " +
            visible +
            ") "
            "WHERE need_hash OR need_embed OR need_faces OR need_art ORDER BY id DESC",
        embed_version, face_version, art_possible, sql::id_list(ids), hashing);
    if (!st) return core::fail(st.error());
    for (;;) {
        auto row = st->step();
        if (!row) return core::fail(row.error());
        if (!*row) return out;
        auto photo = row_to_photo(*st);
        if (!photo) return core::fail(photo.error());
        WorkItem item;
        item.photo = std::move(*photo);
        item.need_hash = st->int64(14) != 0;
        item.need_embed = st->int64(15) != 0;
        item.need_faces = st->int64(16) != 0;
        item.need_art = st->int64(17) != 0;
        out.push_back(std::move(item));
    }
}

}  // namespace vexlo::index
