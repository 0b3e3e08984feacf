/*
 * Builds a library file at an older schema version, inserts rows as that version would have held
 * them, migrates to the newest version and checks what became of the rows. The fixture holds one
 * open connection, and a test calls at_version, then exec to fill, then finish, in that order. Row
 * values sit on both sides of the rule a migration applies, so rows that must stay untouched are
 * checked beside those that must change. The last test compares whole schemas instead of rows.
 */
#include <gtest/gtest.h>

#include "test_library.hpp"
#include "vexlo/index/storage/migrations.hpp"

namespace vexlo::index {
namespace {

using testing::TempDir;

// A library file built up to an older version, filled, then migrated the rest of the way.
class Migrations : public ::testing::Test {
protected:
    // The ASSERTs end this helper but not the calling test, which would go on with conn_ empty if
    // opening failed. Reading user_version back proves that migrate stopped at v.
    void at_version(int v) {
        auto c = sql::Connection::open((dir_ / "vexlo.db").string(), sql::OpenMode::ReadWriteCreate);
        ASSERT_TRUE(c);
        conn_.emplace(std::move(*c));
        ASSERT_TRUE(migrate(*conn_, v));
        ASSERT_EQ(int64("PRAGMA user_version"), v);
    }
    void exec(const std::string& sql) {
        auto st = conn_->exec(sql);
        ASSERT_TRUE(st) << st.error().log_form();
    }
    void finish() {
        auto st = migrate(*conn_);
        ASSERT_TRUE(st) << st.error().log_form();
        ASSERT_EQ(int64("PRAGMA user_version"), SCHEMA_VERSION);
    }
    std::optional<std::int64_t> opt(const std::string& sql) { return conn_->query_int64(sql).value(); }
    // A NULL or an empty result becomes -999, so it shows as a mismatch instead of throwing.
    // Expected values must therefore not be -999; opt is there for telling NULL apart.
    std::int64_t int64(const std::string& sql) { return opt(sql).value_or(-999); }

    TempDir dir_;
    // Declared after dir_ and so destroyed before it: the connection closes while the directory
    // object still exists.
    std::optional<sql::Connection> conn_;
};

TEST_F(Migrations, PlaceholderDatesBecomeUndatedAndAreReadAgain) {
    at_version(20);
    // Rows 2 and 3 sit on either side of a limit: 86399 is the last second of the first day after
    // time 0 and is cleared, while 86400 is a day later and is kept.
    exec(
        "INSERT INTO folders(id, path) VALUES (1, '/f');"
        "INSERT INTO photos(id, folder_id, path, size, mtime, taken_at) VALUES"
        " (1, 1, '/f/1', 1, 5000000, 0), (2, 1, '/f/2', 1, 5000000, 86399), (3, 1, '/f/3', 1, 5000000, 86400),"
        " (4, 1, '/f/4', 1, 5000000, 946684800 + 3600), (5, 1, '/f/5', 1, 5000000, -2082844800)");
    finish();
    EXPECT_FALSE(opt("SELECT taken_at FROM photos WHERE id = 1"));
    EXPECT_FALSE(opt("SELECT taken_at FROM photos WHERE id = 2"));
    EXPECT_EQ(int64("SELECT taken_at FROM photos WHERE id = 3"), 86400);
    EXPECT_FALSE(opt("SELECT taken_at FROM photos WHERE id = 4"));
    EXPECT_FALSE(opt("SELECT taken_at FROM photos WHERE id = 5"));
    // The four cleared rows are also marked for rereading, so a real date can still be found in
    // their files.
    EXPECT_EQ(int64("SELECT COUNT(*) FROM photos WHERE taken_at IS NULL AND reread = 1"), 4);
}

TEST_F(Migrations, EmbeddedDateIsKeptBeforeRereadMarks) {
    at_version(23);
    // The file time is in milliseconds and the capture time in seconds: 1600000000999 / 1000 is
    // 1600000000, so row 1 counts as equal despite the odd 999.
    exec(
        "INSERT INTO folders(id, path) VALUES (1, '/f');"
        "INSERT INTO photos(id, folder_id, path, size, mtime, taken_at) VALUES"
        " (1, 1, '/f/1', 1, 1600000000999, 1600000000),"  // equals the file time
        " (2, 1, '/f/2', 1, 1500000000000, 1600000000),"  // a real capture time
        " (3, 1, '/f/3', 1, 1500000000000, NULL)");
    finish();
    // Row 1 keeps its date in exif_at although it is marked for rereading, so the copy has to be
    // made whatever the mark says.
    EXPECT_EQ(int64("SELECT exif_at FROM photos WHERE id = 1"), 1600000000);
    EXPECT_EQ(int64("SELECT exif_at FROM photos WHERE id = 2"), 1600000000);
    EXPECT_FALSE(opt("SELECT exif_at FROM photos WHERE id = 3"));
    EXPECT_EQ(int64("SELECT reread FROM photos WHERE id = 1"), 1);
    EXPECT_EQ(int64("SELECT reread FROM photos WHERE id = 2"), 0);
    EXPECT_EQ(int64("SELECT reread FROM photos WHERE id = 3"), 1);
}

TEST_F(Migrations, RetiredShareCodesBecomeNormal) {
    at_version(26);
    exec(
        "INSERT INTO folders(id, path) VALUES (1, '/f');"
        "INSERT INTO photos(id, folder_id, path, size, mtime, share) VALUES"
        " (1, 1, '/f/1', 1, 1, 1), (2, 1, '/f/2', 1, 1, 2), (3, 1, '/f/3', 1, 1, 3)");
    finish();
    // The inner query sorts by id because group_concat joins values in the order it receives them.
    // Codes 1 and 2 become 0 and code 3 stays.
    EXPECT_EQ(conn_->query_text("SELECT group_concat(share) FROM (SELECT share FROM photos ORDER BY id)").value(),
              "0,0,3");
}

TEST_F(Migrations, ImpossiblePositionsAreCleared) {
    at_version(1);
    // Row 2 is cleared for having both values at zero, row 6 stays because latitude 0 with
    // longitude 5 is a real place. Rows 3 and 4 are out of range by one degree, and row 5 has half
    // a position.
    exec(
        "INSERT INTO folders(id, path) VALUES (1, '/f');"
        "INSERT INTO photos(id, folder_id, path, size, mtime, gps_lat, gps_lon) VALUES"
        " (1, 1, '/f/1', 1, 1, 48.1, 11.5), (2, 1, '/f/2', 1, 1, 0, 0), (3, 1, '/f/3', 1, 1, 91, 10),"
        " (4, 1, '/f/4', 1, 1, 10, -181), (5, 1, '/f/5', 1, 1, 10, NULL), (6, 1, '/f/6', 1, 1, 0, 5)");
    finish();
    // The OR also catches a row of which just one half was cleared.
    EXPECT_EQ(conn_->query_text("SELECT group_concat(id) FROM photos WHERE gps_lat IS NOT NULL OR gps_lon IS NOT NULL")
                  .value(),
              "1,6");
}

TEST_F(Migrations, NamedAndHiddenPeopleAreConfirmedWithTheirFaces) {
    at_version(12);
    // Person 1 has a name, person 2 is hidden without one, and person 3 is neither, so
    // confirmation must reach 1 and 2, with their faces, and pass 3 by.
    exec(
        "INSERT INTO folders(id, path) VALUES (1, '/f');"
        "INSERT INTO photos(id, folder_id, path, size, mtime) VALUES (1, 1, '/f/1', 1, 1);"
        "INSERT INTO people(id, name, hidden, centroid) VALUES (1, 'Ann', 0, x''), (2, NULL, 1, x''), (3, NULL, 0, "
        "x'');"
        "INSERT INTO faces(id, photo_id, x, y, w, h, score, embedding, person_id) VALUES"
        " (1, 1, 0, 0, 1, 1, 1, x'', 1), (2, 1, 0, 0, 1, 1, 1, x'', 2), (3, 1, 0, 0, 1, 1, 1, x'', 3)");
    finish();
    EXPECT_EQ(conn_->query_text("SELECT group_concat(id) FROM people WHERE confirmed = 1").value(), "1,2");
    EXPECT_EQ(conn_->query_text("SELECT group_concat(id) FROM faces WHERE confirmed = 1").value(), "1,2");
    EXPECT_EQ(int64("SELECT COUNT(*) FROM face_meta WHERE id = 1 AND rev = 0"), 1);
}

TEST_F(Migrations, VideosAndEasternPhotosAreReadAgain) {
    at_version(38);
    // Rows 2 and 4 differ in the sign of the longitude alone, rows 2 and 3 in the kind alone. Row
    // 2 is the one of the three that gets marked.
    exec(
        "INSERT INTO folders(id, path) VALUES (1, '/f');"
        "INSERT INTO photos(id, folder_id, path, size, mtime, kind, exif_at, gps_lat, gps_lon) VALUES"
        " (1, 1, '/f/1', 1, 2000000, 0, 2000, 1, 1),"  // exif equals the file time
        " (2, 1, '/f/2', 1, 2000000, 0, 7, 1, 10),"    // east of Greenwich
        " (3, 1, '/f/3', 1, 2000000, 1, 7, 1, 10),"    // a video: only fix 39 could touch it
        " (4, 1, '/f/4', 1, 2000000, 0, 7, 1, -10)");
    finish();
    EXPECT_EQ(conn_->query_text("SELECT group_concat(id) FROM photos WHERE reread = 1").value(), "1,2");
}

TEST_F(Migrations, EveryScriptRunsOnceFromAnyVersion) {
    // Each intermediate version reaches the same final schema.
    auto schema_of = [](sql::Connection& c) {
        // The schema is flattened to one text, sorted by name so that creation order does not
        // matter. SQLite stores no SQL for its automatic indexes, and without coalesce the NULL
        // would drop those entries from the list.
        return c
            .query_text(
                "SELECT group_concat(type || ':' || name || ':' || coalesce(sql, ''), char(10)) FROM "
                "(SELECT * FROM sqlite_master ORDER BY name)")
            .value()
            .value_or("");
    };
    at_version(SCHEMA_VERSION);
    const std::string fresh = schema_of(*conn_);
    // Each start version gets its own directory and file. The comparison includes the SQL text, so
    // a table rebuilt along the way must end up worded like one made in a fresh file.
    for (int v : {1, 16, 17, 29, 31, 41, 42}) {
        TempDir d;
        auto c = sql::Connection::open((d / "vexlo.db").string(), sql::OpenMode::ReadWriteCreate);
        ASSERT_TRUE(c);
        ASSERT_TRUE(migrate(*c, v));
        ASSERT_TRUE(migrate(*c));
        EXPECT_EQ(schema_of(*c), fresh) << "from version " << v;
    }
    EXPECT_EQ(fresh.find("idx_photos_list"), std::string::npos);
}

}  // namespace
}  // namespace vexlo::index
