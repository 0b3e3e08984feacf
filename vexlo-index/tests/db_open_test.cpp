/*
 * Opens library files in many starting states through Db::open and checks what is in them
 * afterwards: new, current, older, newer, half migrated or no database at all. Fixtures are
 * written through raw connections, which are closed before Db::open gets the file, and results are
 * read back through test_writer or a new raw connection. schema_of and ids_in boil a database down
 * to one string, so that a repaired file can be compared with a fresh one. The DbReopen tests at
 * the end start from the shared library fixture and look at state across reopening and across
 * copies of a Db.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

#include "earlier_scripts.hpp"
#include "test_library.hpp"
#include "test_writer.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/storage/migrations.hpp"
#include "vexlo/index/analysis/work_item.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::index {
namespace {

using testing::LibraryTest;
using testing::TempDir;

// A raw connection on a file, for fixtures at older schema versions.
sql::Connection raw(const std::filesystem::path& p) {
    // Creates the file when it is absent, which is how the fixtures start from nothing.
    auto c = sql::Connection::open(p.string(), sql::OpenMode::ReadWriteCreate);
    EXPECT_TRUE(c);
    // The move is written out because *c is part of the result object and not a local that return
    // would move by itself.
    return std::move(*c);
}

std::int64_t version_of(const std::filesystem::path& p) {
    auto c = raw(p);
    auto v = c.query_int64("PRAGMA user_version");
    // The first test covers a failed query, the second a missing row. Either gives -1, a number no
    // test here expects.
    return v && *v ? **v : -1;
}

TEST(DbOpen, NewFileGetsCurrentSchemaAndPeopleCounter) {
    TempDir dir;
    auto db = Db::open(dir / "vexlo.db");
    ASSERT_TRUE(db) << db.error().log_form();
    EXPECT_TRUE(db->has_reader());
    auto c = test_writer(*db);
    EXPECT_EQ(c->query_int64("PRAGMA user_version").value(), SCHEMA_VERSION);
    EXPECT_EQ(c->query_text("PRAGMA journal_mode").value(), "wal");
    // foreign_keys is a setting of a connection and not of the file, so it is asked through
    // test_writer; a raw connection would say nothing about the Db's own.
    EXPECT_EQ(c->query_int64("PRAGMA foreign_keys").value(), 1);
    // One string covers both columns: the counter row has id 1 and starts at rev 0.
    EXPECT_EQ(c->query_text("SELECT id || ',' || rev FROM face_meta").value(), "1,0");
}

TEST(DbOpen, CurrentLibraryRunsNoScriptAndKeepsTheCounter) {
    TempDir dir;
    {
        auto db = Db::open(dir / "vexlo.db");
        ASSERT_TRUE(db);
        auto c = test_writer(*db);
        // Two traces to find again after the next opening: a counter that is no longer at its
        // starting 0, and a table that no script makes.
        ASSERT_TRUE(c->exec("UPDATE face_meta SET rev = 7; CREATE TABLE marker (x)"));
    }
    // SQLite raises schema_version with each change of the schema, so equal numbers show that no
    // table, index or trigger was made or dropped, not even one that ended up looking the same.
    const auto schema_version = [&] { return raw(dir / "vexlo.db").query_int64("PRAGMA schema_version").value(); };
    const auto before = schema_version();
    auto db = Db::open(dir / "vexlo.db");
    ASSERT_TRUE(db);
    // Nothing of the schema is written again.
    EXPECT_EQ(schema_version(), before);
    auto c = test_writer(*db);
    EXPECT_EQ(c->query_int64("SELECT rev FROM face_meta").value(), 7);
    // Reading rev alone would not notice a second counter row added by a repeated setup.
    EXPECT_EQ(c->query_int64("SELECT COUNT(*) FROM face_meta").value(), 1);
    EXPECT_EQ(c->query_int64("SELECT COUNT(*) FROM marker").value(), 0);
}

TEST(DbOpen, OlderLibraryIsMigratedForward) {
    TempDir dir;
    {
        auto c = raw(dir / "vexlo.db");
        // Runs the real scripts up to 30, so the file has the tables of that version and not just
        // its number.
        ASSERT_TRUE(migrate(c, 30));
    }
    EXPECT_EQ(version_of(dir / "vexlo.db"), 30);
    auto db = Db::open(dir / "vexlo.db");
    ASSERT_TRUE(db) << db.error().log_form();
    auto c = test_writer(*db);
    EXPECT_EQ(c->query_int64("PRAGMA user_version").value(), SCHEMA_VERSION);
    // filter_sets comes with the last script, 42, so finding it shows that the run got to the end.
    EXPECT_EQ(c->query_int64("SELECT COUNT(*) FROM sqlite_master WHERE name = 'filter_sets'").value(), 1);
}

// The 42 scripts, then the earlier builds' scripts 43 to `last`, and the
// number a file says it is at.
void make_file(const std::filesystem::path& p, int last_earlier, int user_version) {
    auto c = raw(p);
    // The scripts are run directly and not through migrate, which leaves the version number to the
    // caller: it may disagree with the tables.
    for (auto script : MIGRATIONS) ASSERT_TRUE(c.exec(script));
    // The array begins with script 43, hence the offset: last_earlier 45 runs elements 0, 1 and 2,
    // while 42 runs none.
    for (int n = 43; n <= last_earlier; ++n) ASSERT_TRUE(c.exec(testing::EARLIER_SCRIPTS_43_TO_46[n - 43]));
    ASSERT_TRUE(c.exec(fmt::format("PRAGMA user_version = {}", user_version)));
}

// A number above 42 is not refused for itself: a later test opens files at 43 to 46 whose tables
// fit their number. Here number and tables disagree, or the number, 47, lies beyond the earlier
// scripts.
TEST(DbOpen, NewerLibraryIsRefused) {
    struct Case {
        const char* what;
        // Just the sign is read below. A case that is not negative goes through make_file, which
        // runs all of MIGRATIONS whatever this number says.
        int scripts;  // -1: an empty file
        // 42 adds no earlier script; the empty file does not use it.
        int earlier_last;
        int version;
    };
    const Case cases[] = {
        {"empty file at 43", -1, 0, 43},      {"the 42 schema at 43", 42, 42, 43}, {"earlier 43 saying 44", 42, 43, 44},
        {"earlier 46 saying 45", 42, 46, 45}, {"earlier 46 at 47", 42, 46, 47},
    };
    for (const auto& k : cases) {
        TempDir dir;
        if (k.scripts < 0) {
            auto c = raw(dir / "vexlo.db");
            // Setting the number makes SQLite write the file's header, so the file carries a
            // version although it has no tables.
            ASSERT_TRUE(c.exec(fmt::format("PRAGMA user_version = {}", k.version)));
        } else {
            make_file(dir / "vexlo.db", k.earlier_last, k.version);
        }
        auto db = Db::open(dir / "vexlo.db");
        ASSERT_FALSE(db) << k.what;
        EXPECT_EQ(db.error().kind(), core::VexloError::Kind::Db);
        EXPECT_EQ(db.error().text(),
                  fmt::format("library was created by a newer Vexlo (schema {}, this build knows 42)", k.version))
            << k.what;
        // A refusal must not renumber the file: with 42 written into it, the next opening would
        // take it for one of this build's own.
        EXPECT_EQ(version_of(dir / "vexlo.db"), k.version) << k.what;
    }
}

// Every object of the file's schema, by name.
std::string schema_of(const Db& db) {
    // Sorting by name takes out the order of creation, which differs between a repaired and a new
    // file. Automatic indexes have a NULL sql; without coalesce their whole entry would be NULL
    // and group_concat would skip it. The CREATE text is compared as written, so the same table
    // spelled differently counts as a difference.
    auto c = test_writer(db);
    return c
        ->query_text(
            "SELECT group_concat(type || ':' || name || ':' || coalesce(sql, ''), char(10)) FROM "
            "(SELECT * FROM sqlite_master ORDER BY name)")
        .value()
        .value_or("");
}

std::string ids_in(const Db& db, const std::string& table) {
    // A table name cannot be a bound parameter, so it is joined into the text. Over no rows
    // group_concat gives NULL, which coalesce turns into an empty string.
    auto c = test_writer(db);
    return c
        ->query_text("SELECT coalesce(group_concat(photo_id), '') FROM (SELECT photo_id FROM " + table +
                     " ORDER BY photo_id)")
        .value()
        .value_or("");
}

TEST(DbOpen, LibraryOfTheScriptsAloneGetsTheQueryStructuresWithTheirWorkLists) {
    TempDir fresh_dir;
    auto fresh = Db::open(fresh_dir / "vexlo.db");
    ASSERT_TRUE(fresh);

    TempDir dir;
    {
        // As an older build of the same version left it: the scripts only.
        auto c = raw(dir / "vexlo.db");
        for (auto script : MIGRATIONS) ASSERT_TRUE(c.exec(script));
        // At 42 no migration is due, so what the scripts alone lack has to be added by another
        // step of the opening.
        ASSERT_TRUE(c.exec("PRAGMA user_version = 42"));
        // 1 is done, 2 and 3 (hidden by the user) lack work, 4 is missing, 5 a flagged copy.
        ASSERT_TRUE(
            c.exec("INSERT INTO folders(id, path) VALUES (1, '/f');"
                   "INSERT INTO photos(id, folder_id, path, size, mtime, missing, dup, hidden) VALUES"
                   " (1, 1, '/f/1', 1, 1, 0, 0, 0), (2, 1, '/f/2', 1, 1, 0, 0, 0), (3, 1, '/f/3', 1, 1, 0, 0, 1),"
                   " (4, 1, '/f/4', 1, 1, 1, 0, 0), (5, 1, '/f/5', 1, 1, 0, 1, 0);"
                   "INSERT INTO embeddings(photo_id, model_version) VALUES (1, 'm1'), (2, 'm0');"
                   "INSERT INTO face_scans VALUES (1, 'f1'), (3, 'f0')"));
    }
    // The lists hold what is lacking against a given pair of versions, here m1 and f1, so this
    // query runs before they are read.
    auto work = [&](const Db& db) {
        auto items =
            AnalysisStore(db).photos_needing_work_with(std::string("m1"), std::string("f1"), false, false, 100);
        ASSERT_TRUE(items) << items.error().log_form();
    };
    {
        auto db = Db::open(dir / "vexlo.db");
        ASSERT_TRUE(db) << db.error().log_form();
        EXPECT_EQ(version_of(dir / "vexlo.db"), 42);
        EXPECT_EQ(schema_of(*db), schema_of(*fresh));
        work(*db);
        // Photo 1 has an m1 embedding, 2 has one from m0 and 3 has none, so 2 and 3 are owed. 4
        // and 5 stay out as missing and as a copy.
        EXPECT_EQ(ids_in(*db, "embed_todo"), "2,3");
        // The same ids for other reasons: 3 was scanned with f0 and 2 not at all.
        EXPECT_EQ(ids_in(*db, "face_todo"), "2,3");
    }

    // A file written while a to-do trigger was absent or of another build:
    // its lists may be stale, so they are filled again.
    const char* stale_trigger[] = {
        "DROP TRIGGER work_embedding_added",
        "DROP TRIGGER work_embedding_added;"
        "CREATE TRIGGER work_embedding_added AFTER INSERT ON embeddings BEGIN SELECT 1; END",
    };
    // The photo embedded in each round: first 2, which leaves "3" on embed_todo, then 3, which
    // leaves it empty.
    std::int64_t next = 2;
    for (const char* change : stale_trigger) {
        {
            auto c = raw(dir / "vexlo.db");
            // In the second round the drop succeeds because the opening before it put the trigger
            // back.
            ASSERT_TRUE(c.exec(change));
            // With the trigger gone or doing nothing, this insert does not take the photo off
            // embed_todo; the refill at opening has to.
            ASSERT_TRUE(c.exec(fmt::format("INSERT INTO embeddings(photo_id, model_version) VALUES ({}, 'm1')", next)));
        }
        auto db = Db::open(dir / "vexlo.db");
        ASSERT_TRUE(db) << db.error().log_form();
        EXPECT_EQ(schema_of(*db), schema_of(*fresh)) << change;
        work(*db);
        EXPECT_EQ(ids_in(*db, "embed_todo"), next == 2 ? "3" : "") << change;
        EXPECT_EQ(ids_in(*db, "face_todo"), "2,3") << change;
        ++next;
    }
}

TEST(DbOpen, FileOfAnEarlierBuildAt43To46IsBroughtBackTo42WithItsData) {
    TempDir fresh_dir;
    auto fresh = Db::open(fresh_dir / "vexlo.db");
    ASSERT_TRUE(fresh);

    for (int v = 43; v <= 46; ++v) {
        TempDir dir;
        // Tables and number agree here, unlike in NewerLibraryIsRefused.
        make_file(dir / "vexlo.db", v, v);
        {
            // Used by that build: photo 1 done, 2 lacking both kinds of work,
            // a pick, a user tag and a named person with a face.
            auto c = raw(dir / "vexlo.db");
            ASSERT_TRUE(
                c.exec("INSERT INTO folders(id, path) VALUES (1, '/f');"
                       "INSERT INTO photos(id, folder_id, path, size, mtime) VALUES"
                       " (1, 1, '/f/1', 1, 1), (2, 1, '/f/2', 1, 1);"
                       "INSERT INTO embeddings(photo_id, model_version) VALUES (1, 'm1');"
                       "INSERT INTO face_scans VALUES (1, 'f1');"
                       "INSERT INTO picks VALUES (2, 99);"
                       "INSERT INTO user_tags VALUES (2, 'Beach');"
                       "INSERT INTO people(id, name, centroid) VALUES (1, 'Ann', x'00');"
                       "INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id)"
                       " VALUES (1, 0, 0, 1, 1, 1, x'00', 1)"));
            // Files at 43 and 44 get no rows in the work tables, yet must end with the same lists
            // as the others.
            if (v >= 45) {
                ASSERT_TRUE(
                    c.exec("INSERT INTO work_basis VALUES ('embed', 'm1'), ('faces', 'f1');"
                           "INSERT INTO embed_todo VALUES (2); INSERT INTO face_todo VALUES (2)"));
            }
        }
        {
            auto db = Db::open(dir / "vexlo.db");
            ASSERT_TRUE(db) << v << ": " << db.error().log_form();
            EXPECT_EQ(version_of(dir / "vexlo.db"), 42) << v;
            EXPECT_EQ(schema_of(*db), schema_of(*fresh)) << v;
            auto c = test_writer(*db);
            EXPECT_EQ(c->query_text("SELECT group_concat(photo_id || ':' || tag) FROM "
                                    "(SELECT photo_id, 'pick' AS tag FROM picks UNION ALL SELECT * FROM user_tags)")
                          .value(),
                      "2:pick,2:Beach")
                << v;
            // The join shows that the face still points at its person, not just that both rows
            // survived.
            EXPECT_EQ(c->query_text("SELECT p.name FROM faces f JOIN people p ON p.id = f.person_id").value(), "Ann");
        }
        // Opened once more, now as an ordinary file at 42, to see that the way back was lasting.
        auto db = Db::open(dir / "vexlo.db");
        ASSERT_TRUE(db) << v;
        auto items =
            AnalysisStore(*db).photos_needing_work_with(std::string("m1"), std::string("f1"), false, false, 100);
        ASSERT_TRUE(items) << items.error().log_form();
        EXPECT_EQ(ids_in(*db, "embed_todo"), "2") << v;
        EXPECT_EQ(ids_in(*db, "face_todo"), "2") << v;
    }
}

TEST(DbOpen, FailedMigrationStopsAtTheLastCommittedOneAndResumes) {
    TempDir dir;
    {
        auto c = raw(dir / "vexlo.db");
        ASSERT_TRUE(migrate(c, 40));
        // Migration 42 will find its table already there and fail.
        ASSERT_TRUE(c.exec("CREATE TABLE filter_sets (x)"));
    }
    auto db = Db::open(dir / "vexlo.db");
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind(), core::VexloError::Kind::Db);
    EXPECT_NE(db.error().text().find("filter_sets"), std::string::npos) << db.error().text();
    // 41 was committed by itself before 42 failed, so the file stands at 41 and not at the 40 it
    // began with.
    EXPECT_EQ(version_of(dir / "vexlo.db"), 41);
    {
        auto c = raw(dir / "vexlo.db");
        // With the obstacle gone, the next opening has 42 left to run.
        ASSERT_TRUE(c.exec("DROP TABLE filter_sets"));
    }
    auto again = Db::open(dir / "vexlo.db");
    ASSERT_TRUE(again) << again.error().log_form();
    EXPECT_EQ(version_of(dir / "vexlo.db"), SCHEMA_VERSION);
}

TEST(DbOpen, NotALibraryFileFailsWithTheDatabaseText) {
    TempDir dir;
    // The bytes must be there: SQLite takes an empty file for a new database. The temporary stream
    // closes the file at the end of the statement, before it is opened below.
    std::ofstream(dir / "vexlo.db") << std::string(4096, 'x');
    auto db = Db::open(dir / "vexlo.db");
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind(), core::VexloError::Kind::Db);
    EXPECT_EQ(db.error().text(), "file is not a database");
}

TEST(DbOpen, PathsAreFilesNeverUris) {
    TempDir dir;
    // A name with a NUL cannot be opened.
    EXPECT_FALSE(Db::open(std::string("/tmp/vexlo\0x.db", 15)));
    // A relative name that looks like a URI is a file in the working folder.
    const auto old = std::filesystem::current_path();
    // The working folder belongs to the whole process, so it is changed just around the call and
    // set back before an ASSERT can leave the test.
    std::filesystem::current_path(dir.path());
    auto db = Db::open("file:lib.db?mode=memory");
    std::filesystem::current_path(old);
    ASSERT_TRUE(db) << db.error().log_form();
    // A database in memory would leave no file, so finding one under the full name shows that
    // neither the prefix nor the query part was interpreted.
    EXPECT_TRUE(std::filesystem::exists(dir / "file:lib.db?mode=memory"));
    // The low-level opener refuses relative names outright.
    EXPECT_FALSE(sql::Connection::open("file::memory:", sql::OpenMode::ReadWriteCreate));
}

TEST(DbOpen, MissingFolderFails) {
    TempDir dir;
    // SQLite creates a missing file but not a missing folder.
    auto db = Db::open(dir / "no-such-folder" / "vexlo.db");
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind(), core::VexloError::Kind::Db);
}

class DbReopen : public LibraryTest {};

TEST_F(DbReopen, SwitchesAndShowHiddenStartOffAfterReopening) {
    // A switch and a search hit are left behind, so that empty tables after reopening are the work
    // of the opening.
    exec("INSERT INTO filter_state(name, value) VALUES ('tag', 'beach'); INSERT INTO search_hits VALUES (1)");
    BrowseStore(db()).set_show_hidden(true);
    reopen();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM filter_state"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM search_hits"), 0);
    EXPECT_FALSE(BrowseStore(db()).show_hidden());
}

TEST_F(DbReopen, CopiesShareConnectionsAndFlags) {
    // The copy is a second handle on the same state: a flag set through it shows in the original,
    // and a row added through the fixture is found through it.
    Db copy = db();
    BrowseStore(copy).set_show_hidden(true);
    EXPECT_TRUE(BrowseStore(db()).show_hidden());
    const auto f = folder();
    const auto id = photo(f, "a.jpg", 1'700'000'000);
    auto p = PhotoStore(copy).get_photo(id);
    ASSERT_TRUE(p && *p);
    EXPECT_EQ((*p)->path, "/photos/a.jpg");
}

TEST_F(DbReopen, DuplicatesHandTheirPicksAndTagsToTheKeeperAtOpening) {
    const auto f = folder();
    const auto keeper = photo(f, "a.jpg", 1'700'000'000);
    const auto copy = photo(f, "b.jpg", 1'700'000'000);
    exec("UPDATE photos SET hash = 'h' WHERE id IN (" + std::to_string(keeper) + "," + std::to_string(copy) + ")");
    // Flag and hash are set with plain SQL, so pick and tag still belong to the copy when the
    // library closes, and their move is the opening's doing.
    exec("UPDATE photos SET dup = 1 WHERE id = " + std::to_string(copy));
    exec("INSERT INTO picks VALUES (" + std::to_string(copy) + ", 5)");
    exec("INSERT INTO user_tags VALUES (" + std::to_string(copy) + ", 'Beach')");
    reopen();
    EXPECT_EQ(scalar("SELECT photo_id FROM picks"), keeper);
    // The pick keeps its own time instead of getting that of the move.
    EXPECT_EQ(scalar("SELECT picked_at FROM picks"), 5);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM user_tags WHERE photo_id = " + std::to_string(keeper)), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM user_tags WHERE photo_id = " + std::to_string(copy)), 0);
}

}  // namespace
}  // namespace vexlo::index
