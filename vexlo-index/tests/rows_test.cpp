/*
 * Checks how the stores write and read photo, folder and people rows, run against a library
 * database that the fixture provides. Most tests add a folder first, since a photo row needs its
 * folder id, then store photos, and use raw SQL to set states directly. They then call PhotoStore,
 * FolderStore, BrowseStore or SettingStore, and read the outcome back through a store or a single
 * scalar query. Much of the checking is of side effects: which derived rows, people counts, hit
 * lists and marks survive when a file changes or a folder goes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "test_library.hpp"
#include "test_writer.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/scan/path_table.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_rows.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/setting_store.hpp"

namespace vexlo::index {
namespace {

// The inherited photo helper stores a name under /photos/ whichever folder id it is given, so a
// photo's path says nothing about its folder here. It also gives the photos one fixed file time,
// which later checks rely on.
class Rows : public testing::LibraryTest {
protected:
    std::string id(std::int64_t v) { return std::to_string(v); }
};

TEST_F(Rows, FirstStoreMakesAPresentRowWithItsEmbeddedTime) {
    const auto f = folder();
    core::PhotoMeta m;
    m.width = 4000;
    m.height = 3000;
    m.taken_at = 1'700'000'100;
    m.camera = "NIKON D750";
    m.gps_lat = 48.1;
    m.gps_lon = 11.5;
    m.kind = core::MediaKind::Video;
    m.duration_ms = 1234;
    // The last argument is a second date beside m.taken_at. It lands in the exif_at column, while
    // taken_at comes back unchanged as 1'700'000'100.
    auto pid = PhotoStore(db()).upsert_photo_dated(f, "/photos/a.mov", 10, 20, m, 1'600'000'000);
    ASSERT_TRUE(pid);
    auto p = PhotoStore(db()).get_photo(*pid);
    ASSERT_TRUE(p && *p);
    EXPECT_EQ(**p, (core::Photo{*pid, f, "/photos/a.mov", 10, 20, m, false}));
    EXPECT_EQ(scalar("SELECT exif_at FROM photos"), 1'600'000'000);
    auto stat = PhotoStore(db()).find_photo_stat("/photos/a.mov");
    ASSERT_TRUE(stat && *stat);
    EXPECT_EQ(**stat, (PhotoStat{*pid, 10, 20, false, false, f}));
    // Finding nothing is a success holding an empty optional, not an error. The star unwraps the
    // Result, so it is the optional that is tested.
    EXPECT_FALSE(*PhotoStore(db()).find_photo_stat("/photos/none.jpg"));
    EXPECT_FALSE(*PhotoStore(db()).get_photo(*pid + 1));
}

// The stored size and file time decide whether derived data still belongs to the file. The same
// photo is stored again first unchanged, then with another size, and keeps its id both times.
TEST_F(Rows, StoringAgainKeepsOrDropsDerivedDataByWhetherTheFileChanged) {
    const auto f = folder();
    const auto a = photo(f, "a.jpg", 1'700'000'000);
    const auto b = photo(f, "b.jpg", 1'700'000'000);
    const std::string ids = "(" + id(a) + ")";
    // Each column gets a value other than the one a reset leaves, so that kept and cleared columns
    // can be told apart afterwards.
    exec(
        "UPDATE photos SET quick_key = 'q', hash = 'h', dup = 1, keep_pick = 1, reread = 1, missing = 1, hidden = 1 "
        "WHERE id = " +
        id(a));
    // Person 1 is unnamed and has one face, on a. Ann has two, one on a and one on b. The n values
    // match these faces, so losing a's faces must empty person 1 and leave Ann with one.
    exec(
        "INSERT INTO people(id, name, centroid, n) VALUES (1, NULL, x'', 1), (2, 'Ann', x'', 2);"
        "INSERT INTO embeddings VALUES (" +
        id(a) +
        ", 'm', x'00', NULL);"
        "INSERT INTO photo_tags VALUES (" +
        id(a) +
        ", 'sea', 0.5);"
        "INSERT INTO face_scans VALUES (" +
        id(a) +
        ", 'v');"
        "INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id) VALUES"
        " (" +
        id(a) + ", 0, 0, 1, 1, 1, x'0000803f', 1), (" + id(a) +
        ", 0, 0, 1, 1, 1, x'0000803f', 2),"
        " (" +
        id(b) + ", 0, 0, 1, 1, 1, x'0000803f', 2)");

    // Same size and time: everything stays, only reread and missing clear.
    EXPECT_EQ(photo(f, "a.jpg", 1'700'000'000), a);
    // The conditions are joined into one value, which is 1 only when all of them hold for the row.
    EXPECT_EQ(scalar("SELECT quick_key = 'q' AND hash = 'h' AND dup = 1 AND keep_pick = 1 AND reread = 0 AND "
                     "missing = 0 AND hidden = 1 FROM photos WHERE id = " +
                     id(a)),
              1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM faces WHERE photo_id = " + id(a)), 2);

    // A new size: content-derived rows go, people are recomputed, empty unnamed people go.
    core::PhotoMeta m;
    m.taken_at = 1'700'000'000;
    // Only the size differs from what the helper stored; the file time is the same. A change in
    // one of the two is enough to count as a new file.
    ASSERT_EQ(PhotoStore(db()).upsert_photo(f, "/photos/a.jpg", 999, 1'600'000'000'000, m).value(), a);
    // hidden stays 1 because it belongs to the photo's row and not to the file's content, unlike
    // the hashes and the duplicate marks.
    EXPECT_EQ(scalar("SELECT quick_key IS NULL AND hash IS NULL AND dup = 0 AND keep_pick = 0 AND hidden = 1 FROM "
                     "photos WHERE id = " +
                     id(a)),
              1);
    for (const char* t : {"embeddings", "photo_tags", "face_scans", "faces"}) {
        EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM ") + t + " WHERE photo_id = " + id(a)), 0) << t;
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM people WHERE id = 1"), 0);
    // Ann's n falls from 2 to 1, as only her face on b is left. A named person is kept.
    EXPECT_EQ(scalar("SELECT n FROM people WHERE id = 2"), 1);
}

// A tag can wait under a path that has no photo row yet. Storing that path moves the tag to
// user_tags and takes it out of pending_tags, so it is applied once.
TEST_F(Rows, PendingTagLandsOnTheFirstStore) {
    const auto f = folder();
    exec("INSERT INTO pending_tags VALUES ('/photos/a.jpg', 'trip')");
    const auto a = photo(f, "a.jpg", 1'700'000'000);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM user_tags WHERE photo_id = " + id(a) + " AND tag = 'trip'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM pending_tags"), 0);
}

TEST_F(Rows, MarkMissingExceptTouchesOnlyUnseenPhotosOfTheFolder) {
    const auto f = folder("/a");
    const auto g = folder("/b");
    photo(f, "1.jpg", 1'700'000'000);
    photo(f, "2.jpg", 1'700'000'000);
    photo(g, "3.jpg", 1'700'000'000);
    struct Case {
        PathSet seen;
        std::int64_t marked;
    };
    // The cases build on each other, so their order matters. With both files seen nothing is
    // marked; with only 1.jpg seen, 2.jpg is marked; with nothing seen, only 1.jpg is newly
    // marked, as 2.jpg already was. The result counts new marks, which gives 0, 1, 1 and two
    // missing photos in the end.
    for (const auto& c : {Case{{"/photos/1.jpg", "/photos/2.jpg"}, 0}, Case{{"/photos/1.jpg"}, 1}, Case{{}, 1}}) {
        EXPECT_EQ(PhotoStore(db()).mark_missing_except(f, c.seen).value(), c.marked);
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE missing = 1"), 2);
    EXPECT_EQ(scalar("SELECT missing FROM photos WHERE folder_id = " + id(g)), 0);
    // A missing file is still readable by id.
    const auto p = PhotoStore(db()).get_photo(1).value();
    // Id 1 is 1.jpg, the first photo stored, which the empty last case marked.
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->missing);
}

TEST_F(Rows, SmallReaders) {
    // On an empty library the newest id is 0 and an empty selection counts as two zeros; neither
    // is an error.
    EXPECT_EQ(PhotoStore(db()).max_photo_id().value(), 0);
    EXPECT_EQ(PhotoStore(db()).kind_counts({}).value(), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    const auto f = folder();
    const auto a = photo(f, "a.jpg", 1'700'000'000);
    const auto v = photo(f, "v.mov", 1'700'000'000, core::MediaKind::Video);
    const auto gone = photo(f, "g.jpg", 1'700'000'000);
    ASSERT_TRUE(PhotoStore(db()).mark_removed(gone));
    // Removing a photo marks its row and does not delete it, so its id is still the newest.
    EXPECT_EQ(PhotoStore(db()).max_photo_id().value(), gone);
    // The pair is photos, then videos: a gives the first 1 and v the second. The removed photo and
    // the unknown id 999 count in neither.
    EXPECT_EQ(PhotoStore(db()).kind_counts({a, v, gone, 999}).value(), (std::pair<std::int64_t, std::int64_t>{1, 1}));
    EXPECT_EQ(PhotoStore(db()).thumbnail_keys().value().size(), 3u);
    EXPECT_EQ(std::get<1>(PhotoStore(db()).thumbnail_keys().value()[0]), 1'600'000'000'000);
}

// The page asks for the newest id before every view: a long write (the
// analysis, a big scan) must not hold it up.
TEST_F(Rows, TheNewestIdIsReadWhileTheWriterIsBusy) {
    const auto a = photo(folder(), "a.jpg", 1'700'000'000);
    std::future<Result<std::int64_t>> max;  // ended after the writer is let go, whatever the test found
    {
        auto writing = test_writer(db());
        // BEGIN IMMEDIATE takes SQLite's write lock at once, and the update then leaves an
        // uncommitted change, as a long write does.
        ASSERT_TRUE(writing->exec("BEGIN IMMEDIATE"));
        ASSERT_TRUE(writing->exec("UPDATE photos SET size = 2"));
        // A future from std::async waits for its task when it is destroyed. Declared inside this
        // block, it would be destroyed before the writer after a failed check, and could wait
        // forever for a read that the writer holds up.
        max = std::async(std::launch::async, [this] { return PhotoStore(db()).max_photo_id(); });
        ASSERT_EQ(max.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(max.get().value(), a);
        ASSERT_TRUE(writing->exec("ROLLBACK"));
    }
}

TEST_F(Rows, ValuesThatDoNotConvertFailTheRead) {
    const auto f = folder();
    const auto a = photo(f, "a.jpg", 1'700'000'000);
    // SQLite keeps text that is no number as text even in an integer column, so the row really
    // holds 'wide' and the reader has to refuse it.
    exec("UPDATE photos SET width = 'wide' WHERE id = " + id(a));
    auto p = PhotoStore(db()).get_photo(a);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind(), core::VexloError::Kind::Db);
    // 5000000000 fits SQLite's 64-bit integers but not 32 bits, which end at 4294967295. The read
    // fails instead of cutting the value, and one such row fails the whole list.
    exec("UPDATE photos SET width = 5000000000 WHERE id = " + id(a));
    EXPECT_FALSE(BrowseStore(db()).list_photos(0, 10));
}

TEST_F(Rows, FoldersAreListedByPathAndCounted) {
    // /b is added before /a, so a list in id order would fail the checks below.
    const auto b = folder("/b");
    const auto a = folder("/a");
    EXPECT_EQ(folder("/a"), a);
    // This path would sort first, so it would show at once if folders of kind source were listed.
    exec("INSERT INTO folders(path, kind) VALUES ('/0-source', 'source')");
    photo(a, "1.jpg", 1'700'000'000);
    const auto gone = photo(a, "2.jpg", 1'700'000'000);
    const auto hidden = photo(a, "3.jpg", 1'700'000'000);
    ASSERT_TRUE(PhotoStore(db()).mark_removed(gone));
    ASSERT_TRUE(PhotoStore(db()).hide({hidden}));
    exec("UPDATE folders SET feeds_master = 1 WHERE id = " + id(b));
    EXPECT_EQ(FolderStore(db()).list_folders().value(), (std::vector<core::Folder>{{a, "/a"}, {b, "/b"}}));
    EXPECT_EQ(FolderStore(db()).folder_infos().value(),
              (std::vector<core::FolderInfo>{{a, "/a", 2, false}, {b, "/b", 0, true}}));
    EXPECT_EQ(FolderStore(db()).get_folder(b).value(), (core::Folder{b, "/b"}));
    EXPECT_FALSE(FolderStore(db()).get_folder(999).value());
}

// Adding a library folder at the path of an open source turns that folder into a library. The
// source's photos and the search hits pointing to them go with it, and remove_source then finds
// nothing to remove.
TEST_F(Rows, AddingAFolderOverAnOpenSourceClosesTheSource) {
    exec("INSERT INTO folders(path, kind) VALUES ('/cards', 'source')");
    const auto src = scalar("SELECT id FROM folders WHERE path = '/cards'");
    photo(src, "x.jpg", 1'700'000'000);
    exec("INSERT INTO search_hits SELECT id FROM photos");
    const auto lib = folder("/cards");
    EXPECT_EQ(scalar("SELECT kind = 'library' FROM folders WHERE path = '/cards'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM search_hits"), 0);
    EXPECT_TRUE(FolderStore(db()).remove_source(lib).value().empty());
}

TEST_F(Rows, RemovingTheSyncFolderResetsCopiedMarksEverywhere) {
    const auto sync = folder("/sync");
    const auto other = folder("/other");
    const auto a = photo(sync, "a.jpg", 1'700'000'000);
    const auto b = photo(other, "b.jpg", 1'700'000'000);
    // The order counts: the first update gives both photos 4, the second then sets only a to 3.
    exec("UPDATE photos SET share = 4; UPDATE photos SET share = 3 WHERE id = " + id(a));
    ASSERT_TRUE(SettingStore(db()).set_setting("master_folder", "/sync"));
    exec("INSERT INTO filter_state(name, value) VALUES ('share', 'new'); INSERT INTO share_hits VALUES (" + id(b) +
         "); INSERT INTO search_hits VALUES (" + id(b) + ")");

    ASSERT_TRUE(FolderStore(db()).remove_folder(other + 100));  // no such folder: nothing happens
    EXPECT_EQ(scalar("SELECT share FROM photos WHERE id = " + id(b)), 4);

    // The folder's path equals the master_folder setting, so more goes than its own rows: the
    // setting is cleared, and b in the other folder loses its share mark, the share filter and its
    // hits.
    ASSERT_TRUE(FolderStore(db()).remove_folder(sync));
    EXPECT_FALSE(SettingStore(db()).get_setting("master_folder").value());
    EXPECT_EQ(scalar("SELECT share FROM photos WHERE id = " + id(b)), 0);
    // Counts cannot be negative, so a sum of 0 means that each of the three tables is empty.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM filter_state") + scalar("SELECT COUNT(*) FROM share_hits") +
                  scalar("SELECT COUNT(*) FROM search_hits"),
              0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos"), 1);
}

TEST_F(Rows, RemovingAFolderRecomputesItsPeople) {
    const auto f = folder("/a");
    const auto g = folder("/b");
    const auto a = photo(f, "a.jpg", 1'700'000'000);
    const auto b = photo(g, "b.jpg", 1'700'000'000);
    exec(
        "INSERT INTO people(id, name, centroid, n) VALUES (1, NULL, x'', 1), (2, 'Ann', x'', 2);"
        "INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id) VALUES"
        " (" +
        id(a) + ", 0, 0, 1, 1, 1, x'0000803f', 1), (" + id(a) +
        ", 0, 0, 1, 1, 1, x'0000803f', 2),"
        " (" +
        id(b) + ", 0, 0, 1, 1, 1, x'0000803f', 2)");
    // The setting names another path, so this removal must leave it alone.
    ASSERT_TRUE(SettingStore(db()).set_setting("master_folder", "/elsewhere"));
    ASSERT_TRUE(FolderStore(db()).remove_folder(f));
    // Person 1 had only the face on a and goes. Ann keeps the face on b, so her n is counted again
    // as 1.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM people"), 1);
    EXPECT_EQ(scalar("SELECT n FROM people WHERE id = 2"), 1);
    EXPECT_TRUE(SettingStore(db()).get_setting("master_folder").value());
}

}  // namespace
}  // namespace vexlo::index
