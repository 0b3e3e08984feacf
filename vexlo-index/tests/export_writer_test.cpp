/*
 * Runs run_export on real files in a temporary folder and checks what ends up on disk, both for a
 * plain folder and for a zip. The fixture makes a small library and a plan over it, and each test
 * then looks at the report, the progress calls and the files left behind. Several tests break a
 * run on purpose, with unreadable sources, a folder swapped for a link, a stop request, a taken
 * name or a full disk, and check that no partial file stays. The last test covers write_new and
 * describe directly.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <map>

#include <ctime>
#include <fstream>
#include <sstream>

#include "faulty_file_ops.hpp"
#include "test_library.hpp"
#include "vexlo/core/file_ops.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/export/export_writer.hpp"
#include "zip_fixture.hpp"

namespace vexlo::index::exporting {
namespace {

namespace fs = std::filesystem;
using vexlo::testing::write_bytes;

// Binary mode keeps the bytes unchanged. A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sorted because directory iteration has no fixed order. Empty folders do not show up, while
// leftover temporary files do, so comparing the full list also proves that none remain.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

// GoogleTest builds a new fixture for each test, so the folder, the stop flag and the progress
// list start fresh. Within one test they carry over from run to run.
class ExportWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        lib_ = tmp_.path() / "lib";
        fs::create_directories(lib_);
        write_bytes(lib_ / "a.jpg", "AAAA");
        // The sizes matter: 4 + 3000 gives the 3004 bytes expected below, and the full-disk test
        // relies on the first file fitting into 1000 bytes and the second not.
        write_bytes(lib_ / "b.mov", std::string(3000, 'b'));
    }
    ExportPlan plan(bool list = true, std::vector<std::string> extra = {}) {
        ExportPlan p;
        p.items.push_back({(lib_ / "a.jpg").string(), "2024/a.jpg", ExportHow::AsIs, 0, 4});
        p.items.push_back({(lib_ / "b.mov").string(), "b.mov", ExportHow::AsIs, 0, 3000});
        // The extra names are added to the plan but no file is made for them here, so they serve
        // as unreadable originals.
        for (const auto& e : extra) p.items.push_back({(lib_ / e).string(), e, ExportHow::AsIs, 0, 1});
        // The writer takes the list text as it stands, so it need not match the items.
        if (list) p.list = std::string(kListHeader) + "2024/a.jpg,,,,,,\r\n";
        return p;
    }
    ExportReport run(const ExportPlan& p, ExportTo to) {
        // The callback appends without a lock and so relies on progress being reported by one
        // thread at a time.
        return run_export(p, to, stop_, [this](const ExportProgress& pr) { seen_.push_back(pr); });
    }

    testing::TempDir tmp_;
    fs::path lib_;
    // run_export watches this flag while it works. A test that runs again after a stop has to
    // clear it first.
    std::atomic<bool> stop_{false};
    std::vector<ExportProgress> seen_;
};

TEST_F(ExportWriterTest, FolderExportNeverReplacesAndCountsIdenticalFilesAgain) {
    const fs::path out = tmp_.path() / "out";
    auto first = run(plan(), {false, out.string()});
    EXPECT_EQ(first.failed, std::nullopt);
    EXPECT_EQ(first.exported, 2u);
    EXPECT_EQ(first.bytes, 3004u + plan().list->size());
    EXPECT_EQ(seen_.back().done, 2u);
    // Writing the list adds no progress report after the last item.
    EXPECT_EQ(seen_.back().current, "b.mov");
    EXPECT_EQ(read_file(out / "vexlo-list.csv"), *plan().list);

    // Another file under the same name stays; the identical one counts again.
    write_bytes(out / "b.mov", "someone else's");
    // a.jpg is already there with the same bytes, so it counts as exported without a second copy.
    auto second = run(plan(), {false, out.string()});
    EXPECT_EQ(second.failed, std::nullopt);
    EXPECT_EQ(second.exported, 2u);
    EXPECT_EQ(read_file(out / "b.mov"), "someone else's");
    // The clashing video gets "-1", while the list gets " (2)" even though its text is the same as
    // before.
    EXPECT_EQ(names_in(out),
              (std::vector<std::string>{"2024/a.jpg", "b-1.mov", "b.mov", "vexlo-list (2).csv", "vexlo-list.csv"}));
}

TEST_F(ExportWriterTest, UnreadableItemsAreSkippedAndTheFirstTwentyListed) {
    std::vector<std::string> gone;
    for (int i = 0; i < 25; ++i) gone.push_back(fmt::format("gone{}.jpg", i));
    for (bool zip : {false, true}) {
        const fs::path out = tmp_.path() / (zip ? "out.zip" : "out");
        // The two real files come first in the plan and are still exported. An original that
        // cannot be read is skipped and does not end the export, so failed stays empty.
        auto r = run(plan(false, gone), {zip, out.string()});
        EXPECT_EQ(r.failed, std::nullopt) << zip;
        EXPECT_EQ(r.exported, 2u);
        EXPECT_EQ(r.skipped, 25u);
        // skipped counts all 25, but only the first 20 get a message.
        ASSERT_EQ(r.problems.size(), 20u);
        EXPECT_EQ(r.problems[0], "gone0.jpg: cannot read the original (No such file or directory)");
    }
}

// A folder of the library swapped for a link after the plan was made: each
// way an item is exported reads it beneath its library folder, so the other
// folder's files are skipped, never exported.
TEST_F(ExportWriterTest, AFolderSwappedForALinkIsSkippedByEveryWayOfExporting) {
    const fs::path other = tmp_.path() / "other";
    fs::create_directories(lib_ / "trip");
    fs::create_directories(other);
    image::Picture pic{64, 48, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(64 * 48 * 3, 90)};
    auto jpeg = image::jpeg::encode(pic, 80);
    ASSERT_TRUE(jpeg);
    // Both folders hold the same readable picture under the same name. After the swap, plainly
    // following the path would find a good file, so a skip can only come from the check on the
    // link.
    for (const fs::path& dir : {lib_ / "trip", other})
        write_bytes(dir / "c.jpg", std::string(reinterpret_cast<const char*>(jpeg->data()), jpeg->size()));
    struct Case {
        ExportHow how;
        bool zip;
    };
    const Case cases[] = {
        {ExportHow::AsIs, false}, {ExportHow::AsIs, true}, {ExportHow::ToJpeg, false}, {ExportHow::Smaller, true}};
    const auto plan_of = [&](ExportHow how) {
        ExportPlan p;
        ExportItem item{(lib_ / "trip" / "c.jpg").string(), "c.jpg", how, 32, 4};
        // The fixture's own plan() leaves this field unset; here it names the library folder.
        item.folder = lib_.string();
        p.items.push_back(item);
        return p;
    };
    int n = 0;
    // The first pass shows that each case does export from the real folder, which makes the skips
    // in the second pass meaningful.
    for (const bool swapped : {false, true}) {
        if (swapped) {
            // The real folder has to go first, since a link cannot be made under a name in use.
            fs::remove_all(lib_ / "trip");
            fs::create_directory_symlink(other, lib_ / "trip");
        }
        for (const auto& c : cases) {
            // n goes on counting through both passes, from out0 to out7, so no run meets the
            // output of an earlier one.
            const fs::path out = tmp_.path() / fmt::format("out{}{}", n++, c.zip ? ".zip" : "");
            auto r = run(plan_of(c.how), {c.zip, out.string()});
            EXPECT_EQ(r.failed, std::nullopt);
            EXPECT_EQ(r.exported, swapped ? 0u : 1u) << int(c.how) << " " << c.zip << " swapped " << swapped;
            if (!swapped) continue;
            EXPECT_EQ(r.skipped, 1u);
            ASSERT_EQ(r.problems.size(), 1u);
            EXPECT_NE(r.problems[0].find("c.jpg: "), std::string::npos) << r.problems[0];
        }
    }
}

TEST_F(ExportWriterTest, ZipStoresMediaDeflatesTheListAndDatesEverything1980) {
    // "sub" does not exist yet, so the writer has to create the zip's parent folder.
    const fs::path out = tmp_.path() / "sub" / "x.zip";
    auto r = run(plan(), {true, out.string()});
    ASSERT_EQ(r.failed, std::nullopt);
    EXPECT_EQ(r.exported, 2u);
    EXPECT_FALSE(fs::exists(out.string() + ".part"));
    int err = 0;
    // ZIP_CHECKCONS makes libzip compare its records of the archive more strictly and refuse to
    // open it if they disagree.
    zip_t* z = zip_open(out.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    ASSERT_NE(z, nullptr) << err;
    // Two media files and the list.
    ASSERT_EQ(zip_get_num_entries(z, 0), 3);
    std::map<std::string, std::uint16_t> methods;
    for (zip_int64_t i = 0; i < 3; ++i) {
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st), 0);
        methods[st.name] = st.comp_method;
        std::tm tm{};
        localtime_r(&st.mtime, &tm);  // libzip reads the DOS time as local time
        // tm_year counts from 1900 and tm_mon from 0, so this is 1 January 1980 at 00:00, the
        // earliest date a zip's DOS time can hold.
        EXPECT_EQ(std::make_tuple(tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min),
                  std::make_tuple(80, 0, 1, 0, 0))
            << st.name;
    }
    EXPECT_EQ(methods, (std::map<std::string, std::uint16_t>{
                           {"2024/a.jpg", ZIP_CM_STORE}, {"b.mov", ZIP_CM_STORE}, {"vexlo-list.csv", ZIP_CM_DEFLATE}}));
    zip_file_t* f = zip_fopen(z, "b.mov", 0);
    ASSERT_NE(f, nullptr);
    // The buffer is larger than the 3000 bytes expected, so a longer entry would show up as a
    // mismatch. Resizing to the count returned cuts off the unused rest.
    std::string back(4000, '\0');
    back.resize(static_cast<std::size_t>(zip_fread(f, back.data(), back.size())));
    EXPECT_EQ(back, std::string(3000, 'b'));
    zip_fclose(f);
    zip_close(z);
}

TEST_F(ExportWriterTest, StoppedOrClashingZipLeavesNoPartFile) {
    const fs::path out = tmp_.path() / "x.zip";
    // Set before the run starts. A stop is reported in stopped and is not a failure, so failed
    // stays empty.
    stop_ = true;
    auto stopped = run(plan(), {true, out.string()});
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(stopped.failed, std::nullopt);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out.string() + ".part"));

    // A file that took the zip's name while it was written is kept.
    stop_ = false;
    write_bytes(out, "mine");
    // The file is already there when this run starts. The run ends with kZipTaken, leaves that
    // file as it was and removes its own part file.
    auto clash = run(plan(), {true, out.string()});
    EXPECT_EQ(clash.failed, std::string(kZipTaken));
    EXPECT_EQ(read_file(out), "mine");
    EXPECT_FALSE(fs::exists(out.string() + ".part"));
}

TEST_F(ExportWriterTest, StoppedFolderExportKeepsFinishedFilesAndNoPartFile) {
    const fs::path out = tmp_.path() / "out";
    // Calls run_export directly because run() has its own callback. The stop is raised as soon as
    // the first item is done, so neither the video nor the list is written.
    auto r = run_export(plan(), {false, out.string()}, stop_, [this](const ExportProgress& p) {
        if (p.done == 1) stop_ = true;
    });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.exported, 1u);
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"2024/a.jpg"}));
}

TEST_F(ExportWriterTest, AFullDiskEndsTheExportAndLeavesNoFileThatLooksWhole) {
    // The disk takes the first photo's bytes and runs out within the video.
    struct Case {
        bool zip;
        // The folder case has a changing part in the temporary file's name, so only the beginning
        // and end of its message are compared. An empty end matches whatever message comes.
        std::string starts, ends;       // of the failure; {} is the destination
        std::vector<std::string> left;  // under the destination's folder
    };
    const Case cases[] = {
        {true, "b.mov: the disk is full.", "", {}},
        {false, "b.mov: cannot write {}/out/.vexlo-copy-", ".part (No space left on device).", {"out/2024/a.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zip ? "zip" : "folder");
        const fs::path dest = tmp_.path() / "dest";
        fs::remove_all(dest);
        fs::create_directories(dest);
        vexlo::testing::FaultyFileOps disk;
        // The photo takes 4 of the 1000 bytes, and the 3000-byte video then runs over. disk is
        // made anew for each case, so the budget starts whole.
        disk.byte_budget = 1000;
        // The faulty operations stay in force until the end of the loop body. disk is declared
        // first because it must outlive this guard.
        const core::ScopedFileOps in_force(disk);
        const auto r = run(plan(), {c.zip, (dest / (c.zip ? "out.zip" : "out")).string()});
        ASSERT_TRUE(r.failed);
        std::string starts = c.starts;
        if (auto at = starts.find("{}"); at != std::string::npos) starts.replace(at, 2, dest.string());
        EXPECT_TRUE(r.failed->starts_with(starts) && r.failed->ends_with(c.ends)) << *r.failed;
        EXPECT_EQ(names_in(dest), c.left);
    }
}

TEST_F(ExportWriterTest, ConvertsOnEveryCoreAndWritesInPlanOrder) {
    image::Picture pic{64, 48, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(64 * 48 * 3, 200)};
    const auto jpeg = image::jpeg::encode(pic, 90);
    ASSERT_TRUE(jpeg);
    ExportPlan p;
    for (int i = 0; i < 30; ++i) {
        const auto src = lib_ / fmt::format("p{}.png", i);
        // The bytes are JPEG although the name says .png, and the export is still expected to
        // succeed.
        write_bytes(src, std::string(jpeg->begin(), jpeg->end()));
        p.items.push_back({src.string(), fmt::format("p{}.jpg", i), ExportHow::Smaller, 32, 1});
        // Added right after p10, the bad picture gets index 11 of 31, in the middle of the good
        // ones.
        if (i == 10) {
            write_bytes(lib_ / "bad.heic", "not a picture");
            p.items.push_back({(lib_ / "bad.heic").string(), "bad.jpg", ExportHow::ToJpeg, 0, 1});
        }
    }
    for (bool zip : {false, true}) {
        const fs::path out = tmp_.path() / (zip ? "small.zip" : "small");
        // Without this the zip run's reports would follow those of the folder run, and the checks
        // on order would look at the wrong run.
        seen_.clear();
        auto r = run(p, {zip, out.string()});
        ASSERT_EQ(r.failed, std::nullopt);
        EXPECT_EQ(r.exported, 30u);
        EXPECT_EQ(r.skipped, 1u);
        ASSERT_EQ(r.problems.size(), 1u);
        // rfind with position 0 tests for a prefix. The message names the original, bad.heic,
        // whereas progress names the target, bad.jpg.
        EXPECT_EQ(r.problems[0].rfind("bad.heic: ", 0), 0u) << r.problems[0];
        std::vector<std::string> order;
        for (const auto& s : seen_) order.push_back(s.current);
        EXPECT_EQ(order.front(), "p0.jpg");
        // Conversions may finish in another order, but reports follow the plan, and the failed
        // item keeps its place among them.
        EXPECT_EQ(order[11], "bad.jpg");
        EXPECT_EQ(order.back(), "p29.jpg");
        if (!zip) {
            const std::string small = read_file(out / "p29.jpg");
            const auto dims =
                image::jpeg::dimensions(std::span(reinterpret_cast<const std::uint8_t*>(small.data()), small.size()));
            // 64 by 48 with a longest edge of 32 is halved to 32 by 24.
            EXPECT_EQ(dims, std::make_optional(std::pair<std::uint32_t, std::uint32_t>(32, 24)));
        }
    }
}

TEST(WriteNew, TakesTheNextNumberAndNamesTheFullDisk) {
    testing::TempDir tmp;
    write_bytes(tmp / "a.txt", "old");
    write_bytes(tmp / "a (2).txt", "old 2");
    auto p = write_new(tmp.path(), "a.txt", "new");
    ASSERT_TRUE(p);
    // Both a.txt and a (2).txt are taken, so counting goes on to 3.
    EXPECT_EQ(p->filename(), "a (3).txt");
    EXPECT_EQ(read_file(tmp / "a.txt"), "old");
    EXPECT_EQ(read_file(*p), "new");
    // The two old files and the new one; no temporary file is left beside them.
    EXPECT_EQ(names_in(tmp.path()).size(), 3u);
    // write_new does not create the folder and hands back the system's error number.
    EXPECT_EQ(write_new(tmp / "no such folder", "x", "y").error(), ENOENT);
    EXPECT_EQ(describe(ENOSPC), "the disk is full");
}

}  // namespace
}  // namespace vexlo::index::exporting
