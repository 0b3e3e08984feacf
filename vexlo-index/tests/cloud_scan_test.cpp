/*
 * Runs scan_library against a photo library held in memory and checks the totals, the progress
 * reports and the rows left in the database. Each test starts from 250 items, edits them between
 * scans and scans again into the same folder. Rows are looked up by a path built from the item's
 * id and name, so an item must keep both between the scan and the lookup. Tests of a stop or a
 * refusal call scan_library directly, because the scan helper expects success.
 */
#include "vexlo/index/cloud/cloud_scan.hpp"
#include "vexlo/index/storage/photo_rows.hpp"
#include "vexlo/index/storage/photo_store.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "test_library.hpp"

namespace vexlo::index::cloudscan {
namespace {

using core::cloudlib::Item;

// A photo library of another program, held in memory.
class FakeLibrary : public core::cloudlib::Provider {
public:
    std::string name() const override { return "photos"; }
    core::Status list(const std::function<bool(const Item&)>& on_item) override {
        if (refuse) return core::fail(core::VexloError::invalid("Vexlo is not allowed to read your Photos library."));
        for (const Item& item : items) {
            // A false from the callback ends the listing early, yet list still returns success, so
            // a stop does not look like a provider error.
            if (!on_item(item)) break;
        }
        return {};
    }
    // Fails on purpose: a scan has to work from the listed fields alone.
    core::Status fetch(const std::string&, bool, const std::filesystem::path&) override {
        return core::fail(core::VexloError::io("not used by the scan"));
    }

    std::vector<Item> items;
    bool refuse = false;
};

Item item(int n) {
    Item it;
    it.id = "ID-" + std::to_string(n) + "/L0/001";
    it.name = "IMG_" + std::to_string(n) + ".HEIC";
    // Item 10 is a video with a location, item 1 a photo without one. Videos keep the .HEIC name,
    // so the stored kind has to come from the item and not from its extension.
    it.kind = n % 10 == 0 ? core::MediaKind::Video : core::MediaKind::Photo;
    it.size = 1000 + n;
    it.mtime_ms = 1'600'000'000'000 + n;
    it.taken = 1'500'000'000 + n;
    it.width = 4032;
    it.height = 3024;
    if (n % 2 == 0) it.location = std::pair{59.3, 18.0};
    if (it.kind == core::MediaKind::Video) it.duration_ms = 12'000;
    return it;
}

class CloudScanTest : public testing::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        folder_id = folder(core::cloudlib::root("photos"));
        for (int n = 1; n <= 250; ++n) library.items.push_back(item(n));
    }

    ScanTotals scan() {
        progress.clear();
        auto t = scan_library(db(), folder_id, library, stop,
                              [&](const scanner::ScanProgress& p) { progress.push_back(p); });
        EXPECT_TRUE(t) << (t ? "" : t.error().log_form());
        // A failed scan has already been recorded above; empty totals let the caller go on without
        // reading a value that is not there.
        return t ? *t : ScanTotals{};
    }

    std::string path(const Item& it) { return core::cloudlib::path_of("photos", it.id, it.name); }

    std::optional<core::Photo> photo_of(const Item& it) {
        auto stat = PhotoStore(db()).find_photo_stat(path(it));
        // A failed lookup and an absent row both come back as nullopt.
        if (!stat || !*stat) return std::nullopt;
        return PhotoStore(db()).get_photo((*stat)->id).value();
    }

    FakeLibrary library;
    std::int64_t folder_id = 0;
    std::atomic<bool> stop{false};
    std::vector<scanner::ScanProgress> progress;
};

TEST_F(CloudScanTest, StoresEveryItemWithProgress) {
    const auto totals = scan();
    EXPECT_EQ(totals, (ScanTotals{250, 0, 0, 0, false}));
    // One report comes at the start, one at items 100 and 200, and one at the end. In the middle
    // reports the second count trails by one (100 and 99), and the last count stays 0 until the
    // final report.
    ASSERT_EQ(progress.size(), 4u);
    const std::vector<scanner::ScanProgress> expected = {
        {folder_id, 0, 0, 0, std::nullopt, ""},
        {folder_id, 100, 99, 0, std::nullopt, ""},
        {folder_id, 200, 199, 0, std::nullopt, ""},
        {folder_id, 250, 250, 250, std::nullopt, ""},
    };
    EXPECT_EQ(progress, expected);

    // Index 9 holds item(10), hence size 1000 + 10. The slashes of its id are escaped in the path,
    // so the id stays a single segment.
    const auto video = photo_of(library.items[9]);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->path, "cloud://photos/ID-10%2FL0%2F001/IMG_10.HEIC");
    EXPECT_EQ(video->folder_id, folder_id);
    EXPECT_EQ(video->size, 1010);
    EXPECT_EQ(video->mtime, 1'600'000'000'010);
    EXPECT_EQ(video->meta.kind, core::MediaKind::Video);
    EXPECT_EQ(video->meta.duration_ms, 12'000);
    EXPECT_EQ(video->meta.width, 4032u);
    EXPECT_EQ(video->meta.taken_at, 1'500'000'010);
    EXPECT_EQ(video->meta.gps_lat, 59.3);
    EXPECT_EQ(video->meta.camera, std::nullopt);
    const auto odd = photo_of(library.items[0]);
    EXPECT_EQ(odd->meta.gps_lat, std::nullopt);
    EXPECT_EQ(odd->meta.gps_lon, std::nullopt);
}

TEST_F(CloudScanTest, UnchangedUpdatedAndMissingOnTheNextScan) {
    scan();
    library.items[0].mtime_ms += 5000;                                                  // changed
    exec("UPDATE photos SET missing = 1 WHERE id = (SELECT MIN(id) + 1 FROM photos)");  // listed again
    library.items.pop_back();                                                           // gone from the library
    const auto totals = scan();
    // The changed row and the one listed again are the 2 updates, the popped item is the 1
    // missing, and 250 - 3 = 247 are unchanged.
    EXPECT_EQ(totals, (ScanTotals{0, 2, 247, 1, false}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE missing = 1"), 1);
    EXPECT_EQ(photo_of(library.items[0])->mtime, 1'600'000'005'001);
    EXPECT_FALSE(photo_of(library.items[1])->missing);
}

TEST_F(CloudScanTest, StoppedScanKeepsRowsAndMarksNothing) {
    scan();
    library.items.resize(10);
    int listed = 0;
    auto t = scan_library(db(), folder_id, library, stop, [&](const scanner::ScanProgress&) {
        // The stop is set at the first report, with only 10 items left in the library. If a
        // stopped scan marked absent items, 240 rows would turn missing.
        if (++listed == 1) stop = true;
    });
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->stopped);
    EXPECT_EQ(t->missing, 0u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE missing = 0"), 250);
}

TEST_F(CloudScanTest, OddCaptureDateTakesTheModificationTime) {
    library.items.resize(1);
    Item& it = library.items[0];
    it.taken = 946'684'800 + 3600;    // 2000-01-01 01:00 UTC
    it.mtime_ms = 1'560'000'000'999;  // 2019
    scan();
    // The milliseconds are cut to whole seconds, 1'560'000'000'999 to 1'560'000'000, while exif_at
    // keeps the date the library gave.
    EXPECT_EQ(photo_of(it)->meta.taken_at, 1'560'000'000);
    EXPECT_EQ(scalar("SELECT exif_at FROM photos"), 946'684'800 + 3600);
}

TEST_F(CloudScanTest, IdsDifferingInEscapedCharactersStayApart) {
    library.items.resize(2);
    // If the percent sign were not escaped too, both ids would become a%2Fb and, with equal names,
    // share one path.
    library.items[0].id = "a%2Fb";
    library.items[1].id = "a/b";
    library.items[1].name = library.items[0].name;
    EXPECT_EQ(scan().added, 2u);
    EXPECT_NE(path(library.items[0]), path(library.items[1]));
}

TEST_F(CloudScanTest, UnreadableLibraryFailsBeforeStoringAnything) {
    library.refuse = true;
    auto t = scan_library(db(), folder_id, library, stop, {});
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind(), core::VexloError::Kind::Invalid);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos"), 0);
}

}  // namespace
}  // namespace vexlo::index::cloudscan
