/*
 * Runs the folder scanner over real files in a temporary tree and compares its counts, its
 * progress reports and the stored rows. The fixture registers the root of the tree as a library
 * folder, and scan() collects the reports of one run. The tests cover new, changed, deleted and
 * unreadable files, a cancelled run and an empty folder.
 */
#include <gtest/gtest.h>

#include "scan_fixtures.hpp"
#include "test_library.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/storage/photo_rows.hpp"
#include "vexlo/index/scan/scanner.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::index::scanner {
namespace {

using testing::TempTree;

// Makes a plain grey picture with three bytes for each pixel. Widening w first lets the product be
// worked out in size_t instead of 32 bits. A failed encode fails the test and gives an empty
// string.
std::string jpeg(std::uint32_t w, std::uint32_t h) {
    image::Picture p;
    p.width = w;
    p.height = h;
    p.pixels.assign(std::size_t{w} * h * 3, 128);
    auto bytes = image::jpeg::encode(p, 80);
    EXPECT_TRUE(bytes);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

class SourceScanTest : public testing::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        folder_id = folder(tree.root().string());
    }

    ScanCounts scan() {
        // Reports from an earlier scan are dropped, so the indexes into progress used by the tests
        // always refer to the latest run.
        progress.clear();
        auto c =
            scan_folder_with(db(), folder_id, false, cancel, [&](const ScanProgress& p) { progress.push_back(p); });
        EXPECT_TRUE(c) << (c ? "" : c.error().log_form());
        return c ? *c : ScanCounts{};
    }

    std::optional<core::Photo> photo(const fs::path& p) {
        auto s = PhotoStore(db()).find_photo_stat(p.string());
        // A failed lookup and a path without a row both give an empty result.
        if (!s || !*s) return std::nullopt;
        return PhotoStore(db()).get_photo((*s)->id).value();
    }

    TempTree tree;
    std::int64_t folder_id = 0;
    std::atomic<bool> cancel{false};
    std::vector<ScanProgress> progress;
};

TEST_F(SourceScanTest, ReadsAndStoresNewAndChangedFiles) {
    std::vector<fs::path> files;
    for (int i = 0; i < 20; ++i) {
        // The width tells the files apart: file 5 is 6 + 5 = 11 wide.
        files.push_back(tree.file("day/" + std::to_string(i) + ".jpg", jpeg(6 + i, 4)));
        testing::set_mtime_ms(files.back(), 1'614'800'000'000 + i * 1000);
    }
    const auto broken = tree.file("broken.jpg", "not a picture");
    testing::set_mtime_ms(broken, 1'614'900'000'500);

    const auto first = scan();
    // The 20 pictures and the broken file are all added. An unreadable file still gets a row, only
    // without a width, so unreadable overlaps with added.
    EXPECT_EQ(first.added, 21u);
    EXPECT_EQ(first.updated, 0u);
    EXPECT_EQ(first.unreadable, 1u);
    EXPECT_EQ(first.missing, 0u);
    const auto p5 = photo(files[5]);
    ASSERT_TRUE(p5);
    EXPECT_EQ(p5->meta.width, 11u);
    EXPECT_EQ(p5->meta.height, 4u);
    EXPECT_EQ(p5->meta.taken_at, 1'614'800'005);  // no date inside: the file time
    EXPECT_EQ(photo(broken)->meta.width, std::nullopt);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE exif_at IS NOT NULL"), 0);

    // Reports: the walk's start, the stage's start, latest items, the end.
    ASSERT_GE(progress.size(), 4u);
    // The third number is the count indexed so far: 0 at the start of the stage, 1 at the first
    // item and 21 at the end.
    EXPECT_EQ(progress[1], (ScanProgress{folder_id, 21, 0, 21, std::nullopt, ""}));
    ASSERT_TRUE(progress[2].latest);
    EXPECT_EQ(progress[2].indexed, 1u);
    EXPECT_EQ(progress[2].latest->folder, tree.root().string());
    EXPECT_EQ(progress.back(), (ScanProgress{folder_id, 21, 21, 21, std::nullopt, ""}));

    tree.file("day/3.jpg", jpeg(40, 30));
    fs::remove(files[7]);
    const auto second = scan();
    EXPECT_EQ(second.added, 0u);
    EXPECT_EQ(second.updated, 1u);
    // Of the 21 stored files one was rewritten and one deleted. The other 19 include the broken
    // file, which counts as unchanged.
    EXPECT_EQ(second.unchanged, 19u);
    EXPECT_EQ(second.missing, 1u);
    EXPECT_EQ(photo(files[3])->meta.width, 40u);
    EXPECT_TRUE(photo(files[7])->missing);
}

TEST_F(SourceScanTest, CancelledScanStoresAndMarksNothing) {
    core::PhotoMeta m;
    // This row has no file on disk, so a full scan would mark it missing.
    ASSERT_TRUE(PhotoStore(db()).upsert_photo(folder_id, (tree.root() / "old.jpg").string(), 1, 1, m));
    for (int i = 0; i < 5; ++i) tree.file(std::to_string(i) + ".jpg", jpeg(2, 2));
    std::atomic<bool> stop{false};
    // The first report already sets the stop flag, before any file is stored. A cancelled scan
    // must not mark rows missing, since it has not seen the whole folder.
    auto c = scan_folder_with(db(), folder_id, false, stop, [&](const ScanProgress&) { stop = true; });
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->cancelled);
    EXPECT_EQ(c->added, 0u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE missing = 1"), 0);
}

TEST_F(SourceScanTest, EmptySourceMarksStoredFilesMissing) {
    core::PhotoMeta m;
    ASSERT_TRUE(PhotoStore(db()).upsert_photo(folder_id, (tree.root() / "old.jpg").string(), 1, 1, m));
    const auto c = scan();
    EXPECT_EQ(c.missing, 1u);
    EXPECT_EQ(progress.back(), (ScanProgress{folder_id, 0, 0, 0, std::nullopt, ""}));
}

}  // namespace
}  // namespace vexlo::index::scanner
