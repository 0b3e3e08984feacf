/*
 * Exercises source folders, which are opened to import from and are kept apart from the library.
 * Path helpers decide whether two folders overlap, and add_source uses such a comparison to refuse
 * folders that touch the library or another open source. Scanned items are then compared with the
 * log of kept files and with the library, which makes each one new, kept before or looking the
 * same. The summary, the list of new ids and the hidden marks follow from those states.
 */
#include <gtest/gtest.h>

#include "test_library.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/browse/pick_store.hpp"
#include "vexlo/index/import/source_store.hpp"
#include "vexlo/index/import/sources.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::index {
namespace {

using source::ItemState;

class SourcesTest : public testing::LibraryTest {
protected:
    // Stores a row without any file on disk. A second call with the same path updates that row,
    // which is how a changed file is imitated below.
    std::int64_t item(std::int64_t folder_id, const std::string& path, std::int64_t size, std::int64_t mtime = 1000,
                      std::optional<std::int64_t> taken = std::nullopt, core::MediaKind kind = core::MediaKind::Photo) {
        core::PhotoMeta m;
        m.taken_at = taken;
        m.kind = kind;
        auto id = PhotoStore(db()).upsert_photo(folder_id, path, size, mtime, m);
        EXPECT_TRUE(id) << (id ? "" : id.error().log_form());
        return id ? *id : 0;
    }
    // Expects add_source to fail and returns the message for the user. An unexpected success fails
    // the test and gives an empty string.
    std::string refusal(const std::string& path) {
        auto r = SourceStore(db()).add_source(path, "folder:" + path, "x");
        EXPECT_FALSE(r) << path;
        return r ? "" : r.error().user_message();
    }
};

TEST(SourcePaths, PlainOverlapAndRelative) {
    EXPECT_EQ(source::plain("C:\\Photos\\Trip\\"), "c:/photos/trip");
    // The root becomes empty, so it can act as the start of every path and overlap with all of
    // them.
    EXPECT_EQ(source::plain("/"), "");
    EXPECT_TRUE(source::overlaps("/a/b", "/A/B/"));
    EXPECT_TRUE(source::overlaps("/a/b/c", "/a/b"));
    EXPECT_TRUE(source::overlaps("/", "/anything"));
    // A match must end at a separator. Comparing only the leading text would take /a/bc for a
    // folder inside /a/b.
    EXPECT_FALSE(source::overlaps("/a/bc", "/a/b"));
    EXPECT_EQ(source::relative_to("/src/", "/src//a/b.jpg"), "a/b.jpg");
    // Overlap ignores case but this does not: when the prefix differs in case, the whole path
    // comes back unchanged.
    EXPECT_EQ(source::relative_to("/SRC", "/src/a.jpg"), "/src/a.jpg");
    EXPECT_EQ(source::lower_name("C:\\x\\IMG.JPG"), "img.jpg");
}

TEST_F(SourcesTest, AddSourceRefusesOverlapsAndReusesTheSameFolder) {
    folder("/Photos/Lib");
    // Folders are compared without case or a trailing slash, but the message shows the library
    // path as it was stored.
    EXPECT_EQ(refusal("/photos/lib/Sub/"),
              "That folder is inside /Photos/Lib, which is already in your library. Look at it in Browse instead.");
    EXPECT_EQ(refusal("/photos"),
              "That folder holds /Photos/Lib, which is already in your library, so it cannot be opened as a source.");
    EXPECT_EQ(refusal("/PHOTOS/LIB"), "/Photos/Lib is already in your library. Look at it in Browse instead.");
    EXPECT_EQ(refusal("/"),
              "That folder holds /Photos/Lib, which is already in your library, so it cannot be opened as a source.");

    auto card = SourceStore(db()).add_source("/media/card", "vol:card", "card");
    ASSERT_TRUE(card);
    EXPECT_TRUE(
        SourceStore(db()).add_source("/Photos/Library2", "folder:x", "x"));  // a sibling whose name begins the same
    // The same folder in another case returns the existing id, and the new identity and label are
    // ignored, as the listing below confirms.
    EXPECT_EQ(SourceStore(db()).add_source("/Media/Card/", "other", "other").value(), *card);
    EXPECT_EQ(refusal("/media/card/DCIM"), "card is already open (it overlaps this folder). Close it first.");
    auto listed = SourceStore(db()).list_sources().value();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], (source::SourceInfo{*card, "/media/card", "vol:card", "card", 0}));
}

TEST_F(SourcesTest, StatesSummaryAndTheKeptLog) {
    const std::int64_t lib = folder("/lib");
    item(lib, "/lib/b/Img_2.jpg", 200);
    item(lib, "/lib/a/img_2.JPG", 200);  // same name and size, higher id
    // Same name and size as the third card item, but hidden, so it must not make that item look
    // the same.
    const std::int64_t hidden = item(lib, "/lib/IMG_3.JPG", 300);
    ASSERT_TRUE(PhotoStore(db()).hide({hidden}));

    const std::int64_t src = SourceStore(db()).add_source("/card", "vol:card", "card").value();
    const std::int64_t kept = item(src, "/card/DCIM/IMG_1.JPG", 100, 5000, 1700000000);
    // The match goes by lower-case name and size alone: this is a video with another time, yet it
    // matches the library photo. Of the two candidates the lower id is named.
    const std::int64_t alike = item(src, "/card/DCIM/IMG_2.JPG", 200, 6000, 1600000000, core::MediaKind::Video);
    const std::int64_t fresh = item(src, "/card/DCIM/IMG_3.JPG", 300, 7000);
    EXPECT_EQ(scalar("SELECT hidden FROM photos WHERE id = " + std::to_string(fresh)), 2);

    const std::int64_t batch = SourceStore(db()).start_batch("vol:card", "card", lib).value();
    // An item counts as kept before when the source identity, the path relative to the source, the
    // size and the time agree with the log.
    ASSERT_TRUE(
        SourceStore(db()).log_kept(batch, "vol:card", "DCIM/IMG_1.JPG", 100, 5000, std::nullopt, "/lib/IMG_1.JPG"));
    // This entry fits the third item but carries another identity, so that item stays new. It
    // still counts in the batch: 2 items and 100 + 300 bytes give 2 * 1000 + 400 = 2400.
    ASSERT_TRUE(SourceStore(db()).log_kept(batch, "other", "DCIM/IMG_3.JPG", 300, 7000, std::nullopt, "/lib/x.JPG"));
    EXPECT_EQ(scalar("SELECT items * 1000 + bytes FROM import_batch WHERE id = " + std::to_string(batch)), 2400);

    const auto states = SourceStore(db()).source_item_states(src).value();
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[0], (std::pair{kept, ItemState{ItemState::Kind::KeptBefore, {}}}));
    EXPECT_EQ(states[1], (std::pair{alike, ItemState{ItemState::Kind::LooksSame, "/lib/b/Img_2.jpg"}}));
    EXPECT_EQ(states[2], (std::pair{fresh, ItemState{}}));
    EXPECT_EQ(SourceStore(db()).source_new_ids(src).value(), std::vector<std::int64_t>{fresh});

    // Items that are kept before or look the same move from hidden 2 to 3, and the new one stays
    // at 2. In id order that reads 332.
    ASSERT_TRUE(SourceStore(db()).refresh_source_seen(src));
    EXPECT_EQ(scalar("SELECT group_concat(hidden, '') FROM (SELECT hidden FROM photos WHERE folder_id = " +
                     std::to_string(src) + " ORDER BY id)"),
              332);
    // The bytes are 100 + 200 + 300. The third item has no capture time, so first and last come
    // from the other two.
    const auto summary = SourceStore(db()).source_summary(src).value();
    EXPECT_EQ(
        core::json::write(summary),
        R"({"photos":2,"videos":1,"bytes":600,"new":1,"kept_before":1,"looks_same":1,"first":1600000000,"last":1700000000})");

    // A changed file is new again.
    item(src, "/card/DCIM/IMG_1.JPG", 101, 5000);
    // The size is now 101 while the log says 100, so the entry no longer fits.
    EXPECT_EQ(SourceStore(db()).source_item_states(src).value()[0].second.kind, ItemState::Kind::New);

    EXPECT_EQ(SourceStore(db()).source_summary(lib).error().user_message(), "That is not a source.");
    EXPECT_EQ(source::scan_source(db(), lib, {}, {}).error().user_message(),
              "That folder is in your library, not a source.");
    ASSERT_TRUE(SourceStore(db()).forget_source_photo(fresh));
    ASSERT_TRUE(SourceStore(db()).forget_source_photo(hidden));  // a library photo is never touched
    // Three library rows and three card rows make six, and only the card item was deleted.
    EXPECT_EQ(scalar("SELECT count(*) FROM photos"), 5);
}

TEST_F(SourcesTest, PicksOfAFolderOldestFirst) {
    const std::int64_t src = SourceStore(db()).add_source("/card", "vol:card", "card").value();
    const std::int64_t a = item(src, "/card/a.jpg", 1);
    const std::int64_t b = item(src, "/card/b.jpg", 1);
    ASSERT_TRUE(PickStore(db()).set_pick(b, true));
    ASSERT_TRUE(PickStore(db()).set_pick(a, true));
    // The pick of b is made the older one, so the expected order b, a can come only from picked_at
    // and not from the ids.
    exec("UPDATE picks SET picked_at = 1 WHERE photo_id = " + std::to_string(b));
    EXPECT_EQ(SourceStore(db()).picked_in(src).value(), (std::vector<std::int64_t>{b, a}));
}

}  // namespace
}  // namespace vexlo::index
