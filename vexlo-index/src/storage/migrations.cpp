// The library schema is fixed at SCHEMA_VERSION. New tables, indexes or
// triggers of our own go in the idempotent step of query structures below
// (IF NOT EXISTS, OR IGNORE, triggers compared and made again), never as a new
// migration number: a file at a higher number is refused by every build that
// does not know it. An index whose definition changes takes a new name.
#include "vexlo/index/storage/migrations.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>

namespace vexlo::index {

namespace {

// The six browse indexes lead with the conditions every browse query has and
// end with the browse order, so a page is read in index order.
#define BROWSE_INDEXES(COLS)                                           \
    "CREATE INDEX idx_photos_newest ON photos(" COLS                   \
    ", (taken_at IS NULL), taken_at DESC, id DESC);"                   \
    "CREATE INDEX idx_photos_oldest ON photos(" COLS                   \
    ", (taken_at IS NULL), taken_at ASC, id ASC);"                     \
    "CREATE INDEX idx_photos_folder_newest ON photos(folder_id, " COLS \
    ", (taken_at IS NULL), taken_at DESC, id DESC);"                   \
    "CREATE INDEX idx_photos_folder_oldest ON photos(folder_id, " COLS ", (taken_at IS NULL), taken_at ASC, id ASC);"

#define KIND_INDEXES(COLS)                                      \
    "CREATE INDEX idx_photos_kind_newest ON photos(kind, " COLS \
    ", (taken_at IS NULL), taken_at DESC, id DESC);"            \
    "CREATE INDEX idx_photos_kind_oldest ON photos(kind, " COLS ", (taken_at IS NULL), taken_at ASC, id ASC);"

#define DROP_BROWSE_INDEXES                                                                            \
    "DROP INDEX idx_photos_newest; DROP INDEX idx_photos_oldest; DROP INDEX idx_photos_folder_newest;" \
    "DROP INDEX idx_photos_folder_oldest; DROP INDEX idx_photos_kind_newest; DROP INDEX idx_photos_kind_oldest;"

// First day (UTC) of 1904, 1970, 1980 and 2000: clocks that were never set.
#define PLACEHOLDER_DAY(start) "(taken_at >= " start " AND taken_at < " start " + 86400)"
// The items the analysis works on (alias p): present, not a flagged copy, not
// an import-source item, not the clip of a live photo.
#define VISIBLE_P "p.missing = 0 AND p.dup = 0 AND p.hidden < 2 AND (p.kind = 0 OR p.live = 0)"

}  // namespace

const std::array<std::string_view, SCHEMA_VERSION> MIGRATIONS = {
    // 1
    "CREATE TABLE folders (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE);"
    "CREATE TABLE photos (id INTEGER PRIMARY KEY,"
    " folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,"
    " path TEXT NOT NULL UNIQUE, size INTEGER NOT NULL, mtime INTEGER NOT NULL,"
    " width INTEGER, height INTEGER, taken_at INTEGER, camera TEXT, gps_lat REAL, gps_lon REAL,"
    " missing INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX idx_photos_list ON photos(missing, taken_at DESC, id DESC);"
    "CREATE INDEX idx_photos_folder ON photos(folder_id);",
    // 2
    "DROP INDEX idx_photos_list;" BROWSE_INDEXES("missing")
    "UPDATE photos SET gps_lat = NULL, gps_lon = NULL WHERE gps_lat IS NULL OR gps_lon IS NULL"
    " OR abs(gps_lat) > 90 OR abs(gps_lon) > 180 OR (gps_lat = 0 AND gps_lon = 0);",
    // 3
    "ALTER TABLE photos ADD COLUMN kind INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE photos ADD COLUMN duration_ms INTEGER;" KIND_INDEXES("missing"),
    // 4
    "CREATE TABLE contacts (id INTEGER PRIMARY KEY, nickname TEXT NOT NULL COLLATE NOCASE UNIQUE, name TEXT,"
    " email TEXT NOT NULL);"
    "CREATE TABLE mail_account (id INTEGER PRIMARY KEY CHECK (id = 1), display_name TEXT, email TEXT NOT NULL,"
    " provider TEXT NOT NULL, host TEXT NOT NULL, port INTEGER NOT NULL, security TEXT NOT NULL,"
    " limit_mb INTEGER NOT NULL);",
    // 5
    "CREATE TABLE embeddings (photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE,"
    " model_version TEXT NOT NULL, vector BLOB, PRIMARY KEY (photo_id, model_version));",
    // 6
    "ALTER TABLE embeddings ADD COLUMN tags_version TEXT;"
    "CREATE TABLE photo_tags (photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE,"
    " tag TEXT NOT NULL, score REAL NOT NULL, PRIMARY KEY (photo_id, tag));"
    "CREATE INDEX idx_photo_tags_tag ON photo_tags(tag);",
    // 7
    "CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT, hidden INTEGER NOT NULL DEFAULT 0,"
    " centroid BLOB NOT NULL, n INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE faces (id INTEGER PRIMARY KEY,"
    " photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE,"
    " x REAL NOT NULL, y REAL NOT NULL, w REAL NOT NULL, h REAL NOT NULL, score REAL NOT NULL,"
    " embedding BLOB NOT NULL, person_id INTEGER REFERENCES people(id) ON DELETE SET NULL,"
    " pinned INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX idx_faces_photo ON faces(photo_id);"
    "CREATE INDEX idx_faces_person ON faces(person_id);"
    "CREATE TABLE face_scans (photo_id INTEGER PRIMARY KEY REFERENCES photos(id) ON DELETE CASCADE,"
    " version TEXT NOT NULL);",
    // 8
    "CREATE TABLE face_rejections (face_id INTEGER NOT NULL REFERENCES faces(id) ON DELETE CASCADE,"
    " person_id INTEGER NOT NULL REFERENCES people(id) ON DELETE CASCADE, PRIMARY KEY (face_id, person_id));",
    // 9
    "CREATE TABLE trip_names (start_day INTEGER PRIMARY KEY, name TEXT NOT NULL);",
    // 10
    "ALTER TABLE photos ADD COLUMN quick_key TEXT;"
    "ALTER TABLE photos ADD COLUMN hash TEXT;"
    "CREATE INDEX idx_photos_quick ON photos(quick_key) WHERE quick_key IS NOT NULL;"
    "CREATE INDEX idx_photos_hash ON photos(hash) WHERE hash IS NOT NULL;",
    // 11
    "ALTER TABLE photos ADD COLUMN dup INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE photos ADD COLUMN keep_pick INTEGER NOT NULL DEFAULT 0;",
    // 12
    DROP_BROWSE_INDEXES BROWSE_INDEXES("missing, dup") KIND_INDEXES("missing, dup"),
    // 13
    "ALTER TABLE faces ADD COLUMN confirmed INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE people ADD COLUMN confirmed INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE people ADD COLUMN mixed REAL;"
    "CREATE TABLE face_meta (id INTEGER PRIMARY KEY CHECK (id = 1), rev INTEGER NOT NULL);"
    "INSERT INTO face_meta(id, rev) VALUES (1, 0);"
    "CREATE INDEX idx_faces_confirmed ON faces(person_id, confirmed);"
    "UPDATE people SET confirmed = 1 WHERE name IS NOT NULL OR hidden = 1;"
    "UPDATE faces SET confirmed = 1 WHERE person_id IN (SELECT id FROM people WHERE confirmed = 1);",
    // 14
    "ALTER TABLE faces ADD COLUMN unsure_rank INTEGER;"
    "ALTER TABLE face_meta ADD COLUMN loose INTEGER NOT NULL DEFAULT 0;",
    // 15
    "ALTER TABLE faces ADD COLUMN art INTEGER;",
    // 16
    "ALTER TABLE people ADD COLUMN bin INTEGER NOT NULL DEFAULT 0;",
    // 17
    "ALTER TABLE people DROP COLUMN bin;"
    "ALTER TABLE faces ADD COLUMN ignored INTEGER NOT NULL DEFAULT 0;",
    // 18
    "CREATE TABLE picks (photo_id INTEGER PRIMARY KEY REFERENCES photos(id) ON DELETE CASCADE,"
    " picked_at INTEGER NOT NULL);",
    // 19
    "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);",
    // 20
    "CREATE TABLE user_tags (photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE,"
    " tag TEXT NOT NULL COLLATE NOCASE, PRIMARY KEY (photo_id, tag));"
    "CREATE INDEX idx_user_tags_tag ON user_tags(tag);",
    // 21
    "UPDATE photos SET taken_at = NULL WHERE " PLACEHOLDER_DAY("-2082844800") " OR " PLACEHOLDER_DAY(
        "0") " OR " PLACEHOLDER_DAY("315532800") " OR " PLACEHOLDER_DAY("946684800") ";",
    // 22
    "ALTER TABLE photos ADD COLUMN reread INTEGER NOT NULL DEFAULT 0;"
    "UPDATE photos SET reread = 1 WHERE kind = 1 AND (camera IS NULL OR camera = '' OR gps_lat IS NULL"
    " OR gps_lon IS NULL);",
    // 23
    "UPDATE photos SET reread = 1 WHERE taken_at IS NULL;",
    // 24
    "ALTER TABLE photos ADD COLUMN exif_at INTEGER;"
    "UPDATE photos SET exif_at = taken_at;"
    "UPDATE photos SET reread = 1 WHERE taken_at IS NULL OR taken_at = mtime / 1000"
    " OR date(taken_at, 'unixepoch') IN ('1904-01-01', '1970-01-01', '1980-01-01', '2000-01-01');",
    // 25
    "ALTER TABLE folders ADD COLUMN feeds_master INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE photos ADD COLUMN share INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX idx_photos_share ON photos(share) WHERE share != 0;",
    // 26
    "CREATE TABLE master_log (id INTEGER PRIMARY KEY, at INTEGER NOT NULL, photo_id INTEGER,"
    " source TEXT NOT NULL, dest TEXT, outcome TEXT NOT NULL, detail TEXT);",
    // 27
    "UPDATE photos SET share = 0 WHERE share IN (1, 2);",
    // 28
    "CREATE INDEX idx_photos_size ON photos(size);",
    // 29
    "CREATE TABLE tile_sigs (photo_id INTEGER PRIMARY KEY REFERENCES photos(id) ON DELETE CASCADE,"
    " mtime INTEGER NOT NULL, size INTEGER NOT NULL, avg BLOB NOT NULL, tiny BLOB NOT NULL);",
    // 30
    "ALTER TABLE photos ADD COLUMN hidden INTEGER NOT NULL DEFAULT 0;" DROP_BROWSE_INDEXES BROWSE_INDEXES(
        "missing, dup, hidden") KIND_INDEXES("missing, dup, hidden"),
    // 31
    "ALTER TABLE people ADD COLUMN cover_face INTEGER;",
    // 32
    "ALTER TABLE folders ADD COLUMN kind TEXT NOT NULL DEFAULT 'library';"
    "ALTER TABLE folders ADD COLUMN source_key TEXT;"
    "ALTER TABLE folders ADD COLUMN label TEXT;"
    "CREATE TRIGGER photos_in_source AFTER INSERT ON photos"
    " WHEN (SELECT kind FROM folders WHERE id = NEW.folder_id) = 'source'"
    " BEGIN UPDATE photos SET hidden = 2 WHERE id = NEW.id; END;",
    // 33
    "CREATE TABLE import_batch (id INTEGER PRIMARY KEY, started INTEGER NOT NULL, source_key TEXT NOT NULL,"
    " label TEXT NOT NULL, dest_folder INTEGER NOT NULL, items INTEGER NOT NULL DEFAULT 0,"
    " bytes INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE import_log (batch INTEGER NOT NULL REFERENCES import_batch(id) ON DELETE CASCADE,"
    " source_key TEXT NOT NULL, path TEXT NOT NULL, size INTEGER NOT NULL, mtime INTEGER NOT NULL, hash TEXT,"
    " dest_path TEXT NOT NULL);"
    "CREATE INDEX idx_import_log ON import_log(source_key, path, size, mtime);",
    // 34
    "CREATE TABLE pending_tags (path TEXT PRIMARY KEY, tag TEXT NOT NULL);",
    // 35
    "ALTER TABLE faces ADD COLUMN frame_ms INTEGER;",
    // 36
    "ALTER TABLE photos ADD COLUMN live INTEGER NOT NULL DEFAULT 0;",
    // 37
    "CREATE TABLE slideshows (id INTEGER PRIMARY KEY, name TEXT NOT NULL, kind TEXT NOT NULL, filter TEXT,"
    " cap INTEGER NOT NULL DEFAULT 30, seconds INTEGER NOT NULL DEFAULT 5,"
    " play_order TEXT NOT NULL DEFAULT 'shuffle', transition TEXT NOT NULL DEFAULT 'fade',"
    " caption INTEGER NOT NULL DEFAULT 1, screen_saver INTEGER NOT NULL DEFAULT 0,"
    " daily_desktop INTEGER NOT NULL DEFAULT 0, daily_lock INTEGER NOT NULL DEFAULT 0,"
    " last_used INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE slideshow_photos ("
    " slideshow_id INTEGER NOT NULL REFERENCES slideshows(id) ON DELETE CASCADE,"
    " photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE, position INTEGER NOT NULL,"
    " PRIMARY KEY (slideshow_id, photo_id));"
    "CREATE INDEX idx_slideshow_photos_order ON slideshow_photos(slideshow_id, position);",
    // 38
    "ALTER TABLE slideshows ADD COLUMN fit TEXT NOT NULL DEFAULT 'fit';",
    // 39
    "UPDATE photos SET reread = 1 WHERE exif_at = mtime / 1000;",
    // 40
    "UPDATE photos SET reread = 1 WHERE kind = 0 AND gps_lon > 0;",
    // 41
    "CREATE TABLE photo_edits (photo_id INTEGER PRIMARY KEY REFERENCES photos(id) ON DELETE CASCADE,"
    " recipe TEXT NOT NULL, edited_at INTEGER NOT NULL);",
    // 42
    "CREATE TABLE filter_sets (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " filter TEXT NOT NULL, created INTEGER NOT NULL);",
};

namespace {

// This build's query structures: the indexes its queries need beyond the
// library schema, the work to-do tables and the revision counters. Each
// statement is a no-op when its object is there already.
constexpr std::string_view QUERY_STRUCTURES =
    // The cameras of the library without a pass over every row, and the
    // people of a set of photos from the index alone.
    "CREATE INDEX IF NOT EXISTS idx_photos_camera ON photos(camera);"
    "CREATE INDEX IF NOT EXISTS idx_faces_photo_person ON faces(photo_id, person_id);"
    // Deleting a photo or a person checks the rows that point at it; without
    // these each delete walked every slideshow entry or rejection.
    "CREATE INDEX IF NOT EXISTS idx_slideshow_photos_photo ON slideshow_photos(photo_id);"
    "CREATE INDEX IF NOT EXISTS idx_face_rejections_person ON face_rejections(person_id);"
    // Still photos without a hash and undecided faces, for the work list.
    "CREATE INDEX IF NOT EXISTS idx_photos_unhashed ON photos(id) WHERE hash IS NULL AND kind = 0;"
    "CREATE INDEX IF NOT EXISTS idx_faces_undecided ON faces(photo_id) WHERE art IS NULL;"
    // The open's pass of the date rules and its carry of flagged copies read
    // these instead of every row of the table.
    "CREATE INDEX IF NOT EXISTS idx_photos_dates ON photos(exif_at, mtime, taken_at);"
    "CREATE INDEX IF NOT EXISTS idx_photos_flagged ON photos(hash) WHERE dup = 1;"
    // A duplicate group's unflagged rows (its keeper and the rows hashed since
    // its last refresh) without a walk of the whole group; a hash's first 16
    // digits keep the index small.
    "CREATE INDEX IF NOT EXISTS idx_photos_kept ON photos(substr(hash, 1, 16)) WHERE dup = 0 AND hash IS NOT NULL;"
    // Still photos without a hash by size and time, for the look-alikes of a
    // photo just hashed.
    "CREATE INDEX IF NOT EXISTS idx_photos_unhashed_size ON photos(size, mtime) WHERE hash IS NULL AND kind = 0;"
    // Files the duplicate finder has not keyed yet, newest first per kind, and
    // the keys of present videos, which it looks through for shared ones.
    "CREATE INDEX IF NOT EXISTS idx_photos_unkeyed ON photos(kind, id) WHERE quick_key IS NULL;"
    "CREATE INDEX IF NOT EXISTS idx_photos_video_keys ON photos(quick_key) WHERE kind = 1 AND missing = 0 AND "
    "quick_key IS NOT NULL;"
    // The clips short enough to belong to a Live Photo and not yet paired.
    "CREATE INDEX IF NOT EXISTS idx_photos_short_clips ON photos(id) WHERE kind = 1 AND live = 0 AND duration_ms > 0 "
    "AND duration_ms <= 4000;"
    // The map's points in id order with every column their filters read:
    // a walk of this index instead of the whole table.
    "CREATE INDEX IF NOT EXISTS idx_photos_located ON photos(id, gps_lat, gps_lon, missing, dup, hidden, kind, "
    "folder_id, taken_at) WHERE gps_lat IS NOT NULL AND gps_lon IS NOT NULL;"
    // embed_todo and face_todo hold exactly the visible items lacking an
    // embedding or a face scan of the version named in work_basis, kept so by
    // the work triggers; the work query fills them when that version changes.
    "CREATE TABLE IF NOT EXISTS work_basis (what TEXT PRIMARY KEY, version TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS embed_todo (photo_id INTEGER PRIMARY KEY);"
    "CREATE TABLE IF NOT EXISTS face_todo (photo_id INTEGER PRIMARY KEY);"
    // browse_rev counts the changes of what browsing shows (the rows' browse
    // columns and the folders' kinds). facet_log has an entry for every change
    // of what the sidebar's counts read, naming the item it touched (none for
    // a folder or the sync setting): the counts' copy of the rows rereads just
    // those, and its last entry is the revision a remembered count stays the
    // answer at. It keeps its newest entries only, and never loses the last.
    "CREATE TABLE IF NOT EXISTS browse_rev (id INTEGER PRIMARY KEY CHECK (id = 1), n INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO browse_rev(id, n) VALUES (1, 0);"
    "DROP TABLE IF EXISTS facet_rev;"
    "CREATE TABLE IF NOT EXISTS facet_log (seq INTEGER PRIMARY KEY, photo_id INTEGER);"
    // The counts' copy of the rows as of a revision, in parts (facet_copy.cpp),
    // read back at the first count instead of every row.
    "CREATE TABLE IF NOT EXISTS facet_copy (part INTEGER PRIMARY KEY, data BLOB NOT NULL);"
    // The date rules of the last full pass, and the rows whose dates were
    // written since (kept by the date triggers): the open's pass of the date
    // rules reads only these while the rules stay the same.
    "CREATE TABLE IF NOT EXISTS date_basis (id INTEGER PRIMARY KEY CHECK (id = 1), rules TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS date_check (photo_id INTEGER PRIMARY KEY);"
    // The number of visible items, kept by the count triggers: the analysis
    // status reads it instead of counting every row.
    "CREATE TABLE IF NOT EXISTS visible_count (id INTEGER PRIMARY KEY CHECK (id = 1), n INTEGER NOT NULL);"
    // The faces of no one in the order they are listed: a page of them is a
    // walk of this index instead of a sort of them all.
    "CREATE INDEX IF NOT EXISTS idx_faces_unsorted ON faces(unsure_rank IS NULL, unsure_rank, score * w * h DESC, id) "
    "WHERE person_id IS NULL;"
    // The faces whose suggestion may have changed since (unsorted_suggestions.hpp),
    // kept by the suggest triggers. It keeps its newest entries only, and never loses the last.
    "CREATE TABLE IF NOT EXISTS suggest_log (seq INTEGER PRIMARY KEY, face_id INTEGER NOT NULL);"
    // The suggestions of the faces of no one as last ranked, for the anchors of
    // the fingerprint in suggest_basis and current at its log entry: a library
    // just opened lists them without ranking every face again.
    "CREATE TABLE IF NOT EXISTS suggest_basis (id INTEGER PRIMARY KEY CHECK (id = 1), anchors INTEGER NOT NULL,"
    " seq INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS face_suggestions (face_id INTEGER PRIMARY KEY REFERENCES faces(id) ON DELETE CASCADE,"
    " person_id INTEGER NOT NULL, score REAL NOT NULL);"
    // Files that stopped the program while a decoder read them, by path and
    // at the size and time they had then; no reason yet while a file is only
    // suspected (read_guard.cpp).
    "CREATE TABLE IF NOT EXISTS unreadable_files (path TEXT PRIMARY KEY, size INTEGER NOT NULL,"
    " mtime INTEGER NOT NULL, reason TEXT);";

// Filled by one count only where the row is absent (a new file, or triggers remade).
constexpr std::string_view FILL_VISIBLE_COUNT =
    "INSERT INTO visible_count(id, n) SELECT 1, (SELECT COUNT(*) FROM photos p WHERE " VISIBLE_P
    ")"
    " WHERE NOT EXISTS (SELECT 1 FROM visible_count)";

struct QueryTrigger {
    std::string_view name;
    std::string_view sql;  // as the file stores it: "CREATE TRIGGER name ...", no final semicolon
};

#define TRIGGER(name, rest) \
    QueryTrigger { name, "CREATE TRIGGER " name " " rest }
// One facet log entry naming `id` (NULL for none).
#define FACET_LOG(id) " INSERT INTO facet_log(photo_id) VALUES (" id ");"
#define FACET_TRIGGERS(table, name, id, cols, changed)                                                           \
    TRIGGER("facet_" name "_added", "AFTER INSERT ON " table " BEGIN" FACET_LOG("NEW." id) " END"),              \
        TRIGGER("facet_" name "_changed",                                                                        \
                "AFTER UPDATE OF " cols " ON " table " WHEN " changed                                            \
                " BEGIN" FACET_LOG("NEW." id) " INSERT INTO facet_log(photo_id) SELECT OLD." id " WHERE OLD." id \
                                              " IS NOT NEW." id "; END"),                                        \
        TRIGGER("facet_" name "_gone", "AFTER DELETE ON " table " BEGIN" FACET_LOG("OLD." id) " END")
#define BROWSE_BUMP "UPDATE browse_rev SET n = n + 1 WHERE id = 1;"
#define SUGGEST_LOG(face) " INSERT INTO suggest_log(face_id) VALUES (" face ");"
#define DATE_CHECK(id)                                                                                                \
    " INSERT INTO date_check(photo_id) SELECT " id " WHERE NOT EXISTS (SELECT 1 FROM date_check WHERE photo_id = " id \
    ");"
// Whether the row `r` (NEW or OLD) is visible, as 0 or 1.
#define VISIBLE_ROW(r) \
    "(" r ".missing = 0 AND " r ".dup = 0 AND " r ".hidden < 2 AND (" r ".kind = 0 OR " r ".live = 0))"

// One to-do insert for the item `id` (of alias p): when it is visible and
// lacks the work of the basis version. No "OR IGNORE": the statement that
// fires a trigger may impose its own conflict rule on the trigger's statements.
#define TODO_ADD(table, what, done, id, extra)                                                  \
    " INSERT INTO " table "(photo_id) SELECT p.id FROM photos p, work_basis b WHERE p.id = " id \
    " AND NOT EXISTS (SELECT 1 FROM " table                                                     \
    " t WHERE t.photo_id = p.id)"                                                               \
    " AND b.what = '" what "'" extra " AND " VISIBLE_P " AND NOT EXISTS (SELECT 1 FROM " done   \
    " r WHERE r.photo_id = p.id AND r."
#define EMBED_TODO_ADD(id, extra) TODO_ADD("embed_todo", "embed", "embeddings", id, extra) "model_version = b.version);"
#define FACE_TODO_ADD(id, extra) TODO_ADD("face_todo", "faces", "face_scans", id, extra) "version = b.version);"

// The row as it stands when the trigger runs (another trigger may have
// changed it since), hence the reads of photos by id.
const std::array QUERY_TRIGGERS = {
    TRIGGER("work_photo_added", "AFTER INSERT ON photos BEGIN" EMBED_TODO_ADD("NEW.id", "")
                                    FACE_TODO_ADD("NEW.id", "") " " BROWSE_BUMP " END"),
    TRIGGER("work_photo_changed",
            "AFTER UPDATE OF missing, dup, hidden, kind, live ON photos BEGIN"
            " DELETE FROM embed_todo WHERE photo_id = NEW.id AND NOT EXISTS"
            " (SELECT 1 FROM photos p WHERE p.id = NEW.id AND " VISIBLE_P ");"
            " DELETE FROM face_todo WHERE photo_id = NEW.id AND NOT EXISTS"
            " (SELECT 1 FROM photos p WHERE p.id = NEW.id AND " VISIBLE_P ");" EMBED_TODO_ADD("NEW.id", "")
                FACE_TODO_ADD("NEW.id", "") " END"),
    TRIGGER("browse_photo_changed",
            "AFTER UPDATE OF id, folder_id, taken_at, missing, dup, hidden, kind, gps_lat, gps_lon ON photos"
            " BEGIN " BROWSE_BUMP " END"),
    TRIGGER("work_photo_gone",
            "AFTER DELETE ON photos BEGIN"
            " DELETE FROM embed_todo WHERE photo_id = OLD.id; DELETE FROM face_todo WHERE photo_id = OLD.id;"
            " " BROWSE_BUMP " END"),
    TRIGGER("browse_folder_added", "AFTER INSERT ON folders BEGIN " BROWSE_BUMP " END"),
    TRIGGER("browse_folder_changed", "AFTER UPDATE OF kind ON folders BEGIN " BROWSE_BUMP " END"),
    TRIGGER("browse_folder_gone", "AFTER DELETE ON folders BEGIN " BROWSE_BUMP " END"),
    TRIGGER("work_embedding_added",
            "AFTER INSERT ON embeddings BEGIN DELETE FROM embed_todo WHERE photo_id = NEW.photo_id"
            " AND NEW.model_version = (SELECT version FROM work_basis WHERE what = 'embed'); END"),
    TRIGGER("work_embedding_gone", "AFTER DELETE ON embeddings BEGIN" EMBED_TODO_ADD(
                                       "OLD.photo_id", " AND b.version = OLD.model_version") " END"),
    TRIGGER("work_embedding_moved",
            "AFTER UPDATE OF photo_id, model_version ON embeddings BEGIN" EMBED_TODO_ADD(
                "OLD.photo_id",
                " AND b.version = OLD.model_version") " DELETE FROM embed_todo WHERE photo_id = NEW.photo_id"
                                                      " AND NEW.model_version = (SELECT version FROM work_basis WHERE "
                                                      "what = 'embed'); END"),
    TRIGGER("work_scan_added",
            "AFTER INSERT ON face_scans BEGIN DELETE FROM face_todo WHERE photo_id = NEW.photo_id"
            " AND NEW.version = (SELECT version FROM work_basis WHERE what = 'faces'); END"),
    TRIGGER("work_scan_gone",
            "AFTER DELETE ON face_scans BEGIN" FACE_TODO_ADD("OLD.photo_id", " AND b.version = OLD.version") " END"),
    TRIGGER("work_scan_moved",
            "AFTER UPDATE OF photo_id, version ON face_scans BEGIN" FACE_TODO_ADD(
                "OLD.photo_id", " AND b.version = OLD.version") " DELETE FROM face_todo WHERE photo_id = NEW.photo_id"
                                                                " AND NEW.version = (SELECT version FROM work_basis "
                                                                "WHERE what = 'faces'); END"),
    TRIGGER("count_photo_added", "AFTER INSERT ON photos WHEN " VISIBLE_ROW(
                                     "NEW") " BEGIN UPDATE visible_count SET n = n + 1 WHERE id = 1; END"),
    TRIGGER(
        "count_photo_changed",
        "AFTER UPDATE OF missing, dup, hidden, kind, live ON photos WHEN " VISIBLE_ROW("NEW") " != " VISIBLE_ROW(
            "OLD") " BEGIN UPDATE visible_count SET n = n + " VISIBLE_ROW("NEW") " - " VISIBLE_ROW("OLD") " WHERE id = "
                                                                                                          "1; END"),
    TRIGGER("count_photo_gone", "AFTER DELETE ON photos WHEN " VISIBLE_ROW(
                                    "OLD") " BEGIN UPDATE visible_count SET n = n - 1 WHERE id = 1; END"),
    TRIGGER("dates_photo_added", "AFTER INSERT ON photos BEGIN" DATE_CHECK("NEW.id") " END"),
    TRIGGER("dates_photo_changed",
            "AFTER UPDATE OF id, exif_at, mtime, taken_at ON photos WHEN NEW.id IS NOT OLD.id"
            " OR NEW.exif_at IS NOT OLD.exif_at OR NEW.mtime IS NOT OLD.mtime OR NEW.taken_at IS NOT OLD.taken_at"
            " BEGIN" DATE_CHECK("NEW.id") " END"),
    FACET_TRIGGERS(
        "photos", "photo", "id", "id, folder_id, taken_at, camera, gps_lat, gps_lon, missing, kind, dup, share, hidden",
        "NEW.id IS NOT OLD.id OR NEW.folder_id IS NOT OLD.folder_id OR NEW.taken_at IS NOT OLD.taken_at"
        " OR NEW.camera IS NOT OLD.camera OR NEW.gps_lat IS NOT OLD.gps_lat OR NEW.gps_lon IS NOT OLD.gps_lon"
        " OR NEW.missing IS NOT OLD.missing OR NEW.kind IS NOT OLD.kind OR NEW.dup IS NOT OLD.dup"
        " OR NEW.share IS NOT OLD.share OR NEW.hidden IS NOT OLD.hidden"),
    FACET_TRIGGERS("photo_tags", "tag", "photo_id", "photo_id, tag",
                   "NEW.photo_id IS NOT OLD.photo_id OR NEW.tag IS NOT OLD.tag"),
    FACET_TRIGGERS("faces", "face", "photo_id", "photo_id, person_id",
                   "NEW.photo_id IS NOT OLD.photo_id OR NEW.person_id IS NOT OLD.person_id"),
    FACET_TRIGGERS("picks", "pick", "photo_id", "photo_id", "NEW.photo_id IS NOT OLD.photo_id"),
    FACET_TRIGGERS("user_tags", "utag", "photo_id", "photo_id, tag",
                   "NEW.photo_id IS NOT OLD.photo_id OR NEW.tag IS NOT OLD.tag"),
    // Of the folders the counts read the kinds and which feed the sync
    // folder, of the settings whether a sync folder is set.
    TRIGGER("facet_folder_added", "AFTER INSERT ON folders BEGIN" FACET_LOG("NULL") " END"),
    TRIGGER("facet_folder_changed", "AFTER UPDATE OF id, kind, feeds_master ON folders BEGIN" FACET_LOG("NULL") " END"),
    TRIGGER("facet_folder_gone", "AFTER DELETE ON folders BEGIN" FACET_LOG("NULL") " END"),
    TRIGGER("facet_setting_added",
            "AFTER INSERT ON settings WHEN NEW.key = 'master_folder' BEGIN" FACET_LOG("NULL") " END"),
    TRIGGER("facet_setting_changed",
            "AFTER UPDATE ON settings WHEN NEW.key = 'master_folder' OR OLD.key = "
            "'master_folder' BEGIN" FACET_LOG("NULL") " END"),
    TRIGGER("facet_setting_gone",
            "AFTER DELETE ON settings WHEN OLD.key = 'master_folder' BEGIN" FACET_LOG("NULL") " END"),
    // Every 4096th entry drops those 256 Ki entries older: the log stays a few
    // megabytes, and a copy that fell that far behind reads the rows again.
    TRIGGER("facet_log_trim",
            "AFTER INSERT ON facet_log WHEN NEW.seq % 4096 = 0 BEGIN"
            " DELETE FROM facet_log WHERE seq <= NEW.seq - 262144; END"),
    // A face's suggestion follows from its vector, its rejections and the named
    // people: a face that comes to have no person, a new vector of one that has
    // none, and a rejection added or taken away name the face.
    TRIGGER("suggest_face_added",
            "AFTER INSERT ON faces WHEN NEW.person_id IS NULL BEGIN" SUGGEST_LOG("NEW.id") " END"),
    TRIGGER(
        "suggest_face_changed",
        "AFTER UPDATE OF id, embedding, person_id ON faces WHEN NEW.person_id IS NULL AND (OLD.person_id IS NOT NULL"
        " OR NEW.id IS NOT OLD.id OR NEW.embedding IS NOT OLD.embedding) BEGIN" SUGGEST_LOG("NEW.id") " END"),
    TRIGGER("suggest_rejection_added", "AFTER INSERT ON face_rejections BEGIN" SUGGEST_LOG("NEW.face_id") " END"),
    TRIGGER("suggest_rejection_changed",
            "AFTER UPDATE ON face_rejections BEGIN" SUGGEST_LOG("OLD.face_id") SUGGEST_LOG("NEW.face_id") " END"),
    TRIGGER("suggest_rejection_gone", "AFTER DELETE ON face_rejections BEGIN" SUGGEST_LOG("OLD.face_id") " END"),
    TRIGGER("suggest_log_trim",
            "AFTER INSERT ON suggest_log WHEN NEW.seq % 4096 = 0 BEGIN"
            " DELETE FROM suggest_log WHERE seq <= NEW.seq - 262144; END"),
};

// Whether every trigger is in the file exactly as this build makes it.
core::Result<bool> triggers_current(sql::Connection& conn) {
    auto st = conn.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'trigger'");
    if (!st) return core::fail(st.error());
    std::map<std::string, std::string, std::less<>> stored;
    for (;;) {
        auto row = st->step();
        if (!row) return core::fail(row.error());
        if (!*row) break;
        stored.emplace(st->text(0), st->text(1));
    }
    return std::ranges::all_of(QUERY_TRIGGERS, [&](const QueryTrigger& t) {
        auto it = stored.find(t.name);
        return it != stored.end() && it->second == t.sql;
    });
}

// Brings this build's query structures into a file at the schema version,
// inside the caller's transaction. An ordinary open finds them all and writes
// nothing. Where a trigger was absent or of another build, the to-do tables
// may have missed changes: they are emptied with their basis, so the next work
// query fills them by its one walk for the version it asks, the visible
// count is counted again, the next pass of the date rules reads every row and
// the facet counts' kept copy is dropped.
core::Status ensure_query_structures(sql::Connection& conn) {
    if (auto st = conn.exec(QUERY_STRUCTURES); !st) return st;
    auto current = triggers_current(conn);
    if (!current) return core::fail(current.error());
    if (*current) return conn.exec(FILL_VISIBLE_COUNT);
    for (const auto& t : QUERY_TRIGGERS) {
        // Names are our own constants.
        if (auto st = conn.exec(fmt::format("DROP TRIGGER IF EXISTS {}", t.name)); !st) return st;
        if (auto st = conn.exec(t.sql); !st) return st;
    }
    if (auto st = conn.exec("DELETE FROM work_basis; DELETE FROM embed_todo; DELETE FROM face_todo"); !st) return st;
    if (auto st = conn.exec("DELETE FROM visible_count"); !st) return st;
    if (auto st = conn.exec("DELETE FROM date_basis; DELETE FROM facet_copy"); !st) return st;
    return conn.exec(FILL_VISIBLE_COUNT);
}

// Earlier builds numbered their own structures as versions 43 to 46. Such a
// file holds the 42 schema plus what those numbers added, and idx_faces_photo
// dropped; each number is known by what it left.
constexpr int EARLIER_BUILDS_LAST = 46;

core::Result<bool> made_by_earlier_build(sql::Connection& conn, std::int64_t v) {
    if (v <= SCHEMA_VERSION || v > EARLIER_BUILDS_LAST) return false;
    auto st = conn.prepare("SELECT name FROM sqlite_master WHERE type IN ('table', 'index')");
    if (!st) return core::fail(st.error());
    std::set<std::string, std::less<>> names;
    for (;;) {
        auto row = st->step();
        if (!row) return core::fail(row.error());
        if (!*row) break;
        names.emplace(st->text(0));
    }
    const auto has = [&](std::string_view name) { return names.contains(name); };
    const auto left_by = [&](int n, std::initializer_list<std::string_view> objects) {
        return std::ranges::all_of(objects, has) == (v >= n);
    };
    return !has("idx_faces_photo") && has("filter_sets") &&
           left_by(43, {"idx_photos_camera", "idx_faces_photo_person"}) &&
           left_by(44, {"idx_slideshow_photos_photo", "idx_face_rejections_person"}) &&
           left_by(45, {"work_basis", "embed_todo", "face_todo", "browse_rev"}) && left_by(46, {"facet_rev"});
}

// The file of an earlier build gets back the index of the 42 schema those
// builds dropped, and the schema's number.
core::Status adopt_earlier_build(sql::Connection& conn) {
    if (auto st = conn.exec("CREATE INDEX IF NOT EXISTS idx_faces_photo ON faces(photo_id)"); !st) return st;
    return conn.exec(fmt::format("PRAGMA user_version = {}", SCHEMA_VERSION));
}

}  // namespace

core::Status migrate(sql::Connection& conn, int target) {
    auto version = conn.query_int64("PRAGMA user_version");
    if (!version) return core::fail(version.error());
    const std::int64_t v = version->value_or(0);
    auto earlier = made_by_earlier_build(conn, v);
    if (!earlier) return core::fail(earlier.error());
    if (v > SCHEMA_VERSION && !*earlier) {
        return core::fail(sql::db_err(
            fmt::format("library was created by a newer Vexlo (schema {}, this build knows {})", v, SCHEMA_VERSION)));
    }
    for (std::int64_t n = v + 1; n <= target && n <= SCHEMA_VERSION; ++n) {
        auto tx = sql::Transaction::begin(conn);
        if (!tx) return core::fail(tx.error());
        if (auto st = conn.exec(MIGRATIONS[static_cast<std::size_t>(n - 1)]); !st) return st;
        // PRAGMA takes no bound parameters; n is our own loop counter.
        if (auto st = conn.exec(fmt::format("PRAGMA user_version = {}", n)); !st) return st;
        if (auto st = tx->commit(); !st) return st;
    }
    if (target < SCHEMA_VERSION) return {};
    auto tx = sql::Transaction::begin(conn);
    if (!tx) return core::fail(tx.error());
    if (*earlier) {
        if (auto st = adopt_earlier_build(conn); !st) return st;
    }
    if (auto st = ensure_query_structures(conn); !st) return st;
    return tx->commit();
}

}  // namespace vexlo::index
