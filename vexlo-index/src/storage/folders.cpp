/*
 * Adds, lists and removes rows of the folders table, which holds library folders and import
 * sources side by side, told apart by kind. Adding a path first removes a source row at the same
 * path, then inserts the folder or finds the one already there. Removing also has to put right
 * what was derived from the folder's photos: the temporary hit tables for a source, the sync state
 * and the people for a folder. Failures come back as error results, while a row that is not found
 * is an empty optional.
 */
#include <fmt/format.h>

#include "storage/shared_queries.hpp"
#include "people/people_sql.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/folder_store.hpp"

namespace vexlo::index {

namespace {
Result<std::optional<std::int64_t>> id_of_path(sql::Connection& db, const char* sql, const std::string& path) {
    return first_row(query(db, sql, path), col0);
}
}  // namespace

Result<std::int64_t> FolderStore::add_folder(const std::string& path) const {
    std::optional<std::int64_t> source;
    {
        // This scope gives the connection back before remove_source() takes it again; its mutex is
        // not recursive, so holding on would deadlock.
        auto c = conn();
        auto s = id_of_path(*c, "SELECT id FROM folders WHERE path = ?1 AND kind = 'source'", path);
        if (!s) return core::fail(s.error());
        source = *s;
    }
    // An open import source at this path is closed first (without the lock held).
    if (source) {
        if (auto r = remove_source(*source); !r) return core::fail(r.error());
    }
    auto c = conn();
    // A path already present is ignored by the insert, so the id is looked up afterwards instead
    // of taken from the insert: adding the same path twice gives the same id.
    if (auto st = run(*c, "INSERT OR IGNORE INTO folders(path) VALUES (?1)", path); !st) return core::fail(st.error());
    auto id = id_of_path(*c, "SELECT id FROM folders WHERE path = ?1", path);
    if (!id) return core::fail(id.error());
    if (!*id) return core::fail(sql::db_err("folder row vanished: " + path));
    return **id;
}

// Returns the ids of the photos that belonged to the source. An id that is unknown or names a
// library folder deletes nothing and gives an empty list, as does a source without photos.
Result<std::vector<std::int64_t>> FolderStore::remove_source(std::int64_t folder_id) const {
    auto c = conn();
    sql::Connection& db = *c;
    auto is_source =
        first_row(query(db, "SELECT EXISTS(SELECT 1 FROM folders WHERE id = ?1 AND kind = 'source')", folder_id), col0);
    if (!is_source) return core::fail(is_source.error());
    if (is_source->value_or(0) == 0) return std::vector<std::int64_t>{};

    auto ids = all_rows(query(db, "SELECT id FROM photos WHERE folder_id = ?1 ORDER BY id", folder_id), col0);
    if (!ids) return core::fail(ids.error());
    // The hit tables hold bare photo ids with no foreign key, so their rows must be deleted here,
    // and before the folder row, while the subquery can still find the photos by folder_id.
    for (const char* table : {"search_hits", "text_hits", "tag_hits", "person_hits", "camera_hits", "missing_hits",
                              "share_hits", "utag_hits"}) {
        const auto sql =
            fmt::format("DELETE FROM {} WHERE photo_id IN (SELECT id FROM photos WHERE folder_id = ?1)", table);
        if (auto s = run(db, sql, folder_id); !s) return core::fail(s.error());
    }
    if (auto s = run(db, "DELETE FROM folders WHERE id = ?1 AND kind = 'source'", folder_id); !s)
        return core::fail(s.error());
    return *ids;
}

// Unlike the lists below, this does not filter on kind, so the id of an import source is found
// too.
Result<std::optional<core::Folder>> FolderStore::get_folder(std::int64_t id) const {
    auto c = conn();
    return first_row(query(*c, "SELECT id, path FROM folders WHERE id = ?1", id), [](sql::Statement& st) {
        return core::Folder{st.int64(0), st.text(1)};
    });
}

Result<std::vector<core::Folder>> FolderStore::list_folders() const {
    // On a reader: the start asks for this while the background work keeps the writer busy.
    auto c = read_conn();
    return all_rows(query(*c, "SELECT id, path FROM folders WHERE kind = 'library' ORDER BY path"),
                    [](sql::Statement& st) {
                        return core::Folder{st.int64(0), st.text(1)};
                    });
}

Result<std::vector<core::FolderInfo>> FolderStore::folder_infos() const {
    auto c = conn();
    // The missing test sits in the join, not in WHERE, so a folder whose photos are all missing
    // keeps its row: COUNT(p.id) skips the NULL of the unmatched join and gives 0.
    return all_rows(
        query(
            *c,
            "SELECT f.id, f.path, COUNT(p.id), f.feeds_master FROM folders f LEFT JOIN photos p ON p.folder_id = f.id "
            "AND p.missing = 0 WHERE f.kind = 'library' GROUP BY f.id ORDER BY f.path"),
        [](sql::Statement& st) {
            return core::FolderInfo{st.int64(0), st.text(1), st.int64(2), st.int64(3) != 0};
        });
}

Status FolderStore::remove_folder(std::int64_t id) const {
    auto c = conn();
    sql::Connection& db = *c;
    // One transaction spans the sync reset, the delete and the people's refresh, so they take
    // effect together at the commit.
    auto tx = sql::Transaction::begin(db);
    if (!tx) return core::fail(tx.error());
    auto master = db.query_text("SELECT value FROM settings WHERE key = 'master_folder'");
    if (!master) return core::fail(master.error());
    auto path = first_row(query(db, "SELECT path FROM folders WHERE id = ?1", id),
                          [](sql::Statement& st) { return st.text(0); });
    if (!path) return core::fail(path.error());
    // Removing the sync folder itself: nothing counts as copied any more.
    if (*master && *path && **master == **path) {
        if (auto st = run(db, "DELETE FROM settings WHERE key = 'master_folder'"); !st) return st;
        // Runs over the photos of every folder, not just this one, because the state refers to the
        // sync folder that is going.
        if (auto st = run(db, "UPDATE photos SET share = 0 WHERE share = ?1", std::int64_t{4}); !st) return st;
        if (auto st = drop_share_filter(db); !st) return st;
    }
    // People and faces are looked up before the delete, since both are found through the photos'
    // folder_id; refresh_people() runs after it, on what is left.
    auto people = people::people_in(db, "p.folder_id = ?1", {{"", id}});
    if (!people) return core::fail(people.error());
    auto had_faces = people::faces_in(db, "p.folder_id = ?1", {{"", id}});
    if (!had_faces) return core::fail(had_faces.error());
    if (auto st = run(db, "DELETE FROM folders WHERE id = ?1", id); !st) return st;
    if (auto st = people::refresh_people(db, *people); !st) return st;
    // A regrouping planned with those faces must not be applied over their going.
    if (*had_faces) {
        if (auto st = people::bump_rev(db); !st) return st;
    }
    return tx->commit();
}

}  // namespace vexlo::index
