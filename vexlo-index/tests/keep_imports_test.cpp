/*
 * Runs the keeping of imported photos from start to end: real files are written, rows are stored
 * for them, run_keep copies them into a library folder, and the results are read back from disk
 * and from the database. The fixture holds one library folder, one Inbox and the stop flag that
 * each run receives. A test opens a source, adds items to it and then asks for a keep, in that
 * order, because items are stored under the source's id. Progress reports are collected through a
 * callback, which one test also uses to stop a run halfway.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "test_library.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/import/inbox.hpp"
#include "vexlo/index/import/keep_imports.hpp"
#include "vexlo/index/import/source_store.hpp"
#include "vexlo/index/import/sources.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "zip_fixture.hpp"

namespace vexlo::index {
namespace {

namespace fs = std::filesystem;
using keep::KeepProgress;
using keep::KeepReport;

class KeepTest : public testing::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        lib_dir_ = dir_.path() / "Library";
        fs::create_directories(lib_dir_);
        lib_ = folder(lib_dir_.string());
        inbox_ = inbox::inbox_root(dir_.path() / "data").value();
    }

    // A failure is recorded and 0 returned, so the test goes on and its later checks show the
    // effect. The source takes its name from the last part of the path.
    std::int64_t open(const fs::path& root, const std::string& key) {
        fs::create_directories(root);
        auto id = SourceStore(db()).add_source(root.string(), key, root.filename().string());
        EXPECT_TRUE(id) << (id ? "" : id.error().log_form());
        return id ? *id : 0;
    }
    // Writes the file and its row together. The stored size is the real byte count, which is what
    // the expected byte totals are added up from; the stored time of 1000 is a fixed value, not
    // the file's own.
    std::int64_t item(std::int64_t src, const fs::path& p, const std::string& bytes,
                      std::optional<std::int64_t> taken) {
        fs::create_directories(p.parent_path());
        vexlo::testing::write_bytes(p, bytes);
        core::PhotoMeta m;
        m.taken_at = taken;
        auto id = PhotoStore(db()).upsert_photo(src, p.string(), std::int64_t(bytes.size()), 1000, m);
        EXPECT_TRUE(id);
        return id ? *id : 0;
    }
    // The request is taken by value so that its gaps can be filled in here: the Inbox is set each
    // time, and a destination of 0 stands for the fixture's library folder. That is why most
    // requests below pass 0 and an empty Inbox.
    core::Result<KeepReport> keep(keep::KeepRequest r, std::vector<KeepProgress>* seen = nullptr) {
        r.inbox = inbox_;
        if (r.dest_folder == 0) r.dest_folder = lib_;
        return keep::run_keep(db(), r, stop_, [&](const KeepProgress& p) {
            if (seen) seen->push_back(p);
        });
    }

    fs::path lib_dir_, inbox_;
    std::int64_t lib_ = 0;
    // Handed to run_keep by reference, so a progress callback can set it while the run is going
    // on.
    std::atomic<bool> stop_{false};
};

// Spaces at both ends are trimmed before the checks, and a blank name means no subfolder rather
// than an error. The length limit is inclusive: 80 characters pass and 81 are refused.
TEST(KeepNames, SubfolderRule) {
    EXPECT_EQ(std::string(keep::kSubfolderSentence).size(), 108u);
    EXPECT_EQ(keep::clean_subfolder(std::nullopt).value(), std::nullopt);
    EXPECT_EQ(keep::clean_subfolder("   ").value(), std::nullopt);
    EXPECT_EQ(keep::clean_subfolder("  Trip 2023 ").value(), "Trip 2023");
    EXPECT_EQ(keep::clean_subfolder(std::string(80, 'a')).value(), std::string(80, 'a'));
    for (const std::string& bad :
         {std::string(81, 'a'), std::string("a/b"), std::string(".hidden"), std::string("end."), std::string("a\tb"),
          std::string("what?"), std::string("say \"hi\"")}) {
        auto r = keep::clean_subfolder(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().user_message(), keep::kSubfolderSentence);
    }
    const fs::path root = "/r";
    // Layout 1 sorts by month, 0 by day, and 2 puts everything straight into the root.
    EXPECT_EQ(keep::Layout{1}.dir(root, 1678800000), root / "2023" / "2023-03");  // 14 March 2023
    EXPECT_EQ(keep::Layout{0}.dir(root, 1678800000), root / "2023" / "2023-03-14");
    EXPECT_EQ(keep::Layout{1}.dir(root, std::nullopt), root / "Undated");
    EXPECT_EQ(keep::Layout{2}.dir(root, 1678800000), root);
}

TEST_F(KeepTest, KeepsIntoLayoutFoldersLogsAndTags) {
    const fs::path card = dir_.path() / "card";
    const std::int64_t src = open(card, "vol:card");
    const std::int64_t a = item(src, card / "DCIM" / "a.jpg", "aaaa", 1678800000);
    const std::int64_t b = item(src, card / "b.jpg", "bbbbbb", std::nullopt);
    const std::int64_t other = item(lib_, lib_dir_ / "mine.jpg", "m", std::nullopt);  // not of the source: left out
    std::vector<KeepProgress> seen;
    // Four ids are asked for but two are kept: "other" belongs to the library folder and 9999 has
    // no row. Both are left out of the totals and are not counted as failures. The bytes are 4 + 6
    // = 10.
    auto r = keep({src, {a, b, other, 9999}, 0, keep::Layout{1}, " Trip ", false, {}, "holiday"}, &seen);
    ASSERT_TRUE(r) << r.error().log_form();
    EXPECT_EQ(core::json::write(*r),
              R"({"batch":1,"copied":2,"already":0,"failed":0,"problems":[],"bytes":10,"stopped":false})");
    EXPECT_EQ(vexlo::testing::read_bytes(lib_dir_ / "Trip" / "2023" / "2023-03" / "a.jpg"), "aaaa");
    EXPECT_EQ(vexlo::testing::read_bytes(lib_dir_ / "Trip" / "Undated" / "b.jpg"), "bbbbbb");
    EXPECT_TRUE(fs::exists(card / "b.jpg"));  // originals outside the Inbox stay
    ASSERT_FALSE(seen.empty());
    // The first report comes before any copying and already carries the full totals.
    EXPECT_EQ(seen.front(), (KeepProgress{0, 2, 0, 10}));
    EXPECT_EQ(seen.back(), (KeepProgress{2, 2, 10, 10}));
    // The log stores the path relative to the source's root, beside the source's key.
    EXPECT_EQ(scalar("SELECT count(*) FROM import_log WHERE source_key = 'vol:card' AND path = 'DCIM/a.jpg'"), 1);
    // Two columns checked in one number: 2 items * 100 + 10 bytes = 210.
    EXPECT_EQ(scalar("SELECT items * 100 + bytes FROM import_batch"), 210);
    EXPECT_EQ(scalar("SELECT count(*) FROM pending_tags WHERE tag = 'holiday'"), 2);
    // With both items in the log, the refresh marks them as seen and none is left as new.
    ASSERT_TRUE(SourceStore(db()).refresh_source_seen(src));
    EXPECT_TRUE(SourceStore(db()).source_new_ids(src).value().empty());

    // Kept again: the same content is already there and is logged as kept.
    auto again = keep({src, {a}, 0, keep::Layout{1}, "Trip", false, {}, {}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->already, 1u);
    EXPECT_EQ(again->copied, 0u);
    // Two rows from the first run and one from the second, which logs the item although it copied
    // nothing.
    EXPECT_EQ(scalar("SELECT count(*) FROM import_log"), 3);
}

TEST_F(KeepTest, RefusesBeforeMakingAnything) {
    const std::int64_t src = open(dir_.path() / "card", "vol:card");
    const std::int64_t a = item(src, dir_.path() / "card" / "a.jpg", "a", std::nullopt);
    // In turn: a subfolder with a slash, a library folder given as the source, a source given as
    // the destination, and a tag that is blank once trimmed. Each has otherwise valid values, so
    // the sentence shows which check refused it.
    const std::vector<std::pair<keep::KeepRequest, std::string>> cases = {
        {{src, {a}, 0, keep::Layout{2}, "a/b", false, {}, {}}, keep::kSubfolderSentence},
        {{lib_, {a}, 0, keep::Layout{2}, {}, false, {}, {}}, "That is not an open source."},
        {{src, {a}, src, keep::Layout{2}, {}, false, {}, {}}, "Choose one of your library folders to keep into."},
        {{src, {a}, 0, keep::Layout{2}, {}, false, {}, "  "}, "Type a name for the tag, up to 60 characters."},
    };
    for (const auto& [req, sentence] : cases) {
        auto r = keep(req);
        ASSERT_FALSE(r) << sentence;
        EXPECT_EQ(r.error().user_message(), sentence);
    }
    // The checks have to come before the first write, or a refusal would leave a batch row or an
    // empty folder behind.
    EXPECT_EQ(scalar("SELECT count(*) FROM import_batch"), 0);
    EXPECT_TRUE(fs::is_empty(lib_dir_));

    // Nothing left to keep: the batch still opens, and one final report of 0 of 0.
    std::vector<KeepProgress> seen;
    auto none = keep({src, {}, 0, keep::Layout{2}, {}, false, {}, {}}, &seen);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->batch, 1);
    EXPECT_EQ(seen, (std::vector<KeepProgress>{{0, 0, 0, 0}}));
}

TEST_F(KeepTest, InboxItemsLeaveTheInboxOnlyWhenReallyThere) {
    const fs::path zdir = inbox::new_inbox_dir(inbox_, "trip.zip").value();
    const std::int64_t zsrc = open(zdir, "zip:1:2:trip.zip");
    const std::int64_t a = item(zsrc, zdir / "a.jpg", "aa", std::nullopt);
    const std::int64_t b = item(zsrc, zdir / "b.jpg", "bb", std::nullopt);
    // The flag set to true asks for originals to be removed after the copy. It takes effect here
    // because the source lies in the Inbox: the files go, and so do their rows under the source.
    auto r = keep({zsrc, {a, b}, 0, keep::Layout{2}, {}, true, {}, {}});
    ASSERT_TRUE(r) << r.error().log_form();
    EXPECT_EQ(r->copied, 2u);
    EXPECT_FALSE(fs::exists(zdir / "a.jpg"));
    EXPECT_EQ(scalar("SELECT count(*) FROM photos WHERE folder_id = " + std::to_string(zsrc)), 0);
    EXPECT_EQ(vexlo::testing::read_bytes(lib_dir_ / "a.jpg"), "aa");

    // The caller's flag alone never removes a file outside the Inbox.
    const fs::path card = dir_.path() / "card";
    ASSERT_TRUE(FolderStore(db()).remove_source(zsrc));
    const std::int64_t csrc = open(card, "vol:card");
    const std::int64_t c = item(csrc, card / "c.jpg", "cc", std::nullopt);
    // The same flag with a source outside the Inbox: the photo is copied and its original stays.
    ASSERT_TRUE(keep({csrc, {c}, 0, keep::Layout{2}, {}, true, {}, {}}));
    EXPECT_TRUE(fs::exists(card / "c.jpg"));
}

TEST_F(KeepTest, UnreadableItemsAreCountedAndAStopEndsTheRun) {
    const fs::path card = dir_.path() / "card";
    const std::int64_t src = open(card, "vol:card");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 7; ++i) {
        ids.push_back(item(src, card / (std::to_string(i) + ".jpg"), "x", std::nullopt));
        // Removed after its row was stored, so the keep finds the item in the database and fails
        // when it reads the file.
        fs::remove(card / (std::to_string(i) + ".jpg"));
    }
    auto r = keep({src, ids, 0, keep::Layout{2}, {}, false, {}, {}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->failed, 7u);
    // All seven failures are counted, but the list of problems stops at five.
    ASSERT_EQ(r->problems.size(), 5u);
    EXPECT_EQ(r->problems[0], "0.jpg: cannot read the original (No such file or directory)");

    // 4 MiB, large enough for the run to report bytes, and so to see the stop flag, before the
    // copy is finished.
    const std::int64_t big = item(src, card / "big.jpg", std::string(4 << 20, 'b'), std::nullopt);
    std::vector<KeepProgress> seen;
    stop_.store(false);
    // Called directly, because the fixture's helper only records reports and its callback cannot
    // set the flag.
    auto stopped = keep::run_keep(db(), {src, {big}, lib_, keep::Layout{2}, {}, false, inbox_, {}}, stop_,
                                  [&](const KeepProgress& p) {
                                      seen.push_back(p);
                                      if (p.bytes_done > 0) stop_.store(true);
                                  });
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->stopped);
    EXPECT_EQ(stopped->copied, 0u);
    // The item given up on still counts as done, while copied stays 0.
    EXPECT_EQ(seen.back().done, 1u);
    EXPECT_FALSE(fs::exists(lib_dir_ / "big.jpg"));
    // The flat layout writes straight into this folder and the first run copied nothing, so any
    // entry here, even a partial file under another name, comes from the stopped copy.
    for (const auto& e : fs::directory_iterator(lib_dir_)) ADD_FAILURE() << "left behind: " << e.path();
}

}  // namespace
}  // namespace vexlo::index
