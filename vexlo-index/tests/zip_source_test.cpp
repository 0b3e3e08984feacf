/*
 * Tests how zip archives are listed and unpacked, from the rules for single names to runs that
 * fail or are stopped midway. Most tests write an archive, sometimes alter its bytes, pass it to
 * list_zip() and hand the listing to extract_zip(). The listing already settles each entry's path
 * and whether it is skipped; extraction then deals with names taken on disk, wrong sizes, bad
 * checksums and a full disk. The tests check the report against the files really left in the
 * output folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "faulty_file_ops.hpp"
#include "vexlo/core/file_ops.hpp"
#include "vexlo/index/import/zip_source.hpp"
#include "zip_fixture.hpp"

namespace fs = std::filesystem;
using namespace vexlo;
using namespace vexlo::index::zipsrc;
using vexlo::testing::ZipItem;

namespace {

class ZipTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep runs side by side apart, and the removal below clears
        // what an aborted run may have left under the same name.
        dir_ = fs::temp_directory_path() / ("vexlo-zip-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "out");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The archive has the same path each time, so a second call in a test replaces the first one.
    fs::path zip(const std::vector<ZipItem>& items) {
        const fs::path p = dir_ / "a.zip";
        vexlo::testing::make_zip(p, items);
        return p;
    }
    // Folders are left out, so an empty one goes unnoticed. A part file left behind would show up
    // here.
    std::set<std::string> files_in(const fs::path& d) const {
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(d))
            if (e.is_regular_file()) out.insert(fs::relative(e.path(), d).string());
        return out;
    }
    // Runs without progress reports or a stop. A failed run marks the test as failed and gives an
    // empty report.
    ExtractReport extract(const fs::path& archive, const ZipListing& listing) {
        std::atomic<bool> stop{false};
        auto r = extract_zip(archive, listing, dir_ / "out", stop, {});
        EXPECT_TRUE(r) << (r ? "" : r.error().text());
        return r ? *r : ExtractReport{};
    }
    // Starts with the bytes of a JPEG file but holds no picture, which is enough for listing and
    // copying.
    const std::string jpeg_ = "\xFF\xD8\xFF\xE0 not really a picture";
    fs::path dir_;
};

// Points into `l`, so the result is good for as long as the listing is. It is null when no entry
// has the name.
const ZipEntry* entry_named(const ZipListing& l, const std::string& name) {
    for (const auto& e : l.entries)
        if (e.name == name) return &e;
    return nullptr;
}

}  // namespace

TEST(ZipNames, SafeNames) {
    struct Case {
        std::string name;
        std::string path;  // empty: refused with `reason`
        std::string reason;
    };
    const std::string climbs = "it climbs out of the folder it would go into";
    // Climbing is judged on the whole path: "a/../x.jpg" ends inside the folder and is kept,
    // "a/../../x.jpg" ends above it. A colon after a single first letter means a drive, while one
    // further on becomes "_".
    const std::vector<Case> cases = {
        {"../x.jpg", "", climbs},
        {"a/../../x.jpg", "", climbs},
        {"a/../x.jpg", "x.jpg", ""},
        {"./a//b.jpg", "a/b.jpg", ""},
        {"/etc/x.jpg", "", "it starts at the root of a drive or share"},
        {"\\\\server\\share\\x.jpg", "", "it starts at the root of a drive or share"},
        {"C:\\x.jpg", "", "it names a drive"},
        {"c:x.jpg", "", "it names a drive"},
        {"a:b.jpg", "", "it names a drive"},
        {"con.jpg", "_con.jpg", ""},
        {"Com1", "_Com1", ""},
        {"COM10.jpg", "COM10.jpg", ""},
        {"ab:c?.jpg", "ab_c_.jpg", ""},
        {"photo. . .", "photo", ""},
        {"a\x01"
         "b.jpg",
         "a_b.jpg", ""},
        {"./.", "", "it has no name"},
        {std::string("a\0b.jpg", 7), "", "its name has a hidden character in it"},
        {std::string(195, 'x') + ".jpeg", std::string(115, 'x') + ".jpeg", ""},
        {std::string(189, 'x') + ".abcdefghij", std::string(120, 'x'), ""},
    };
    // The long names show a limit of 120 bytes. 195 letters and ".jpeg" keep the extension and 115
    // letters, while the longer ".abcdefghij" is cut away with the rest, leaving 120 letters.
    for (const Case& c : cases) {
        const SafeName s = safe_name(c.name);
        if (c.path.empty()) {
            EXPECT_FALSE(s.path) << c.name;
            EXPECT_EQ(s.reason, c.reason) << c.name;
        } else {
            ASSERT_TRUE(s.path) << c.name << ": " << s.reason;
            EXPECT_EQ(*s.path, c.path) << c.name;
        }
    }
    // A cut never splits a character.
    const std::string long_name = std::string(119, 'x') + "\xC3\xA9\xC3\xA9";
    // The first two-byte character covers bytes 120 and 121, so a cut at 120 would split it. It is
    // dropped whole, leaving 119.
    EXPECT_EQ(*safe_name(long_name).path, std::string(119, 'x'));
}

TEST(ZipNames, NumberingDecodingAndTakeout) {
    // The number goes before the last extension, and a name that just starts with a dot counts as
    // having none.
    EXPECT_EQ(numbered_name("IMG_1.JPG", 2), "IMG_1-2.JPG");
    EXPECT_EQ(numbered_name(".hidden", 1), ".hidden-1");
    EXPECT_EQ(numbered_name("a/b/c.tar.gz", 3), "a/b/c.tar-3.gz");
    // Valid UTF-8 is kept as it is; the lone byte 82 in the next check is not valid, so the older
    // code page is tried.
    EXPECT_EQ(decode_name("caf\xC3\xA9.jpg"), "caf\xC3\xA9.jpg");
    EXPECT_EQ(decode_name("caf\x82.jpg"), "caf\xC3\xA9.jpg");  // code page 437
    // The place is the album folder and file name in small letters, so copies can be matched
    // whatever their case. A file with no album folder has no place.
    EXPECT_EQ(takeout_place("Takeout/Google Photos/Trip/IMG_1.JPG"),
              (std::pair<std::string, std::string>{"trip", "img_1.jpg"}));
    EXPECT_FALSE(takeout_place("Takeout/Google Photos/IMG_1.JPG"));
    EXPECT_TRUE(is_takeout_wardrobe("Takeout/Google Photos/Wardrobe/a.jpg"));
    EXPECT_FALSE(is_takeout_wardrobe("Google Photos/Wardrobe/a.jpg"));
}

TEST_F(ZipTest, ListsAndExtractsWhatIsSafe) {
    // IMG_1.JPG and img_1.jpg differ in case alone, so the second is numbered while the archive is
    // being listed, before the disk is looked at.
    const fs::path z = zip({{"../x.jpg", jpeg_},
                            {"con.jpg", jpeg_},
                            {"IMG_1.JPG", jpeg_ + "1"},
                            {"img_1.jpg", jpeg_ + "2"},
                            {"notes.txt", "hello"},
                            {"trip/", ""}});
    auto l = list_zip(z);
    ASSERT_TRUE(l) << l.error().text();
    EXPECT_EQ(l->photos, 3u);
    EXPECT_EQ(l->other, 1u);
    EXPECT_EQ(l->unsafe_names, 1u);
    // Counts the three photos to be extracted, two of them one byte longer than jpeg_. The refused
    // entry and the text file add nothing.
    EXPECT_EQ(l->bytes, 3 * jpeg_.size() + 2);
    EXPECT_EQ(entry_named(*l, "img_1.jpg")->path, "img_1-1.jpg");
    EXPECT_EQ(entry_named(*l, "trip/")->path, "trip");
    EXPECT_EQ(entry_named(*l, "../x.jpg")->skip->why, "it climbs out of the folder it would go into");

    // One of the names is taken already: the new file is numbered, the old one kept.
    vexlo::testing::write_bytes(dir_ / "out" / "IMG_1.JPG", "mine");
    const ExtractReport r = extract(z, *l);
    EXPECT_EQ(r.extracted, 3u);
    EXPECT_EQ(r.failed, 0u);
    EXPECT_EQ(files_in(dir_ / "out"), (std::set<std::string>{"_con.jpg", "IMG_1.JPG", "IMG_1-1.JPG", "img_1-1.jpg"}));
    EXPECT_EQ(vexlo::testing::read_bytes(dir_ / "out" / "IMG_1.JPG"), "mine");
    EXPECT_EQ(vexlo::testing::read_bytes(dir_ / "out" / "IMG_1-1.JPG"), jpeg_ + "1");
    // This is where "../x.jpg" would have landed, one level above the output folder.
    EXPECT_FALSE(fs::exists(dir_ / "x.jpg"));
}

TEST_F(ZipTest, SkipsLinksArchivesEncryptedAndTakeoutCopies) {
    std::vector<ZipItem> items = {
        {"link.jpg", "/etc/passwd", false, 0120777},
        {"inner.ZIP", "PK"},
        {"Takeout/Google Photos/Photos from 2019/IMG_1.jpg", jpeg_},
        {"Takeout/Google Photos/Trip/IMG_1.JPG", jpeg_},
        {"Takeout/Google Photos/Wardrobe/a.jpg", jpeg_},
        {"Google Photos/Wardrobe/a.jpg", jpeg_},
        {"locked.jpg", jpeg_, false, std::nullopt, true},
    };
    const fs::path z = zip(items);
    auto l = list_zip(z);
    ASSERT_TRUE(l) << l.error().text();
    // The picture in "Trip" is the one under "Photos from 2019" again, matched without regard to
    // case, so one of the two is kept. A Wardrobe folder without "Takeout" in front is an ordinary
    // folder.
    const std::vector<std::pair<std::string, std::optional<SkipKind>>> want = {
        {"link.jpg", SkipKind::Link},
        {"inner.ZIP", SkipKind::Archive},
        {"Takeout/Google Photos/Photos from 2019/IMG_1.jpg", std::nullopt},
        {"Takeout/Google Photos/Trip/IMG_1.JPG", SkipKind::TakeoutCopy},
        {"Takeout/Google Photos/Wardrobe/a.jpg", SkipKind::TakeoutWardrobe},
        {"Google Photos/Wardrobe/a.jpg", std::nullopt},
        {"locked.jpg", SkipKind::Encrypted},
    };
    for (const auto& [name, kind] : want) {
        const ZipEntry* e = entry_named(*l, name);
        ASSERT_TRUE(e) << name;
        // An entry without a skip reason compares as nullopt, meaning it will be extracted.
        EXPECT_EQ(e->skip ? std::optional(e->skip->kind) : std::nullopt, kind) << name;
    }
    EXPECT_EQ(l->photos, 2u);
    EXPECT_EQ(l->archives, 1u);
    EXPECT_EQ(l->encrypted, 1u);
    EXPECT_EQ(extract(z, *l).extracted, 2u);
    EXPECT_FALSE(fs::exists(dir_ / "out" / "link.jpg"));
}

TEST_F(ZipTest, RefusesBombsAndOversizedArchives) {
    // 2 MiB of zeros deflate to a few KiB: far over 200 times.
    const fs::path z = zip({{"bomb.jpg", std::string(2 << 20, '\0'), true}, {"small.jpg", jpeg_}});
    auto l = list_zip(z);
    ASSERT_TRUE(l);
    // A single entry over the ratio is skipped by itself, and small.jpg is still offered.
    EXPECT_EQ(entry_named(*l, "bomb.jpg")->skip->kind, SkipKind::TooBig);
    EXPECT_EQ(l->too_big, 1u);
    EXPECT_EQ(l->photos, 1u);

    // The first limit is the number of entries. Going over it refuses the whole archive, and the
    // message gives the real count of 2.
    auto many = list_zip_with(z, ZipLimits{1, 200, 2ull << 40});
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().user_message(), "This zip has too many entries (2).");

    // The total is capped at 1 MiB here. small.jpg has a few bytes, so the 2 MiB entry has to
    // count towards the total even though it would be skipped.
    auto total = list_zip_with(z, ZipLimits{500000, 200, 1 << 20});
    ASSERT_FALSE(total);
    EXPECT_EQ(total.error().user_message(), "This zip would expand to too much data to extract.");

    vexlo::testing::write_bytes(dir_ / "not.zip", "just text");
    EXPECT_EQ(list_zip(dir_ / "not.zip").error().user_message(), "That is not a zip file, or it is damaged.");
    EXPECT_EQ(list_zip(dir_ / "none.zip").error().user_message(),
              "That file cannot be opened (No such file or directory).");
}

TEST_F(ZipTest, EntriesThatLieAboutTheirSizeLeaveNothing) {
    const std::string big(300000, 'a');
    for (const bool deflate : {false, true}) {
        const fs::path z = zip({{"x.jpg", big, deflate}, {"y.jpg", big, deflate}, {"ok.jpg", jpeg_}});
        // Both entries really hold 300000 bytes. One states 1000 and so has too much data, the
        // other states 400000 and runs out early.
        vexlo::testing::state_size(z, "x.jpg", 1000);
        vexlo::testing::state_size(z, "y.jpg", 400000);
        auto l = list_zip(z);
        ASSERT_TRUE(l) << l.error().text();
        // Without this the second round would find ok.jpg from the first and number the new one.
        // It also means extract_zip() has to make the folder itself.
        fs::remove_all(dir_ / "out");
        const ExtractReport r = extract(z, *l);
        EXPECT_EQ(r.extracted, 1u) << deflate;
        EXPECT_EQ(r.failed, 2u) << deflate;
        ASSERT_EQ(r.problems.size(), 2u);
        EXPECT_EQ(r.problems[0], "x.jpg is larger than the zip says it is") << deflate;
        EXPECT_EQ(r.problems[1], "y.jpg is shorter than the zip says it is") << deflate;
        EXPECT_EQ(files_in(dir_ / "out"), (std::set<std::string>{"ok.jpg"})) << deflate;
        EXPECT_NE(core::json::write(r).find(",\"failed\":2,"), std::string::npos);
    }
}

TEST_F(ZipTest, DamagedDataIsReportedByItsChecksum) {
    const fs::path z = zip({{"x.jpg", std::string(5000, 'b')}});
    std::string b = vexlo::testing::read_bytes(z);
    // Skips the 30-byte local header, the 5 bytes of "x.jpg" and 100 bytes more. The entry is
    // stored without compression and the new byte keeps its size, so the checksum is what gives
    // the damage away.
    b[30 + 5 + 100] = 'c';  // inside the stored data
    vexlo::testing::write_bytes(z, b);
    auto l = list_zip(z);
    ASSERT_TRUE(l);
    const ExtractReport r = extract(z, *l);
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_EQ(r.problems[0], "x.jpg is damaged (its checksum is wrong)");
    EXPECT_TRUE(files_in(dir_ / "out").empty());
}

TEST_F(ZipTest, AFullDiskFailsEachEntryLeftAndLeavesNoPartOrCutFile) {
    const fs::path z = zip({{"a.jpg", jpeg_}, {"b.jpg", std::string(5000, 'b')}, {"c.jpg", jpeg_}});
    auto l = list_zip(z);
    ASSERT_TRUE(l);
    vexlo::testing::FaultyFileOps disk;
    // a.jpg fits in the 1000 bytes and b.jpg with its 5000 does not. Once the disk is full c.jpg
    // fails too, small as it is.
    disk.byte_budget = 1000;
    // The faults start here, after the archive has been written and listed, so they hit extraction
    // alone.
    const core::ScopedFileOps in_force(disk);
    const ExtractReport r = extract(z, *l);
    EXPECT_EQ(r.extracted, 1u);
    EXPECT_EQ(r.problems, (std::vector<std::string>{"b.jpg the disk is full", "c.jpg the disk is full"}));
    EXPECT_EQ(files_in(dir_ / "out"), (std::set<std::string>{"a.jpg"}));
}

TEST_F(ZipTest, DosTimesAreReadAsUtc) {
    const char* old = std::getenv("TZ");
    // Copied at once, because the setenv() below may make the pointer from getenv() invalid.
    const std::string saved = old ? old : "";
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    const fs::path z = zip({{"a.jpg", jpeg_}});
    // 2021-07-04 18:30:06
    vexlo::testing::state_dos_time(z, "a.jpg", (18 << 11) | (30 << 5) | 3, ((2021 - 1980) << 9) | (7 << 5) | 4);
    auto l = list_zip(z);
    // The zone is put back before the first assertion, since a failed ASSERT leaves the test and
    // later tests would run in the wrong zone.
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    ASSERT_TRUE(l);
    // In milliseconds, while the file time below is in seconds. DOS time counts seconds in twos,
    // so the 3 above means 6. New York is four hours behind UTC in July, so a local reading would
    // be 14400 seconds off.
    EXPECT_EQ(l->entries[0].modified, std::optional<std::int64_t>(1625423406000));
    extract(z, *l);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "out" / "a.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1625423406);
}

TEST_F(ZipTest, StopEndsTheRunAndRemovesThePartFile) {
    // The first entry is 3 MiB, large enough for progress to be reported while it is still being
    // written.
    const fs::path z = zip({{"a.jpg", std::string(3 << 20, 'a')}, {"b.jpg", jpeg_}});
    auto l = list_zip(z);
    ASSERT_TRUE(l);
    std::atomic<bool> stop{false};
    std::vector<ExtractProgress> seen;
    auto r = extract_zip(z, *l, dir_ / "out", stop, [&](const ExtractProgress& p) {
        seen.push_back(p);
        // Waits until some data has been written, so the stop comes with a part file on disk.
        if (p.bytes_done > 0) stop.store(true);  // within the first entry
    });
    // A stopped run is a success with `stopped` set, not an error.
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->stopped);
    // The entry that was cut off counts neither as extracted nor as failed.
    EXPECT_EQ(r->extracted + r->failed, 0u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().done, 0u);
    EXPECT_TRUE(files_in(dir_ / "out").empty());
}
