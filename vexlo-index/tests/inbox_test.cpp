/*
 * Exercises the Inbox on a real temporary folder and a real database: measuring free space, making
 * numbered import folders, deciding what lies inside the Inbox, and deleting from it. The fixture
 * makes the Inbox root under the test's own data folder, and each test passes that root to the
 * calls it checks. The deletion tests register folders as sources first, because discarding goes
 * by source id and the cleanup spares folders that belong to an open source. Files, links and
 * folders placed outside the Inbox show that a deletion stays within its bounds.
 */
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_library.hpp"
#include "vexlo/index/import/inbox.hpp"
#include "vexlo/index/import/source_store.hpp"
#include "vexlo/index/import/sources.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace fs = std::filesystem;
using namespace vexlo;

TEST(FreeSpace, MeasuresTheNearestExistingFolder) {
    const fs::path tmp = fs::temp_directory_path();
    struct statvfs st {};
    ASSERT_EQ(::statvfs(tmp.c_str(), &st), 0);
    // Blocks open to ordinary users are counted in units of f_frsize, not f_bsize. The cast comes
    // first so that the product is worked out in 64 bits.
    const std::uint64_t expected = std::uint64_t(st.f_bavail) * st.f_frsize;
    for (const fs::path& p : {tmp, tmp / "not" / "made" / "yet", tmp / "file-to-be.jpg"}) {
        auto free = index::inbox::free_space(p);
        ASSERT_TRUE(free) << p;
        // Other programs write meanwhile: the same volume within 1 GiB.
        EXPECT_NEAR(double(*free), double(expected), double(1ull << 30)) << p;
    }
    // The explicit length of 8 keeps the NUL and the "b" after it; without it the string would end
    // at "/tmp/a". A C call would stop there too and measure another path, so an error is
    // expected.
    auto nul = index::inbox::free_space(fs::path(std::string("/tmp/a\0b", 8)));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().text(), "the path has a NUL in it");
}

namespace {

class InboxTest : public vexlo::index::testing::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        inbox_ = index::inbox::inbox_root(dir_.path() / "data").value();
    }
    fs::path inbox_;
};

}  // namespace

// The next number is one above the highest leading number in the Inbox, and gaps are not filled:
// with "1-Holiday", "7-x" and "12" present the next is 13. "notes" has no number and does not
// count.
TEST_F(InboxTest, NumbersFoldersAfterTheHighestNumber) {
    EXPECT_EQ(index::inbox::new_inbox_dir(inbox_, "Holiday.ZIP").value(), inbox_ / "1-Holiday");
    fs::create_directory(inbox_ / "7-x");
    fs::create_directory(inbox_ / "notes");
    std::ofstream(inbox_ / "12") << "a file counts too";
    EXPECT_EQ(index::inbox::new_inbox_dir(inbox_, "Holiday.ZIP").value(), inbox_ / "13-Holiday");
    // "con" is a reserved device name on Windows, so it gets an underscore in front.
    EXPECT_EQ(index::inbox::new_inbox_dir(inbox_, "con.zip").value(), inbox_ / "14-_con");
    EXPECT_EQ(index::inbox::new_inbox_dir(inbox_, "..zip").value(), inbox_ / "15-zip");
    // The slash turns into an underscore, so a zip's name cannot add a directory level.
    EXPECT_EQ(index::inbox::new_inbox_dir(inbox_, "a/b.zip").value(), inbox_ / "16-a_b");
    EXPECT_TRUE(fs::is_directory(inbox_ / "16-a_b"));

    const fs::path zip = dir_.path() / "Trip.ZIP";
    std::ofstream(zip) << "12345";
    const auto when = fs::last_write_time(zip);
    // The file clock may count from another epoch than Unix time, so the time goes through to_sys
    // before it is compared with the key's milliseconds.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::file_clock::to_sys(when).time_since_epoch())
            .count();
    // The key joins size, modification time and lower-cased name, here 5 bytes and "trip.zip" from
    // "Trip.ZIP". The folder is not part of it.
    EXPECT_EQ(index::inbox::zip_key(zip).value(), "zip:5:" + std::to_string(ms) + ":trip.zip");
    EXPECT_FALSE(index::inbox::zip_key(dir_.path() / "none.zip"));
}

// The answer needs both the spelling and the place a path resolves to. A ".." is refused even
// where it leads back inside, as in "3-trip/../3-trip", and "inbox-x" shows that sharing the
// Inbox's text as a prefix is not enough. The Inbox itself is not inside the Inbox, with or
// without a trailing slash.
TEST_F(InboxTest, OnlyCanonicalPathsBelowTheInboxAreInIt) {
    fs::create_directories(inbox_ / "3-trip" / "sub");
    fs::create_directories(dir_.path() / "Pictures");
    fs::create_directory_symlink(dir_.path() / "Pictures", inbox_ / "4-link");
    fs::create_directory_symlink(dir_.path(), inbox_ / "5-up");
    const std::string in = inbox_.string();
    const std::vector<std::pair<std::string, bool>> cases = {
        {in + "/3-trip", true},
        {in + "/3-trip/sub/", true},
        {in + "/9-gone", true},  // already deleted: still named inside
        {in, false},
        {in + "/", false},
        {in + "/../../Pictures", false},
        {in + "/3-trip/../3-trip", false},
        {in + "/4-link", false},                                        // a link to a folder outside
        {in + "/5-up/Pictures", false},                                 // outside once the link is followed
        {"data/inbox/3-trip", false},                                   // relative
        {(dir_.path() / "DATA" / "INBOX" / "3-trip").string(), false},  // names are case-sensitive here
        {(dir_.path() / "data" / "inbox-x").string(), false},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(index::inbox::is_in_inbox(inbox_, path), want) << path;
}

TEST_F(InboxTest, DiscardDeletesOnlyInboxFoldersAndNoLinkTarget) {
    const fs::path dir = index::inbox::new_inbox_dir(inbox_, "a.zip").value();
    fs::create_directories(dir / "deep");
    std::ofstream(dir / "deep" / "x.jpg") << "x";
    fs::create_directories(dir_.path() / "Pictures");
    std::ofstream(dir_.path() / "Pictures" / "mine.jpg") << "mine";
    // The link sits two levels down, so the recursive delete has to remove the link itself and
    // leave the folder it points to.
    fs::create_directory_symlink(dir_.path() / "Pictures", dir / "deep" / "link");
    const std::int64_t id = index::SourceStore(db()).add_source(dir.string(), "zip:1:2:a.zip", "a.zip").value();
    ASSERT_TRUE(index::PhotoStore(db()).upsert_photo(id, (dir / "deep" / "x.jpg").string(), 1, 1, {}));

    // Registering a path as a source does not make it deletable: this one starts with the Inbox's
    // path but resolves to Pictures beside the data folder.
    const std::int64_t outside = index::SourceStore(db())
                                     .add_source((inbox_ / ".." / ".." / "Pictures").string(), "folder:p", "Pictures")
                                     .value();
    auto refused = index::inbox::discard_source(db(), inbox_, outside);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().user_message(), "That is not in the Inbox, so Vexlo will not delete it.");
    EXPECT_EQ(index::inbox::discard_source(db(), inbox_, 999).error().user_message(), "That is not an open source.");
    // Closed by hand, so that the source list can be empty once the other source is discarded.
    ASSERT_TRUE(index::FolderStore(db()).remove_source(outside));

    // One entry comes back, matching the single photo row stored for this source.
    EXPECT_EQ(index::inbox::discard_source(db(), inbox_, id).value().size(), 1u);
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(fs::exists(dir_.path() / "Pictures" / "mine.jpg"));
    EXPECT_TRUE(index::SourceStore(db()).list_sources().value().empty());

    // A source whose folder is gone already is closed all the same.
    const fs::path gone = index::inbox::new_inbox_dir(inbox_, "b.zip").value();
    const std::int64_t gid = index::SourceStore(db()).add_source(gone.string(), "zip:b", "b.zip").value();
    fs::remove(gone);
    EXPECT_TRUE(index::inbox::discard_source(db(), inbox_, gid));
}

TEST_F(InboxTest, LeftoversGoAndOpenSourcesStay) {
    const fs::path kept = index::inbox::new_inbox_dir(inbox_, "open.zip").value();
    const fs::path left = index::inbox::new_inbox_dir(inbox_, "left.zip").value();
    std::ofstream(left / "x.jpg") << "x";
    std::ofstream(inbox_ / "a-file") << "files stay";
    fs::create_directories(dir_.path() / "Pictures");
    fs::create_directory_symlink(dir_.path() / "Pictures", inbox_ / "9-link");
    ASSERT_TRUE(index::SourceStore(db()).add_source(kept.string(), "zip:open", "open.zip"));
    // The count is 1, for "left" alone: "kept" is the root of an open source, and the plain file
    // and the link are neither removed nor counted.
    EXPECT_EQ(index::inbox::remove_leftovers(db(), inbox_).value(), 1u);
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(inbox_ / "a-file"));
    EXPECT_TRUE(fs::is_symlink(inbox_ / "9-link"));
    EXPECT_TRUE(fs::exists(dir_.path() / "Pictures"));
}
