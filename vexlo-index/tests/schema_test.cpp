/*
 * Pins down the library's database layout by reading it back from SQLite and comparing it with
 * lists written out here. The fixture's helpers turn tables and indexes into short strings, so a
 * difference shows up as readable text. Both directions are checked: each listed item must match,
 * and nothing unlisted may exist, so a change to the layout has to be made in these lists as well.
 * The remaining tests insert and delete rows to check what such listings can't show: triggers,
 * cascades, single-row tables and names compared without regard to case.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "test_library.hpp"
#include "test_writer.hpp"
#include "vexlo/index/storage/sqlite.hpp"

namespace vexlo::index {
namespace {

class Schema : public testing::LibraryTest {
protected:
    // "name TYPE [NN] [=default] [PK]" for each column, joined by ", ".
    std::string columns(const std::string& table) {
        auto c = test_writer(db());
        auto st = c->prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1) ORDER BY cid");
        EXPECT_TRUE(st);
        EXPECT_TRUE(st->bind(1, table));
        std::string out;
        // An error while stepping ends the loop like the last row does. The string then comes out
        // too short and the caller's comparison fails. An unknown table gives an empty string in
        // the same way.
        while (st->step().value_or(false)) {
            if (!out.empty()) out += ", ";
            out += st->text(0) + " " + st->text(1);
            if (st->int64(2)) out += " NN";
            // The default is the SQL text from the declaration, so a string keeps its quotes:
            // folders.kind reads "kind TEXT NN ='library'", while a number reads "=0".
            if (!st->is_null(3)) out += " =" + st->text(3);
            // pk is the column's place in the primary key, counted from 1, and 0 outside it. Each
            // column of a combined key is therefore marked, as in photo_tags with "photo_id
            // INTEGER NN PK, tag TEXT NN PK"; their order within the key isn't shown.
            if (st->int64(4)) out += " PK";
        }
        return out;
    }
    // Key columns of an index, with " DESC" and expressions as "<expr>".
    std::string index_columns(const std::string& index) {
        auto c = test_writer(db());
        // SQLite also lists columns that it adds to an index for its own use, such as the rowid.
        // The condition key = 1 keeps those out.
        auto st = c->prepare("SELECT name, cid, desc FROM pragma_index_xinfo(?1) WHERE key = 1 ORDER BY seqno");
        EXPECT_TRUE(st);
        EXPECT_TRUE(st->bind(1, index));
        std::string out;
        while (st->step().value_or(false)) {
            if (!out.empty()) out += ", ";
            // A cid of -2 stands for an expression, which has no column name to print. Two indexes
            // on different expressions therefore look alike here.
            out += st->int64(1) == -2 ? "<expr>" : st->text(0);
            if (st->int64(2)) out += " DESC";
        }
        return out;
    }
    std::set<std::string> names(const std::string& type) {
        auto c = test_writer(db());
        // Names beginning with sqlite_ belong to SQLite itself, such as the automatic indexes
        // behind UNIQUE constraints and combined primary keys. Leaving them out keeps the expected
        // sets to what the schema declares by name.
        auto st = c->prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
        EXPECT_TRUE(st);
        EXPECT_TRUE(st->bind(1, type));
        std::set<std::string> out;
        while (st->step().value_or(false)) out.insert(st->text(0));
        return out;
    }
};

TEST_F(Schema, TablesHaveExactlyTheirColumnsInOrder) {
    // Each string follows the format of columns(), in declared order, so moving a column fails as
    // surely as renaming one. Foreign keys, CHECK constraints, uniqueness outside the primary key
    // and collations don't appear in it; some of those are tried out with rows further down.
    const std::map<std::string, std::string> expected = {
        {"folders",
         "id INTEGER PK, path TEXT NN, feeds_master INTEGER NN =0, kind TEXT NN ='library', "
         "source_key TEXT, label TEXT"},
        {"photos",
         "id INTEGER PK, folder_id INTEGER NN, path TEXT NN, size INTEGER NN, mtime INTEGER NN, "
         "width INTEGER, height INTEGER, taken_at INTEGER, camera TEXT, gps_lat REAL, gps_lon REAL, "
         "missing INTEGER NN =0, kind INTEGER NN =0, duration_ms INTEGER, quick_key TEXT, hash TEXT, "
         "dup INTEGER NN =0, keep_pick INTEGER NN =0, reread INTEGER NN =0, exif_at INTEGER, "
         "share INTEGER NN =0, hidden INTEGER NN =0, live INTEGER NN =0"},
        {"embeddings", "photo_id INTEGER NN PK, model_version TEXT NN PK, vector BLOB, tags_version TEXT"},
        {"photo_tags", "photo_id INTEGER NN PK, tag TEXT NN PK, score REAL NN"},
        {"face_scans", "photo_id INTEGER PK, version TEXT NN"},
        {"tile_sigs", "photo_id INTEGER PK, mtime INTEGER NN, size INTEGER NN, avg BLOB NN, tiny BLOB NN"},
        {"people",
         "id INTEGER PK, name TEXT, hidden INTEGER NN =0, centroid BLOB NN, n INTEGER NN =0, "
         "confirmed INTEGER NN =0, mixed REAL, cover_face INTEGER"},
        {"faces",
         "id INTEGER PK, photo_id INTEGER NN, x REAL NN, y REAL NN, w REAL NN, h REAL NN, score REAL NN, "
         "embedding BLOB NN, person_id INTEGER, pinned INTEGER NN =0, confirmed INTEGER NN =0, "
         "unsure_rank INTEGER, art INTEGER, ignored INTEGER NN =0, frame_ms INTEGER"},
        {"face_rejections", "face_id INTEGER NN PK, person_id INTEGER NN PK"},
        {"face_meta", "id INTEGER PK, rev INTEGER NN, loose INTEGER NN =0"},
        {"picks", "photo_id INTEGER PK, picked_at INTEGER NN"},
        {"user_tags", "photo_id INTEGER NN PK, tag TEXT NN PK"},
        {"pending_tags", "path TEXT PK, tag TEXT NN"},
        {"settings", "key TEXT PK, value TEXT NN"},
        {"trip_names", "start_day INTEGER PK, name TEXT NN"},
        {"photo_edits", "photo_id INTEGER PK, recipe TEXT NN, edited_at INTEGER NN"},
        {"filter_sets", "id INTEGER PK, name TEXT NN, filter TEXT NN, created INTEGER NN"},
        {"slideshows",
         "id INTEGER PK, name TEXT NN, kind TEXT NN, filter TEXT, cap INTEGER NN =30, "
         "seconds INTEGER NN =5, play_order TEXT NN ='shuffle', transition TEXT NN ='fade', "
         "caption INTEGER NN =1, screen_saver INTEGER NN =0, daily_desktop INTEGER NN =0, "
         "daily_lock INTEGER NN =0, last_used INTEGER NN =0, fit TEXT NN ='fit'"},
        {"slideshow_photos", "slideshow_id INTEGER NN PK, photo_id INTEGER NN PK, position INTEGER NN"},
        {"contacts", "id INTEGER PK, nickname TEXT NN, name TEXT, email TEXT NN"},
        {"mail_account",
         "id INTEGER PK, display_name TEXT, email TEXT NN, provider TEXT NN, host TEXT NN, "
         "port INTEGER NN, security TEXT NN, limit_mb INTEGER NN"},
        {"import_batch",
         "id INTEGER PK, started INTEGER NN, source_key TEXT NN, label TEXT NN, "
         "dest_folder INTEGER NN, items INTEGER NN =0, bytes INTEGER NN =0"},
        {"import_log",
         "batch INTEGER NN, source_key TEXT NN, path TEXT NN, size INTEGER NN, mtime INTEGER NN, "
         "hash TEXT, dest_path TEXT NN"},
        {"master_log",
         "id INTEGER PK, at INTEGER NN, photo_id INTEGER, source TEXT NN, dest TEXT, "
         "outcome TEXT NN, detail TEXT"},
        {"work_basis", "what TEXT PK, version TEXT NN"},
        {"embed_todo", "photo_id INTEGER PK"},
        {"face_todo", "photo_id INTEGER PK"},
        {"browse_rev", "id INTEGER PK, n INTEGER NN"},
        {"facet_log", "seq INTEGER PK, photo_id INTEGER"},
        {"facet_copy", "part INTEGER PK, data BLOB NN"},
        {"visible_count", "id INTEGER PK, n INTEGER NN"},
        {"date_basis", "id INTEGER PK, rules TEXT NN"},
        {"date_check", "photo_id INTEGER PK"},
        {"suggest_log", "seq INTEGER PK, face_id INTEGER NN"},
        {"suggest_basis", "id INTEGER PK, anchors INTEGER NN, seq INTEGER NN"},
        {"face_suggestions", "face_id INTEGER PK, person_id INTEGER NN, score REAL NN"},
        {"unreadable_files", "path TEXT PK, size INTEGER NN, mtime INTEGER NN, reason TEXT"},
    };
    // Collects the listed names for the comparison after the loop. The loop alone would notice a
    // listed table that is absent, through its empty column string, but not an extra table that
    // nobody listed.
    std::set<std::string> tables;
    for (const auto& [table, cols] : expected) {
        tables.insert(table);
        EXPECT_EQ(columns(table), cols) << table;
    }
    EXPECT_EQ(names("table"), tables);
    // user_version is a number that SQLite stores for the application and doesn't interpret. It is
    // fixed here next to the layout it belongs to.
    EXPECT_EQ(scalar("PRAGMA user_version"), 42);
}

TEST_F(Schema, IndexesAndTheTriggerAreThoseOfTheCurrentVersion) {
    // Only key columns and their direction are compared. idx_photos_hash and idx_photos_flagged
    // both read "hash", and idx_photos_quick and idx_photos_video_keys both read "quick_key", so
    // whatever sets such pairs apart, like a WHERE clause, is not visible in this map.
    const std::map<std::string, std::string> expected = {
        {"idx_photos_folder", "folder_id"},
        {"idx_photos_newest", "missing, dup, hidden, <expr>, taken_at DESC, id DESC"},
        {"idx_photos_oldest", "missing, dup, hidden, <expr>, taken_at, id"},
        {"idx_photos_folder_newest", "folder_id, missing, dup, hidden, <expr>, taken_at DESC, id DESC"},
        {"idx_photos_folder_oldest", "folder_id, missing, dup, hidden, <expr>, taken_at, id"},
        {"idx_photos_kind_newest", "kind, missing, dup, hidden, <expr>, taken_at DESC, id DESC"},
        {"idx_photos_kind_oldest", "kind, missing, dup, hidden, <expr>, taken_at, id"},
        {"idx_photos_quick", "quick_key"},
        {"idx_photos_hash", "hash"},
        {"idx_photos_share", "share"},
        {"idx_photos_size", "size"},
        {"idx_photo_tags_tag", "tag"},
        {"idx_faces_photo", "photo_id"},
        {"idx_faces_photo_person", "photo_id, person_id"},
        {"idx_photos_camera", "camera"},
        {"idx_slideshow_photos_photo", "photo_id"},
        {"idx_face_rejections_person", "person_id"},
        {"idx_photos_unhashed", "id"},
        {"idx_faces_undecided", "photo_id"},
        {"idx_photos_dates", "exif_at, mtime, taken_at"},
        {"idx_photos_flagged", "hash"},
        {"idx_photos_kept", "<expr>"},
        {"idx_photos_unhashed_size", "size, mtime"},
        {"idx_photos_unkeyed", "kind, id"},
        {"idx_photos_video_keys", "quick_key"},
        {"idx_photos_short_clips", "id"},
        {"idx_photos_located", "id, gps_lat, gps_lon, missing, dup, hidden, kind, folder_id, taken_at"},
        {"idx_faces_person", "person_id"},
        {"idx_faces_confirmed", "person_id, confirmed"},
        {"idx_user_tags_tag", "tag"},
        {"idx_slideshow_photos_order", "slideshow_id, position"},
        {"idx_import_log", "source_key, path, size, mtime"},
        {"idx_faces_unsorted", "<expr>, unsure_rank, <expr> DESC, id"},
    };
    std::set<std::string> indexes;
    for (const auto& [index, cols] : expected) {
        indexes.insert(index);
        EXPECT_EQ(index_columns(index), cols) << index;
    }
    // As with the tables, this catches an index that exists without being listed, which the loop
    // can't see.
    EXPECT_EQ(names("index"), indexes);
    // Triggers are compared by name alone, and as a set, so the order of this list doesn't matter.
    // A change inside a trigger's body passes here and needs a test that works with rows, like the
    // one for source folders below.
    EXPECT_EQ(names("trigger"), (std::set<std::string>{"photos_in_source",
                                                       "work_photo_added",
                                                       "work_photo_changed",
                                                       "work_photo_gone",
                                                       "browse_photo_changed",
                                                       "browse_folder_added",
                                                       "browse_folder_changed",
                                                       "browse_folder_gone",
                                                       "work_embedding_added",
                                                       "work_embedding_gone",
                                                       "work_embedding_moved",
                                                       "work_scan_added",
                                                       "work_scan_gone",
                                                       "work_scan_moved",
                                                       "count_photo_added",
                                                       "count_photo_changed",
                                                       "count_photo_gone",
                                                       "dates_photo_added",
                                                       "dates_photo_changed",
                                                       "facet_photo_added",
                                                       "facet_photo_changed",
                                                       "facet_photo_gone",
                                                       "facet_folder_added",
                                                       "facet_folder_changed",
                                                       "facet_folder_gone",
                                                       "facet_tag_added",
                                                       "facet_tag_changed",
                                                       "facet_tag_gone",
                                                       "facet_face_added",
                                                       "facet_face_changed",
                                                       "facet_face_gone",
                                                       "suggest_face_added",
                                                       "suggest_face_changed",
                                                       "suggest_rejection_added",
                                                       "suggest_rejection_changed",
                                                       "suggest_rejection_gone",
                                                       "suggest_log_trim",
                                                       "facet_pick_added",
                                                       "facet_pick_changed",
                                                       "facet_pick_gone",
                                                       "facet_utag_added",
                                                       "facet_utag_changed",
                                                       "facet_utag_gone",
                                                       "facet_setting_added",
                                                       "facet_setting_changed",
                                                       "facet_setting_gone",
                                                       "facet_log_trim"}));
    // The three partial indexes hold only the values worth finding.
    auto c = test_writer(db());
    for (const auto& [index, where] : std::map<std::string, std::string>{{"idx_photos_quick", "quick_key IS NOT NULL"},
                                                                         {"idx_photos_hash", "hash IS NOT NULL"},
                                                                         {"idx_photos_share", "share != 0"}}) {
        auto st = c->prepare("SELECT sql FROM sqlite_master WHERE name = ?1");
        ASSERT_TRUE(st);
        ASSERT_TRUE(st->bind(1, index));
        // A missing index stops the test here, before any text is read from a row that doesn't
        // exist.
        ASSERT_TRUE(st->step().value_or(false));
        // SQLite keeps the text of the CREATE INDEX statement, and a partial index ends with its
        // condition. The comparison is literal, so even different spacing or letter case within
        // the condition would fail.
        EXPECT_TRUE(st->text(0).ends_with("WHERE " + where)) << st->text(0);
    }
}

TEST_F(Schema, SourceFoldersHideNewRows) {
    const auto lib = folder("/lib");
    // The kind is given explicitly, because the column's default is 'library'.
    exec("INSERT INTO folders(path, kind) VALUES ('/src', 'source')");
    const auto src = scalar("SELECT id FROM folders WHERE path = '/src'");
    const auto a = photo(lib, "a.jpg", 1'700'000'000);
    // Made by the same call as the library photo, so the folder's kind is the difference that
    // matters. The hidden column defaults to 0, and the 2 read back below shows that a row in a
    // source folder gets another value.
    const auto b = photo(src, "b.jpg", 1'700'000'000);
    EXPECT_EQ(scalar("SELECT hidden FROM photos WHERE id = " + std::to_string(a)), 0);
    EXPECT_EQ(scalar("SELECT hidden FROM photos WHERE id = " + std::to_string(b)), 2);
}

TEST_F(Schema, DeletingAFolderCascadesThroughItsPhotos) {
    const auto f = folder("/lib");
    const auto other = folder("/other");
    // The ids are kept as text because they are pasted into the SQL below.
    const auto a = std::to_string(photo(f, "a.jpg", 1'700'000'000));
    const auto b = std::to_string(photo(other, "b.jpg", 1'700'000'000));
    // One person for both faces, so that the person outlives the deleted folder and can be removed
    // separately at the end.
    exec("INSERT INTO people(id, name, centroid) VALUES (1, 'Ann', x'00')");
    // Photo a gets a row in each table that the loop below checks. Most of these inserts name no
    // columns, so they rely on the number and order of columns fixed by the first test: a column
    // added to picks, for example, makes its insert fail here. Face 1 lies on photo a and face 2
    // on photo b, both with person 1.
    exec("INSERT INTO embeddings VALUES (" + a + ", 'm', NULL, NULL); INSERT INTO photo_tags VALUES (" + a +
         ", 'sea', 1); INSERT INTO face_scans VALUES (" + a + ", 'v'); INSERT INTO picks VALUES (" + a +
         ", 1); INSERT INTO user_tags VALUES (" + a + ", 'x'); INSERT INTO tile_sigs VALUES (" + a +
         ", 1, 1, x'00', x'00'); INSERT INTO photo_edits VALUES (" + a +
         ", '{}', 1); INSERT INTO slideshows(id, name, kind) VALUES (1, 's', 'fixed'); INSERT INTO slideshow_photos "
         "VALUES (1, " +
         a + ", 0); INSERT INTO faces(id, photo_id, x, y, w, h, score, embedding, person_id) VALUES (1, " + a +
         ", 0, 0, 1, 1, 1, x'00', 1), (2, " + b + ", 0, 0, 1, 1, 1, x'00', 1)");
    // Only the folder row is deleted. Its photo has to go with it, and then everything attached to
    // that photo, which takes two levels of foreign keys. SQLite follows these only on connections
    // where foreign key enforcement is on.
    exec("DELETE FROM folders WHERE id = " + std::to_string(f));
    // Each of these tables held rows for photo a and no other, so a cascade that works leaves them
    // empty. A table that newly refers to photos would need a row above and its name here to be
    // covered.
    for (const char* table : {"embeddings", "photo_tags", "face_scans", "picks", "user_tags", "tile_sigs",
                              "photo_edits", "slideshow_photos"}) {
        EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    }
    // Face 2 is on a photo in the other folder and must survive. A count of 0 would mean that the
    // deletion reached too far, and 2 that the faces were not covered.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM faces"), 1);
    exec("DELETE FROM people WHERE id = 1");
    // Deleting a person must not leave its number behind in the faces. Face 2 pointed to person 1
    // until now, and its person_id must read as no value.
    EXPECT_FALSE(opt_scalar("SELECT person_id FROM faces WHERE id = 2"));
}

TEST_F(Schema, ChecksAndCaseRules) {
    // The statements run straight on the writer because a refusal is the wanted result for half of
    // the rules here. Where a second row has to be refused, the first is asserted, since a refusal
    // proves nothing if the first row never went in.
    auto c = test_writer(db());
    // loose has a default and rev is given, so the row is complete and it is the id of 2 that gets
    // refused.
    EXPECT_FALSE(c->exec("INSERT INTO face_meta(id, rev) VALUES (2, 0)"));
    ASSERT_TRUE(c->exec("INSERT INTO mail_account VALUES (1, NULL, 'a@b', 'p', 'h', 1, 's', 1)"));
    // The same values as the row before except for the id. A new id must not be enough to add a
    // second account.
    EXPECT_FALSE(c->exec("INSERT INTO mail_account VALUES (2, NULL, 'a@b', 'p', 'h', 1, 's', 1)"));
    // The tag needs a photo and the photo needs a folder, so all three rows are made in one call,
    // parents first.
    ASSERT_TRUE(
        c->exec("INSERT INTO folders(id, path) VALUES (1, '/f'); INSERT INTO photos(id, folder_id, path, size, "
                "mtime) VALUES (1, 1, '/f/a', 1, 1); INSERT INTO user_tags VALUES (1, 'Beach')"));
    // The same photo and the same word in another case. The tag is part of the primary key, so the
    // refusal shows that "Beach" and "beach" count as one tag.
    EXPECT_FALSE(c->exec("INSERT INTO user_tags VALUES (1, 'beach')"));
    ASSERT_TRUE(c->exec("INSERT INTO filter_sets(name, filter, created) VALUES ('Trips', '{}', 1)"));
    // The ids are left to SQLite and can't collide, which leaves the name: "Trips" and "TRIPS"
    // must count as equal.
    EXPECT_FALSE(c->exec("INSERT INTO filter_sets(name, filter, created) VALUES ('TRIPS', '{}', 1)"));
    ASSERT_TRUE(c->exec("INSERT INTO contacts(nickname, email) VALUES ('Mum', 'm@x')"));
    // The two addresses differ, m@x and n@x, so the clash can only come from the nickname, again
    // without regard to case.
    EXPECT_FALSE(c->exec("INSERT INTO contacts(nickname, email) VALUES ('mum', 'n@x')"));
}

}  // namespace
}  // namespace vexlo::index
