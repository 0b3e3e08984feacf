// Tile photos of the mosaic and their colour signatures. The stale test and
// the reads load the table once into a map instead of asking per photo.
#include <unordered_map>

#include "storage/shared_queries.hpp"
#include "storage/db_access.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/creations/mosaic.hpp"
#include "vexlo/core/cloudlib.hpp"

namespace vexlo::index::mosaic {

namespace {

// Bound as ?1 in both candidate queries, which leave out photos with this share value.
constexpr std::int64_t kPrivate = 3;

// Reads by position, so both SELECT lists below must keep the order id, path, mtime, size, folder
// path.
TileCandidate candidate_of(sql::Statement& st) {
    return {st.int64(0), st.text(1), st.int64(2), st.int64(3), st.text(4)};
}

}  // namespace

// A cloud path stands by itself and must not be joined to a folder; other paths are combined with
// the folder's path.
core::LibraryPath tile_file(const TileCandidate& tile) {
    if (core::cloudlib::is_cloud(tile.path)) return core::LibraryPath(tile.path);
    return core::LibraryPath(tile.folder, tile.path);
}

// Given ids only narrow the choice: a named photo that is missing, hidden, a duplicate or private
// is still dropped. A list that is present but empty finds nothing, unlike no list at all, which
// takes every eligible photo.
core::Result<std::vector<TileCandidate>> tile_candidates(const Db& db, const TileSource& source) {
    constexpr const char* kAll =
        "SELECT p.id, p.path, p.mtime, p.size, f.path FROM photos p JOIN folders f ON f.id = p.folder_id "
        "WHERE p.missing = 0 AND p.dup = 0 AND p.hidden = 0 AND p.kind = 0 AND p.share != ?1 ORDER BY p.id";
    constexpr const char* kAmong =
        "SELECT p.id, p.path, p.mtime, p.size, f.path FROM photos p JOIN folders f ON f.id = p.folder_id "
        "WHERE p.missing = 0 AND p.dup = 0 AND p.hidden = 0 AND p.kind = 0 AND p.share != ?1 "
        "AND p.id IN (SELECT value FROM json_each(?2)) ORDER BY p.id";
    auto c = DbAccess::writer(db);
    if (!source.ids) return all_rows(query(*c, kAll, kPrivate), candidate_of);
    return all_rows(query(*c, kAmong, kPrivate, sql::id_list(*source.ids)), candidate_of);
}

// A signature counts as current only while both mtime and size match. Stored as (100, 5000), a
// candidate with (100, 5200) is returned again, as is one with no signature; the order of the
// candidates is kept.
core::Result<std::vector<TileCandidate>> tiles_without_sig(const Db& db, const std::vector<TileCandidate>& candidates) {
    std::unordered_map<std::int64_t, std::pair<std::int64_t, std::int64_t>> stored;
    {
        // The inner block gives the connection back before the comparison starts.
        auto c = DbAccess::writer(db);
        auto st = query(*c, "SELECT photo_id, mtime, size FROM tile_sigs");
        if (!st) return core::fail(st.error());
        for (;;) {
            auto row = st->step();
            if (!row) return core::fail(row.error());
            if (!*row) break;
            stored.emplace(st->int64(0), std::make_pair(st->int64(1), st->int64(2)));
        }
    }
    std::vector<TileCandidate> out;
    for (const auto& t : candidates) {
        auto it = stored.find(t.id);
        if (it == stored.end() || it->second != std::make_pair(t.mtime, t.size)) out.push_back(t);
    }
    return out;
}

// The whole batch is one transaction: any failed row returns before the commit is reached.
core::Status set_tile_sigs(const Db& db, const std::vector<TileSig>& sigs) {
    auto c = DbAccess::writer(db);
    auto tx = sql::Transaction::begin(*c);
    if (!tx) return core::fail(tx.error());
    for (const auto& s : sigs) {
        const sql::Blob avg(s.avg.begin(), s.avg.end()), tiny(s.tiny.begin(), s.tiny.end());
        // A photo deleted since its signature was computed is passed over without an error, so no
        // signature is stored for a row that is gone.
        if (auto st =
                run(*c,
                    "INSERT OR REPLACE INTO tile_sigs(photo_id, mtime, size, avg, tiny) SELECT ?1, ?2, ?3, ?4, ?5 "
                    "WHERE EXISTS (SELECT 1 FROM photos WHERE id = ?1)",
                    s.photo_id, s.mtime, s.size, avg, tiny);
            !st)
            return st;
    }
    return tx->commit();
}

// The query's row order is not fixed, so rows are gathered by id first and then handed out in the
// order of `ids`. Ids without a signature are left out.
core::Result<std::vector<TileSig>> tile_sigs(const Db& db, const std::vector<std::int64_t>& ids) {
    std::unordered_map<std::int64_t, TileSig> rows;
    {
        auto c = DbAccess::writer(db);
        auto st = query(*c,
                        "SELECT photo_id, mtime, size, avg, tiny FROM tile_sigs WHERE photo_id IN (SELECT value FROM "
                        "json_each(?1))",
                        sql::id_list(ids));
        if (!st) return core::fail(st.error());
        for (;;) {
            auto row = st->step();
            if (!row) return core::fail(row.error());
            if (!*row) break;
            TileSig s;
            s.photo_id = st->int64(0);
            s.mtime = st->int64(1);
            s.size = st->int64(2);
            const auto avg = st->blob(3);
            // The copy does not grow its target, so only a blob of exactly 3 bytes is taken; with
            // another length `avg` keeps its initial value.
            if (avg.size() == 3) std::copy(avg.begin(), avg.end(), s.avg.begin());
            const auto tiny = st->blob(4);
            s.tiny.assign(tiny.begin(), tiny.end());
            rows.emplace(s.photo_id, std::move(s));
        }
    }
    std::vector<TileSig> out;
    out.reserve(rows.size());
    for (const auto id : ids) {
        auto it = rows.find(id);
        if (it == rows.end()) continue;
        // The row is moved out, so its entry is erased next. An id listed twice is thus returned
        // once, instead of a second time with emptied contents.
        out.push_back(std::move(it->second));
        rows.erase(it);
    }
    return out;
}

}  // namespace vexlo::index::mosaic
